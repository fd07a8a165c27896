// CUT's line breaker: a text laid out in lines with hyphenation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvik::text {

// How a text is laid out: the indents, the width and the mode, as CUT
// takes them.
struct Layout {
  std::int16_t first_indent;  // spaces before the first line
  std::int16_t next_indent;   // spaces before each further line
  std::int16_t width;         // of a line, its indent included
  std::int16_t mode;          // 3: ragged lines, a wider break search
};

// Lays text (zero-terminated) out into result, line after line, each line
// ended by CR LF, then a zero byte. Each line starts with its indent as
// spaces (first_indent for the first line, next_indent for the others) and
// holds at most width + 1 characters before its CR LF; every line but the
// last is padded towards the width with justify_line, except in mode 3,
// which also looks further back for a break character.
//
// result holds `capacity` bytes (at least 1): at most capacity - 1
// characters. Lines that would not fit are dropped from the first of them
// on; a first line that does not fit alone keeps the characters that do.
//
// Outside the layout's own range the lines still end and stay within their
// buffers: an indent below 0 counts as 0, and a line that must be broken
// while its available width (width - indent) is below 4, a width of 0 or
// below included, holds its indent, at most width spaces, and then the next
// max(available width, 1) characters of the text, with no break search and
// no hyphen.
//
// Takes two line buffers of width + 4 bytes (4 for a width below 0) from the
// host allocator and gives them back before it returns; false, with result
// untouched, when either cannot be had.
bool wrap_text(char* result, std::size_t capacity, const char* text,
               const Layout& layout);

}  // namespace talvik::text
