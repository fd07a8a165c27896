// KV_FILL(image, cells) -> the screen image (character and attribute byte
// per cell) with the attribute byte of each of its first `cells` cells set
// to 7; character bytes are never written. The image is taken up to its first
// zero byte and at most its first 4096 bytes; the count is the low 16 bits of
// a long, signed, and 0 or less fills nothing. Parameters are not tested: an
// image that is no string gives "".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "counts.h"
#include "talvik/extend.h"
#include "talvik/module.h"
#include "working_memory.h"

namespace talvik {

namespace {

// Image bytes the copy holds.
constexpr std::size_t kImageCapacity = std::size_t{kFillImageLimit};
constexpr char kPlainAttribute = 7;  // light grey on black

}  // namespace

void kv_fill() {
  // The copy comes first, before any parameter is read: when memory is out,
  // the host's fatal error ends the call whatever the parameters hold.
  const WorkingMemory copy_buffer =
      WorkingMemory::take_or_fail(kImageCapacity + 1);
  char* const copy = copy_buffer.chars();

  const ext::Text image = ext::fetch_string(1);
  const auto cells = count16(ext::fetch_long(2));

  // A longer image is cut to what the copy holds; no string copies nothing.
  std::size_t length = 0;
  if (image) {
    const std::size_t limit = std::min(image.size, kImageCapacity);
    const void* zero = std::memchr(image.chars, '\0', limit);
    length = zero != nullptr ? static_cast<std::size_t>(
                                   static_cast<const char*>(zero) - image.chars)
                             : limit;
    std::memcpy(copy, image.chars, length);
  }
  copy[length] = '\0';

  if (cells > 0) {
    const auto count = static_cast<std::size_t>(cells);
    for (std::size_t k = 0; k < count && 2 * k + 1 < length; ++k) {
      copy[2 * k + 1] = kPlainAttribute;
    }
  }

  ext::return_string(copy);
}

}  // namespace talvik
