#include "text/justify.h"

#include <cstddef>
#include <cstring>

namespace talvik::text {

namespace {

// A character of this set takes a pad after it.
constexpr char pad_after_set[] = " ,({[/:;.'-";
// Consulted only for characters outside pad_after_set, so only ")}]" of it
// ever take a pad, before them.
constexpr char pad_before_set[] = "(){}[]/";

bool in_set(const char* set, std::size_t size, char c) {
  return std::memchr(set, c, size) != nullptr;
}

}  // namespace

void justify_line(char* dest, const char* source, std::int16_t width,
                  char pad) {
  const std::size_t length = std::strlen(source);
  // The missing count is width - length. It is taken without a 16-bit wrap:
  // a wrapped count would ask for pads the destination has no room for.
  if (width <= 0 || length >= static_cast<std::size_t>(width)) {
    std::memcpy(dest, source, length + 1);
    return;
  }
  int missing = width - static_cast<int>(length);

  std::size_t i = 0;
  while (source[i] == ' ') *dest++ = source[i++];
  for (; source[i] != '\0'; ++i) {
    const char c = source[i];
    const bool stop_before_hyphen = c == '.' && source[i + 1] == '-';
    if (missing > 0 && !stop_before_hyphen) {
      if (in_set(pad_after_set, sizeof pad_after_set - 1, c)) {
        *dest++ = c;
        *dest++ = pad;
        --missing;
        continue;
      }
      if (in_set(pad_before_set, sizeof pad_before_set - 1, c)) {
        *dest++ = pad;
        *dest++ = c;
        --missing;
        continue;
      }
    }
    *dest++ = c;
  }
  *dest = '\0';
}

}  // namespace talvik::text
