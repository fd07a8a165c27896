/*
 * Turns UTF-8 text into single-byte code page 866, decoding one character at a time and mapping it
 * by range; a character outside the ranges ends the conversion with an exception.
 */
#include "support/cp866.h"

#include <cstddef>
#include <cstdio>
#include <stdexcept>

namespace talvik::testing {

namespace {

// Where char is signed, a byte from 0x80 up would be negative and fail the lead-byte comparisons
// in cp866.
unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

}  // namespace

std::string cp866(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = byte_at(utf8, i);
    unsigned cp = lead;
    std::size_t n = 1;
    if (lead >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((lead & 0x0Fu) << 12) | ((byte_at(utf8, i + 1) & 0x3Fu) << 6) |
           (byte_at(utf8, i + 2) & 0x3Fu);
      n = 3;
    } else if (lead >= 0xC0 && i + 1 < utf8.size()) {
      // The bytes D1 80 give 0x11 << 6 | 0 = 0x440, the letter р, which is written as 0xE0.
      cp = ((lead & 0x1Fu) << 6) | (byte_at(utf8, i + 1) & 0x3Fu);
      n = 2;
    }
    i += n;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x410 && cp <= 0x43F) {  // А to п
      out += static_cast<char>(0x80 + (cp - 0x410));
    } else if (cp >= 0x440 && cp <= 0x44F) {  // р to я
      // Box-drawing characters fill 0xB0 to 0xDF in the code page, so the lowercase letters break
      // off after п at 0xAF and resume here.
      out += static_cast<char>(0xE0 + (cp - 0x440));
    } else if (cp == 0x401) {  // Ё
      out += static_cast<char>(0xF0);
    } else if (cp == 0x451) {  // ё
      out += static_cast<char>(0xF1);
    } else if (cp == 0x2116) {  // №
      out += static_cast<char>(0xFC);
    } else {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", cp);
      throw std::invalid_argument(std::string("no code page 866 byte for ") +
                                  name);
    }
  }
  return out;
}

}  // namespace talvik::testing
