#include "text/wrap.h"

#include <algorithm>
#include <cstring>

#include "slot_search.h"
#include "talvik/extend.h"
#include "text/hyphen_tables.h"
#include "text/justify.h"
#include "text/translate.h"
#include "working_memory.h"

namespace talvik::text {

namespace {

constexpr char kHyphen = '-';
constexpr char kSpace = ' ';
constexpr std::int16_t kMode3 = 3;  // ragged lines, a wider break search
constexpr int kReach = 6;           // distances of the break search
// Hyphenation reads the four characters before the boundary.
constexpr int kLeastBreakWidth = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_break(char c) {
  return std::memchr(break_set, c, sizeof break_set - 1) != nullptr;
}

// How many characters of the remaining text go on a line, and whether a
// hyphen follows them.
struct Cut {
  int count;
  bool hyphen;
};

// Hyphenation by the classes of the four characters before the boundary at
// position `available`; the hard cut when they match no pattern.
Cut hyphenate(const char* rest, int available) {
  char four[5];
  std::memcpy(four, rest + available - 4, 4);
  four[4] = '\0';
  char classes[5];
  translate_chars(four, class_letters, letter_classes, classes);
  const int slot =
      find_slot(hyphen_patterns, kHyphenSlots, classes, 1, kHyphenSlots, 4);
  if (slot == 0) return {available - 1, false};
  return {available - hyphen_carry[slot - 1], true};
}

// The cut of a line whose available width is at least 4; rest holds
// `remaining` characters, none of them a leading space.
Cut choose_cut(const char* rest, std::size_t remaining, int available,
               int reach) {
  // The last line: the length is read as a 16-bit signed count.
  if (static_cast<std::int16_t>(remaining) <= available) {
    return {available, false};
  }
  // A 16-bit reading never exceeds the real length, so the text holds more
  // than `available` characters: positions 0 to available lie inside it.
  if (is_digit(rest[available])) {
    // A number is not split: the line ends before it. Position 0 is not
    // looked at; a number from position 1 on is hyphenated or cut.
    for (int p = available - 1; p >= 1; --p) {
      if (!is_digit(rest[p])) return {p + 1, false};
    }
    return hyphenate(rest, available);
  }
  for (int d = 0; d < reach && d <= available; ++d) {
    if (is_break(rest[available - d])) return {available - d + 1, false};
  }
  return hyphenate(rest, available);
}

// The result buffer, filled with whole lines while they fit.
class Lines {
 public:
  Lines(char* bytes, std::size_t capacity)
      : bytes_(bytes), limit_(capacity - 1) {
    bytes_[0] = '\0';
  }

  // Appends a line with its CR LF; false when it does not fit, after the
  // first line has kept what fits of it.
  bool append(const char* line, std::size_t length) {
    const bool fits = length <= limit_ - used_;
    if (fits || used_ == 0) {
      const std::size_t kept = std::min(length, limit_ - used_);
      std::memcpy(bytes_ + used_, line, kept);
      used_ += kept;
    }
    bytes_[used_] = '\0';
    return fits;
  }

 private:
  char* bytes_;
  std::size_t limit_;
  std::size_t used_ = 0;
};

}  // namespace

bool wrap_text(char* result, std::size_t capacity, const char* text,
               const Layout& layout) {
  const int width = layout.width;
  // A line: at most width + 1 characters, CR LF and a zero byte.
  const std::size_t room =
      static_cast<std::size_t>(std::max<int>(width, 0)) + 4;
  const WorkingMemory line_buffer = WorkingMemory::take(room);
  if (!line_buffer) return false;
  const WorkingMemory padded_buffer = WorkingMemory::take(room);
  if (!padded_buffer) return false;
  char* const line = line_buffer.chars();
  char* const padded = padded_buffer.chars();

  const int reach =
      layout.mode == kMode3 ? std::max(width - 1, kReach) : kReach;
  Lines lines(result, capacity);
  const char* rest = text;
  std::size_t remaining = std::strlen(text);
  bool first_line = true;
  while (remaining > 0) {
    // An indent below 0 counts as 0 here: every line then holds at most
    // width + 1 characters.
    const int indent =
        std::max<int>(first_line ? layout.first_indent : layout.next_indent, 0);
    const int available = width - indent;
    while (*rest == kSpace) {
      ++rest;
      --remaining;
    }

    int spaces = indent;
    Cut cut;
    if (available >= kLeastBreakWidth) {
      cut = choose_cut(rest, remaining, available, reach);
    } else {
      // Too narrow for the break rules, which read the four characters
      // before the boundary: the characters that fit, at least one so that
      // every line moves on, after an indent kept within the width.
      spaces = std::min(indent, std::max<int>(width, 0));
      cut = {std::max(available, 1), false};
    }
    const std::size_t taken =
        std::min(static_cast<std::size_t>(cut.count), remaining);

    char* end = line;
    std::memset(end, kSpace, static_cast<std::size_t>(spaces));
    end += spaces;
    std::memcpy(end, rest, taken);
    end += taken;
    if (cut.hyphen) *end++ = kHyphen;
    *end = '\0';
    rest += taken;
    remaining -= taken;

    char* done = line;
    if (remaining > 0 && layout.mode != kMode3) {
      justify_line(padded, line, layout.width, kSpace);
      done = padded;
    }
    std::size_t length = std::strlen(done);
    done[length++] = '\r';
    done[length++] = '\n';
    done[length] = '\0';
    first_line = false;
    if (!lines.append(done, length)) break;
  }

  return true;
}

}  // namespace talvik::text
