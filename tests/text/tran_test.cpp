#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_fixture.h"
#include "text/translate.h"

namespace talvik::testing {
namespace {

struct TranslateCase {
  const char* name;
  std::string text;
  std::string from;
  std::string to;
  std::string expected;
};

// Translates into a destination of exactly strlen(text) + 1 bytes and gives
// back all of it, so that a write past the promised size or a missing
// terminator shows. The to-list is passed whole, zero bytes included.
std::string translate_all(const std::string& text, const std::string& from,
                          std::string_view to) {
  const std::size_t size = std::strlen(text.c_str()) + 1;
  auto dest = std::make_unique<char[]>(size);
  std::memset(dest.get(), '?', size);
  text::translate_chars(text.c_str(), from.c_str(), to, dest.get());
  return std::string(dest.get(), size);
}

TEST(TranslateCharsTest, ReplacesByFirstPositionInTheFromList) {
  const TranslateCase cases[] = {
      {"one character", "abc", "b", "B", std::string("aBc\0", 4)},
      {"two characters", "hello", "lo", "LO", std::string("heLLO\0", 6)},
      {"twice in the from-list", "aa", "aa", "xy", std::string("xx\0", 3)},
      {"first of three places", "cabca", "acba", "WXYZ",
       std::string("XWYXW\0", 6)},
      {"exact bytes", "Aa", "a", "b", std::string("Ab\0", 3)},
      {"code page 866 letters", "\xA0\xA1\xEF\xFF", "\xA0\xA1\xEF",
       "\x80\x81\x9F", std::string("\x80\x81\x9F\xFF\0", 5)},
      {"empty from-list", "abc", "", "", std::string("abc\0", 4)},
      {"empty text", "", "a", "b", std::string("\0", 1)},
      {"text up to its zero byte", std::string("ab\0cd", 5), "bc", "BC",
       std::string("aB\0", 3)},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(translate_all(c.text, c.from, c.to), c.expected);
  }
}

// A character whose from-list position the to-list lacks becomes a zero
// byte; the characters after it are still translated into their places.
TEST(TranslateCharsTest, ShorterToListWritesZeroBytes) {
  const TranslateCase cases[] = {
      {"just past the to-list's end", "abc", "abc", "XY",
       std::string("XY\0\0", 4)},
      {"further past its end", "cab", "abc", "X", std::string("\0X\0\0", 4)},
      {"empty to-list", "xay", "a", "", std::string("x\0y\0", 4)},
      {"to-list shorter, character not sought", "abz", "abc", "X",
       std::string("X\0z\0", 4)},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(translate_all(c.text, c.from, c.to), c.expected);
  }
}

// The to-list is read by position: a zero byte inside it is written where
// its position is reached, and the bytes after it still stand for their
// positions.
TEST(TranslateCharsTest, ToListIsReadByPosition) {
  const std::string zero_inside("X\0Z", 3);
  const TranslateCase cases[] = {
      {"zero byte of the to-list reached", "abc", "abc", zero_inside,
       std::string("X\0Z\0", 4)},
      {"position after the zero byte", "cb", "abc", zero_inside,
       std::string("Z\0\0", 3)},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(translate_all(c.text, c.from, c.to), c.expected);
  }
}

// A zero-terminated to-list, such as a constant table, ends at its
// terminator.
TEST(TranslateCharsTest, ZeroTerminatedToListEndsAtItsTerminator) {
  static constexpr char kClasses[] = "01";
  char dest[5];
  text::translate_chars("abcx", "abc", kClasses, dest);
  EXPECT_EQ(std::string(dest, sizeof dest), std::string("01\0x\0", 5));
}

using McTranTest = HostTest;

TEST_F(McTranTest, TranslatesTheText) {
  const TranslateCase cases[] = {
      {"one character", "abc", "b", "B", "aBc"},
      {"two characters", "hello", "lo", "LO", "heLLO"},
      {"twice in the from-list", "aa", "aa", "xy", "xx"},
      {"shorter to-list cuts the result", "abc", "abc", "XY", "XY"},
      {"no case folding of its own", "Aa", "a", "b", "Ab"},
      {"Cyrillic not in the from-list", "\xAF\xE0\xA8 abc", "abc", "ABC",
       "\xAF\xE0\xA8 ABC"},
      // Folding a key to upper case as the host's index keys do: the
      // letters a be ve ya of code page 866.
      {"Cyrillic to upper case", "\xA0\xA1\xA2\xEF", "\xA0\xA1\xA2\xEF",
       "\x80\x81\x82\x9F", "\x80\x81\x82\x9F"},
      {"zero byte inside the text", std::string("ab\0cb", 5), "b", "B", "aB"},
      {"zero byte first", std::string("\0ab", 3), "a", "A", ""},
      {"zero byte inside the from-list", "abc", std::string("a\0c", 3), "XYZ",
       "Xbc"},
      {"zero byte inside the to-list", "cab", "abc", std::string("X\0Z", 3),
       "ZX"},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Value result = call(
        "MC_TRAN",
        {Value::string(c.text), Value::string(c.from), Value::string(c.to)});
    EXPECT_EQ(result.text(), c.expected);
  }
}

TEST_F(McTranTest, StringsPassedByReferenceAreStrings) {
  EXPECT_EQ(
      call("MC_TRAN", {by_ref(Value::string("abc")), by_ref(Value::string("b")),
                       by_ref(Value::string("B"))})
          .text(),
      "aBc");
}

// Wrong parameters give "" before anything is allocated.
TEST_F(McTranTest, WrongParametersGiveEmpty) {
  struct WrongCase {
    const char* name;
    std::vector<Arg> args;
  };
  const Value text = Value::string("abc");
  const Value from = Value::string("b");
  const Value to = Value::string("B");
  WrongCase cases[] = {
      {"no parameters", {}},
      {"two parameters", {text, from}},
      {"four parameters", {text, from, to, to}},
      {"number as text", {Value::integer(1), from, to}},
      {"logical as from-list", {text, Value::logical(true), to}},
      {"NIL as to-list", {text, from, Value()}},
      {"array as text", {Value::strings({"abc"}), from, to}},
      {"date as from-list", {text, Value::date(1), to}},
      {"empty text", {Value::string(""), from, to}},
      {"empty from-list", {text, Value::string(""), to}},
      {"empty to-list", {text, from, Value::string("")}},
      {"text of 32768 bytes",
       {Value::string(std::string(32768, 'b')), from, to}},
      {"text of 65535 bytes",
       {Value::string(std::string(65535, 'b')), from, to}},
      {"text of 65536 bytes",
       {Value::string(std::string(65536, 'b')), from, to}},
      {"from-list of 40000 bytes",
       {text, Value::string(std::string(40000, 'b')), to}},
      {"to-list of 32768 bytes",
       {text, from, Value::string(std::string(32768, 'B'))}},
  };
  for (WrongCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = host.allocator().allocations();
    const Value result = call("MC_TRAN", std::move(c.args));
    EXPECT_TRUE(result.is_string());
    EXPECT_EQ(result.text(), "");
    EXPECT_EQ(host.allocator().allocations(), before);
  }
}

// Lengths are tested as signed 16-bit counts: 32767 is the longest text that
// reads as positive, and one of 65537 bytes reads as 1. Either is translated
// whole.
TEST_F(McTranTest, LongTextsThatReadAsPositiveAreTranslatedWhole) {
  struct LongCase {
    const char* name;
    std::size_t length;
  };
  const LongCase cases[] = {
      {"32767 bytes", 32767},
      {"65537 bytes", 65537},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Value result =
        call("MC_TRAN", {Value::string(std::string(c.length, 'b')),
                         Value::string("b"), Value::string("B")});
    EXPECT_EQ(result.text(), std::string(c.length, 'B'));
  }
}

TEST_F(McTranTest, OutOfMemoryRaisesTheFatalError) {
  host.allocator().fail_nth(1);
  expect_fatal_memory_error(
      "MC_TRAN",
      {Value::string("abc"), Value::string("b"), Value::string("B")});
}

}  // namespace
}  // namespace talvik::testing
