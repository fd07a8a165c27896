// Character translation shared by CUT's hyphenation and MC_TRAN.
#pragma once

#include <string_view>

namespace talvik::text {

// Writes text (up to its zero byte) into dest, each character found in the
// from-list (up to its zero byte) replaced by the to-list's byte at the
// position of its first occurrence there; other characters are copied. The
// to-list is read by position alone, zero bytes inside it included; a
// position past its end gives a zero byte, so the translated text ends there.
// A zero-terminated to-list may be passed as it is. dest holds at least
// strlen(text) + 1 bytes; a zero byte follows the last character.
void translate_chars(const char* text, const char* from, std::string_view to,
                     char* dest);

}  // namespace talvik::text
