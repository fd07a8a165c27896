// Widening a line towards a width by inserting pad characters.
#pragma once

#include <cstdint>

namespace talvik::text {

// Writes source into dest with one pad after each space or mark of
// " ,({[/:;.'-" and one before each ")}]", from left to right, while
// characters are missing to the width. The leading spaces (the indent) take
// no pad, nor does a full stop followed by a hyphen-minus. A width not above
// the source's length gives an unchanged copy; a longer source is never cut.
// dest must not overlap source and holds the greater of width and the
// source's length, plus one byte for the zero byte that always ends it.
void justify_line(char* dest, const char* source, std::int16_t width, char pad);

}  // namespace talvik::text
