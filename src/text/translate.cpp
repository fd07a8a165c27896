/*
 * Resolves the from-list into a 256-entry table indexed by byte value before reading the text, so
 * each character then costs one lookup.
 */
#include "text/translate.h"

#include <array>
#include <cstddef>

namespace talvik::text {

void translate_chars(const char* text, const char* from, std::string_view to,
                     char* dest) {
  // The first position of each byte in the from-list, or -1.
  std::array<long, 256> first;
  first.fill(-1);
  for (long k = 0; from[k] != '\0'; ++k) {
    // The cast matters: where char is signed, bytes from 0x80 up would index negatively.
    auto& slot = first[static_cast<unsigned char>(from[k])];
    if (slot < 0) slot = k;
  }
  for (; *text != '\0'; ++text) {
    const long k = first[static_cast<unsigned char>(*text)];
    if (k < 0) {
      *dest++ = *text;
    } else {
      const auto at = static_cast<std::size_t>(k);
      *dest++ = at < to.size() ? to[at] : '\0';
    }
  }
  *dest = '\0';
}

}  // namespace talvik::text
