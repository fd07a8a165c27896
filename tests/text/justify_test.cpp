#include "text/justify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace talvik::testing {
namespace {

struct JustifyCase {
  const char* name;
  std::string source;
  std::int16_t width;
  std::string expected;
};

// Justifies into a destination of exactly the promised room, the greater of
// width and the source's length plus one, so that a write past it shows.
std::string justify(const std::string& source, std::int16_t width) {
  const std::size_t room =
      std::max(source.size(),
               static_cast<std::size_t>(std::max<int>(width, 0))) +
      1;
  auto dest = std::make_unique<char[]>(room);
  std::memset(dest.get(), '?', room);
  text::justify_line(dest.get(), source.c_str(), width, ' ');
  EXPECT_NE(std::memchr(dest.get(), '\0', room), nullptr) << "no zero byte";
  return std::string(dest.get());
}

// Every source is written once and in order; pads come only between its
// characters, one per place, from the left, while characters are missing.
TEST(JustifyLineTest, WidensTheLineAtItsPlaces) {
  const JustifyCase cases[] = {
      // After spaces and marks, before closing brackets.
      {"two places, two pads", "a b c", 7, "a  b  c"},
      {"one pad takes the first place", "a b c", 6, "a  b c"},
      {"after (, before ), after the space", "(a) b", 8, "( a )  b"},
      {"braces and brackets, no pad left for the slashes", "{x} [y] /z/", 16,
       "{ x }  [ y ] /z/"},
      {"closing brackets take a pad before them", "a)b}c]d", 10, "a )b }c ]d"},
      {"apostrophe and full stop", "a'b.c", 7, "a' b. c"},
      {"colon, semicolon and slash", "a:b;c/d", 10, "a: b; c/ d"},
      {"comma at the end", "abc,", 6, "abc, "},
      {"hyphen-minus at the end", "ab-", 5, "ab- "},
      // A full stop before a hyphen-minus takes none.
      {".- inside the line", "a.-b", 6, "a.- b"},
      {".- opening the line", ".-ab c", 10, ".- ab  c"},
      {".- after the indent", "  .-a", 7, "  .- a"},
      {"a full stop alone still takes one", "a.b.-c", 9, "a. b.- c"},
      // The indent takes none.
      {"two spaces of indent", "  a b", 7, "  a  b"},
      {"spaces only", "    ", 10, "    "},
      {"empty source", "", 5, ""},
      // Nothing missing, or no place.
      {"width equal to the length", "a b", 3, "a b"},
      {"width below the length: not cut", "a b c", 2, "a b c"},
      {"width 0", "a b", 0, "a b"},
      {"negative width", "a, b", -5, "a, b"},
      {"lowest width", "a, b", -32768, "a, b"},
      {"Latin and Cyrillic letters and digits",
       "abc\xA0\xA1\xEF\x80\xF0"
       "12",
       20,
       "abc\xA0\xA1\xEF\x80\xF0"
       "12"},
      {"quotation marks take none", "\"a\"", 6, "\"a\""},
  };
  for (const JustifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(justify(c.source, c.width), c.expected);
  }
}

}  // namespace
}  // namespace talvik::testing
