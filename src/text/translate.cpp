#include "text/translate.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace talvik::text {

void translate_chars(const char* text, const char* from, const char* to,
                     char* dest) {
  // The first position of each byte in the from-list, or -1.
  std::array<long, 256> first;
  first.fill(-1);
  for (long k = 0; from[k] != '\0'; ++k) {
    auto& slot = first[static_cast<unsigned char>(from[k])];
    if (slot < 0) slot = k;
  }
  const std::size_t to_length = std::strlen(to);
  for (; *text != '\0'; ++text) {
    const long k = first[static_cast<unsigned char>(*text)];
    if (k < 0) {
      *dest++ = *text;
    } else {
      *dest++ = static_cast<std::size_t>(k) < to_length ? to[k] : '\0';
    }
  }
  *dest = '\0';
}

}  // namespace talvik::text
