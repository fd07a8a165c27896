// Character translation shared by CUT's hyphenation and MC_TRAN.
#pragma once

namespace talvik::text {

// Writes text (up to its zero byte) into dest, each character found in the
// from-list replaced by the to-list's byte at the position of its first
// occurrence there; other characters are copied. Where that position holds
// the to-list's zero byte or lies past its end, a zero byte is written, so
// the translated text ends there. dest holds at least strlen(text) + 1
// bytes; a zero byte follows the last character.
void translate_chars(const char* text, const char* from, const char* to,
                     char* dest);

}  // namespace talvik::text
