// CUT(text, first indent, next indent, width, mode) -> the text laid out in
// lines of `width` characters, indents included, each line ended by CR LF:
// a text that fits on one line with the first indent comes back as it is,
// unpadded; otherwise lines break with hyphenation and every line but the
// last is padded to the width, except in mode 3. At most 4095 characters.
// No result (NIL) on wrong parameters or when memory is out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "parameters.h"
#include "talvik/extend.h"
#include "talvik/module.h"
#include "text/wrap.h"
#include "working_memory.h"

namespace talvik {

namespace {

// The result's characters and its zero byte.
constexpr std::size_t kResultSize = std::size_t{kCutLimit} + 1;

constexpr int kText = 1;
constexpr int kFirstIndent = 2;
constexpr int kNextIndent = 3;
constexpr int kWidth = 4;
constexpr int kMode = 5;

constexpr unsigned kParamTypes[] = {ext::kString, ext::kNumeric, ext::kNumeric,
                                    ext::kNumeric, ext::kNumeric};

// The text on one line after the indent, unchanged, then CR LF; what lies
// past the result's 4095 characters is dropped.
void single_line(char* result, std::int16_t indent, const char* text,
                 std::size_t length) {
  const std::size_t limit = kResultSize - 1;
  std::size_t used =
      std::min(indent > 0 ? static_cast<std::size_t>(indent) : 0, limit);
  std::memset(result, ' ', used);
  const auto put = [&](const char* bytes, std::size_t size) {
    const std::size_t kept = std::min(size, limit - used);
    std::memcpy(result + used, bytes, kept);
    used += kept;
  };
  put(text, length);
  put("\r\n", 2);
  result[used] = '\0';
}

}  // namespace

void cut() {
  if (!parameters_are(kParamTypes)) return;
  const WorkingMemory result_buffer = WorkingMemory::take(kResultSize);
  if (!result_buffer) return;
  char* const result = result_buffer.chars();
  result[0] = '\0';

  const std::int16_t width = ext::fetch_int(kWidth);
  const std::int16_t first_indent = ext::fetch_int(kFirstIndent);
  const ext::Text fetched = ext::fetch_string(kText);
  const char* text = fetched ? fetched.chars : "";
  const std::size_t length = std::strlen(text);

  // The fit test adds and compares 16-bit signed counts: a text of 32768
  // characters or more reads as a short or negative length.
  const auto fit_length = static_cast<std::int16_t>(
      static_cast<std::int16_t>(length) + first_indent);
  if (fit_length <= width) {
    single_line(result, first_indent, text, length);
  } else if (!text::wrap_text(result, kResultSize, text,
                              {first_indent, ext::fetch_int(kNextIndent), width,
                               ext::fetch_int(kMode)})) {
    return;
  }

  ext::return_string(result);
}

}  // namespace talvik
