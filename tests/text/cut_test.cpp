/*
 * Checks the host function CUT, which lays a text out in lines of a given width, and the letter
 * classes it hyphenates by. Layout rows pass through expect_layouts() and cut() to the fixture's
 * call, and the whole returned string is compared, so line ends, pads and dropped spaces all
 * count. Later tests go to the limits: 4095 characters, 16-bit counts, failing allocations and
 * very narrow widths. The last two sweep many layouts and check the type, size and line ends of
 * the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/cp866.h"
#include "support/host_fixture.h"
#include "text/hyphen_tables.h"
#include "text/translate.h"

namespace talvik::testing {
namespace {

// Lines, each ended by CR LF, one after another.
std::string lines(std::initializer_list<std::string> each) {
  std::string out;
  for (const std::string& line : each) out += line + "\r\n";
  return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t k = 0; k < times; ++k) out += piece;
  return out;
}

// The four numbers stand in the order CUT takes them. The available width of a line is width less
// its indent: 8 and 3 leave 5 characters of text.
struct CutCase {
  const char* name;
  std::string text;
  int first_indent;
  int next_indent;
  int width;
  int mode;
  std::string expected;
};

class CutTest : public HostTest {
 protected:
  Value cut(const std::string& text, int first_indent, int next_indent,
            int width, int mode) {
    return call("CUT", {Value::string(text), Value::integer(first_indent),
                        Value::integer(next_indent), Value::integer(width),
                        Value::integer(mode)});
  }

  void expect_layouts(std::initializer_list<CutCase> cases) {
    for (const CutCase& c : cases) {
      SCOPED_TRACE(c.name);
      const Value result =
          cut(c.text, c.first_indent, c.next_indent, c.width, c.mode);
      // A NIL result ends the whole table here, before text() is read from it; a wrong layout is
      // reported and the rows after it still run.
      ASSERT_TRUE(result.is_string());
      EXPECT_EQ(result.text(), c.expected);
    }
  }
};

// -- The tables ------------------------------------------------------------

TEST(HyphenTablesTest, LetterClassesReadAsOneString) {
  // Each digit belongs to the letter at the same position of class_letters, so one digit lost or
  // added would shift the classes after it. The literals join into 64 + 54 = 118 digits.
  EXPECT_EQ(std::string(text::letter_classes),
            "0111011101111101111101110101110111011111011111011101011110011011"
            "111011110111111101000011110011011111011110111111101000");
  EXPECT_EQ(std::string(text::letter_classes).size(), 118u);
}

// Classes through the translation CUT uses, for letters written here in
// UTF-8: the vowels are 0, every other letter 1, and the table holds these
// 118 letters and no others.
TEST(HyphenTablesTest, ClassesEveryLetterOfBothAlphabets) {
  const std::string vowels = "aeiouyAEIOUY" + cp866("аеёиоуыэюяАЕЁИОУЫЭЮЯ");
  const std::string others =
      "bcdfghjklmnpqrstvwxzBCDFGHJKLMNPQRSTVWXZ" +
      cp866("бвгджзйклмнпрстфхцчшщьъБВГДЖЗЙКЛМНПРСТФХЦЧШЩЬЪ");
  const struct {
    const char* name;
    std::string letters;
    char expected_class;
  } groups[] = {{"vowels", vowels, '0'}, {"other letters", others, '1'}};
  for (const auto& g : groups) {
    SCOPED_TRACE(g.name);
    // One byte more than the letters, filled with '?', so that the comparison also sees whether
    // the closing zero byte was written.
    std::string classes(g.letters.size() + 1, '?');
    text::translate_chars(g.letters.c_str(), text::class_letters,
                          text::letter_classes, classes.data());
    EXPECT_EQ(classes, std::string(g.letters.size(), g.expected_class) +
                           std::string(1, '\0'));
  }

  std::string table(text::class_letters);
  std::string all = vowels + others;
  // Sorting compares the contents and leaves the table's order free. A letter entered twice fails
  // here, though the classes above would not show it, as translation takes the first position.
  std::sort(table.begin(), table.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(table, all);
}

// -- Parameters ------------------------------------------------------------

TEST_F(CutTest, WrongParametersGiveNoResult) {
  // CUT needs exactly a string and four numbers. Each row breaks the count or a type and must give
  // NIL, not the empty string, which is a valid layout result.
  const Value text = Value::string("abc def");
  const Value n = Value::integer(10);
  const struct {
    const char* name;
    std::vector<Arg> args;
  } cases[] = {
      {"no parameters", {}},
      {"4 parameters", {text, n, n, n}},
      {"6 parameters", {text, n, n, n, n, n}},
      {"text passed as a number", {n, n, n, n, n}},
      {"text NIL", {Value(), n, n, n, n}},
      {"first indent passed as a string", {text, text, n, n, n}},
      {"next indent logical", {text, n, Value::logical(true), n, n}},
      {"width NIL", {text, n, n, Value(), n}},
      {"mode passed as a string", {text, n, n, n, Value::string("3")}},
      {"mode an array", {text, n, n, n, Value::array(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(call("CUT", c.args).is_nil());
  }
}

TEST_F(CutTest, TakesParametersPassedByReference) {
  const Value result = call(
      "CUT", {by_ref(Value::string("ab")), by_ref(Value::integer(1)),
              Value::integer(0), by_ref(Value::integer(5)), Value::integer(1)});
  EXPECT_EQ(result.text(), " ab\r\n");
}

// -- Layout ----------------------------------------------------------------

TEST_F(CutTest, TextThatFitsStaysOneLine) {
  // A text fits while its length plus the indent is at most the width: 5 + 3 = 8 stays whole, 6 +
  // 3 is broken. Fitting lines are not padded and keep their leading spaces.
  expect_layouts({
      {"length plus indent equal to the width", "abcde", 3, 0, 8, 1,
       lines({"   abcde"})},
      {"the same in mode 3", "abcde", 3, 0, 8, 3, lines({"   abcde"})},
      {"leading spaces kept, nothing padded", "  a b", 1, 0, 6, 1,
       lines({"   a b"})},
      {"an indent below 0 puts no spaces", "abcdefgh", -2, 0, 6, 1,
       lines({"abcdefgh"})},
      {"empty text", "", 2, 0, 5, 1, lines({"  "})},
      {"empty text, indent equal to the width", "", 5, 0, 5, 1,
       lines({"     "})},
      {"empty text, indent above the width", "", 6, 0, 5, 1, ""},
      {"one character more is broken", "abcdef", 3, 0, 8, 1,
       lines({"   abc- ", "def"})},
  });
}

// The boundary is the character at the position equal to the available width, counted from 0. A
// space or comma there still joins the line, making it one longer than the width. Otherwise mode 1
// looks back at most 5 positions: in "abc defghij" on width 8 the boundary is h at 8 and the space
// at 3 is found, while in "ab cdefghij" the space at 2 is too far and the word is hyphenated. Each
// place takes one pad at most, so a line can stay short.
TEST_F(CutTest, EndsLinesAtBreakCharacters) {
  expect_layouts({
      {"boundary character a space: width + 1, unpadded", "abcd efgh", 0, 0, 4,
       1, lines({"abcd ", "efgh"})},
      {"comma before a space", "abcde, fghij, kl", 0, 0, 5, 1,
       lines({"abcde,", "fghij,", "kl"})},
      {"a space at distance 5, one pad per place", "abc defghij", 0, 0, 8, 1,
       lines({"abc  ", "defghij"})},
      {"a space at distance 6 is not seen", "ab cdefghij", 0, 0, 8, 1,
       lines({"ab  cde-", "fghij"})},
      {"a digit within the reach", "abcdefg1hij klm", 0, 0, 9, 1,
       lines({"abcdefg1", "hij klm"})},
      {"an equals sign, which takes no pad", "abc=defghij", 0, 0, 8, 1,
       lines({"abc=", "defghij"})},
      {"a closing parenthesis", "f(x)abcdefg", 0, 0, 8, 1,
       lines({"f( x )", "abcdefg"})},
      {"leading spaces of the text dropped", "   abcdef ghi", 2, 0, 8, 1,
       lines({"  abcdef ", "ghi"})},
      {"later lines take the next indent", "ab cd ef gh", 1, 3, 8, 1,
       lines({" ab  cd ", "   ef gh"})},
      {"the last line is not padded", "abcdefgh, i j", 0, 0, 8, 1,
       lines({"abcdefgh,", "i j"})},
      {"spaces after the last break make a line of the indent", "abcdef,   ", 0,
       2, 6, 1, lines({"abcdef,", "  "})},
      {"a text of spaces only", "          ", 1, 0, 6, 1, lines({" "})},
  });
}

// In the first row the boundary is the 4 at position 10, so the line ends with the space at 6; its
// two places take a pad each, giving 9 of 10 columns. Digits without a break are cut one short of
// the width, with no hyphen. The digits 0 and 1 pass through translation and look like classes: in
// "1011001110" on width 6 the four are 1100, read as CCVV, which keeps one of them before the
// hyphen.
TEST_F(CutTest, KeepsNumbersWhole) {
  expect_layouts({
      {"digit at the boundary: the number moves, the line is padded",
       "abc de 12345 xyz", 0, 0, 10, 1, lines({"abc  de  ", "12345 xyz"})},
      {"the same in mode 3, unpadded", "abc de 12345 xyz", 0, 0, 10, 3,
       lines({"abc de ", "12345 xyz"})},
      {"a number filling the line takes the hard cut", "1234567890123", 0, 0, 8,
       1, lines({"1234567", "890123"})},
      {"digits 0 and 1 hyphenate like letters", "1011001110", 0, 0, 6, 1,
       lines({"101- ", "10011-", "10"})},
      {"position 0 is not looked at", "a12345678", 0, 0, 6, 1,
       lines({"a1234", "5678"})},
  });
}

// The four characters before the boundary stand at positions 2 to 5 of an
// eight-letter word on lines of 6: "zz", the four, "zz".
TEST_F(CutTest, HyphenatesByTheClassesOfTheFourLastCharacters) {
  // Each pattern fixes how many of the four stay before the hyphen: CVVV keeps three, VVCC one.
  // "zzhae-" fills the line of 6; "zzi-" is two short, but its hyphen is the one place for a pad,
  // so it ends at 5.
  expect_layouts({
      {"1 VVVV", "zzaeiuzz", 0, 0, 6, 1, lines({"zzae- ", "iuzz"})},
      {"2 VVVC", "zzoyabzz", 0, 0, 6, 1, lines({"zzoya-", "bzz"})},
      {"3 VVCV", "zzeucezz", 0, 0, 6, 1, lines({"zzeu- ", "cezz"})},
      {"4 VVCC", "zziodkzz", 0, 0, 6, 1, lines({"zzi- ", "odkzz"})},
      {"5 VCVV", "zzufoezz", 0, 0, 6, 1, lines({"zzu- ", "foezz"})},
      {"6 VCVC", "zzygolzz", 0, 0, 6, 1, lines({"zzy- ", "golzz"})},
      {"7 VCCV", "zzartyzz", 0, 0, 6, 1, lines({"zzar- ", "tyzz"})},
      {"8 VCCC", "zzephszz", 0, 0, 6, 1, lines({"zzeph-", "szz"})},
      {"9 CVVV", "zzhaeizz", 0, 0, 6, 1, lines({"zzhae-", "izz"})},
      {"10 CVVC", "zzquitzz", 0, 0, 6, 1, lines({"zzqu- ", "itzz"})},
      {"11 CVCV", "zzmonozz", 0, 0, 6, 1, lines({"zzmo- ", "nozz"})},
      {"12 CVCC", "zzwispzz", 0, 0, 6, 1, lines({"zzwi- ", "spzz"})},
      {"13 CCVV", "zzstiazz", 0, 0, 6, 1, lines({"zzs- ", "tiazz"})},
      {"14 CCVC", "zzgramzz", 0, 0, 6, 1, lines({"zzg- ", "ramzz"})},
      {"15 CCCV", "zzncrezz", 0, 0, 6, 1, lines({"zznc- ", "rezz"})},
      {"16 CCCC", "zzptxvzz", 0, 0, 6, 1, lines({"zzpt- ", "xvzz"})},
  });
}

// A wrong class can move these breaks. In "объекты" the four are ъект, CVCC, which keeps two; with
// ъ as a vowel they would be VVCC, which keeps one, and the line would end after ъ.
TEST_F(CutTest, HyphenatesWordsOfBothAlphabets) {
  expect_layouts({
      {"queueing", "queueing", 0, 0, 6, 1, lines({"queu- ", "eing"})},
      {"QUEUEING", "QUEUEING", 0, 0, 6, 1, lines({"QUEU- ", "EING"})},
      {"каталоги", cp866("каталоги"), 0, 0, 6, 1,
       lines({cp866("ката- "), cp866("логи")})},
      {"КАТАЛОГИ", cp866("КАТАЛОГИ"), 0, 0, 6, 1,
       lines({cp866("КАТА- "), cp866("ЛОГИ")})},
      {"карточка", cp866("карточка"), 0, 0, 6, 1,
       lines({cp866("кар- "), cp866("точка")})},
      {"библиотека over three lines", cp866("библиотека"), 0, 0, 6, 1,
       lines({cp866("биб- "), cp866("лио- "), cp866("тека")})},
      {"ъ is no vowel", cp866("объекты"), 0, 0, 6, 1,
       lines({cp866("объе- "), cp866("кты")})},
      {"й is no vowel", cp866("районный"), 0, 0, 6, 1,
       lines({cp866("райо- "), cp866("нный")})},
      {"ь is no vowel", cp866("польза"), 0, 0, 5, 1,
       lines({cp866("поль-"), cp866("за")})},
      {"ё is a vowel", cp866("сёстры"), 0, 0, 5, 1,
       lines({cp866("сёст-"), cp866("ры")})},
      {"Ё is a vowel", cp866("СЁСТРЫ"), 0, 0, 5, 1,
       lines({cp866("СЁСТ-"), cp866("РЫ")})},
  });
}

// The quotation mark and the asterisk have no class, so the four match no pattern. The line then
// takes one character less than the width, 5 of 6, and no hyphen.
TEST_F(CutTest, TakesTheHardCutWithoutAPattern) {
  expect_layouts({
      {"a quotation mark among the four", "ab\"cdefgh", 0, 0, 6, 1,
       lines({"ab\"cd", "efgh"})},
      {"an asterisk among the four", "abcd*efgh", 0, 0, 6, 1,
       lines({"abcd*", "efgh"})},
  });
}

// On width 10 mode 3 looks back up to 8 positions, width less 2. With indents 0, 1 and 2 the
// boundary lies at 10, 9 and 8, so the search ends at position 2, 1 and 0. On width 6 the same
// rule would allow 4, yet the space 5 positions back is found, as in mode 1.
TEST_F(CutTest, Mode3LooksFurtherBackAndPadsNothing) {
  expect_layouts({
      {"mode 3 finds a break that mode 1 does not", "ab cdefghijkl", 0, 0, 10,
       3, lines({"ab ", "cdefghijkl"})},
      {"mode 1 hyphenates and pads", "ab cdefghijkl", 0, 0, 10, 1,
       lines({"ab  cdefg-", "hijkl"})},
      {"no indent: position 1 is not looked at", "a bcdefghijk", 0, 0, 10, 3,
       lines({"a bcdefg-", "hijk"})},
      {"indent 1: down to position 1", "a-bcdefghijkl", 1, 0, 10, 3,
       lines({" a-", "bcdefghi-", "jkl"})},
      {"indent 1: position 0 is not looked at", "-abcdefghijk", 1, 0, 10, 3,
       lines({" -abcdefg-", "hijk"})},
      {"indent 2: down to position 0", "-abcdefghij", 2, 0, 10, 3,
       lines({"  -", "abcdefghij"})},
      {"the reach is never below 6", "a bcdefg", 0, 0, 6, 3,
       lines({"a ", "bcdefg"})},
  });
}

// The mode is read as a 16-bit number: 65539 is 65536 + 3 and gives 3, while -3 stays negative and
// pads like mode 1.
TEST_F(CutTest, ModesOtherThan3PadWithTheReachOf6) {
  expect_layouts({
      {"mode 0", "ab cdefghijkl", 0, 0, 10, 0, lines({"ab  cdefg-", "hijkl"})},
      {"mode 2", "ab cdefghijkl", 0, 0, 10, 2, lines({"ab  cdefg-", "hijkl"})},
      {"mode -3", "ab cdefghijkl", 0, 0, 10, -3,
       lines({"ab  cdefg-", "hijkl"})},
      {"mode 65539 reads as 3", "ab cdefghijkl", 0, 0, 10, 65539,
       lines({"ab ", "cdefghijkl"})},
  });
}

// -- Limits ----------------------------------------------------------------

TEST_F(CutTest, ResultKeepsTheWholeLinesThatFitIn4095Characters) {
  // A line of 10 characters takes 12 bytes with its CR LF: 341 lines make 4092, one more would
  // make 4104. The first line that does not fit ends the result: in the second row "z" with its CR
  // LF would just fill the 3 bytes left, but it follows a dropped line. Only a first line too long
  // for the result is cut inside, and it gets no CR LF.
  expect_layouts({
      {"341 lines of 12 bytes, the rest dropped", repeated("abcdefghi ", 400),
       0, 0, 9, 1, repeated("abcdefghi \r\n", 341)},
      {"a short line after the dropped ones is dropped too",
       repeated("abcdefghi ", 342) + "z", 0, 0, 9, 1,
       repeated("abcdefghi \r\n", 341)},
      {"273 lines of 15 bytes fill it exactly", repeated("abcdefghijkl ", 273),
       0, 0, 12, 1, repeated("abcdefghijkl \r\n", 273)},
      {"a 274th line is dropped", repeated("abcdefghijkl ", 274), 0, 0, 12, 1,
       repeated("abcdefghijkl \r\n", 273)},
      {"a first line longer than the result keeps what fits",
       std::string(6000, 'x'), 0, 0, 5000, 1, std::string(4095, 'x')},
      {"a single line longer than the result keeps what fits",
       std::string(4500, 'y'), 10, 0, 5000, 1,
       std::string(10, ' ') + std::string(4085, 'y')},
  });
}

// The fit test adds the length and the indent as 16-bit signed counts.
TEST_F(CutTest, FitTestCountsIn16Bits) {
  // 40000 reads as 40000 - 65536 = -25536 and so passes as fitting on a width of 80. The text goes
  // out as one line, cut at 4095. In the last row 32767 + 3 wraps to -32766, and the indent alone
  // fills the result.
  expect_layouts({
      {"a length of 40000 reads negative", std::string(40000, 'x'), 0, 0, 80, 1,
       std::string(4095, 'x')},
      {"a length of 65539 reads as 3", std::string(65539, 'x'), 0, 0, 10, 1,
       std::string(4095, 'x')},
      {"indent 32767 plus 3 reads negative", "abc", 32767, 0, 10, 1,
       std::string(4095, ' ')},
  });
}

// The last-line test reads the remaining length as a 16-bit signed count:
// after two lines 65536 characters remain, read as 0, and from then on each
// line takes A characters as a last line would, the space after them
// dropped as a leading space of the next.
TEST_F(CutTest, LastLineTestCountsIn16Bits) {
  // The text has 6555 x 10 + 6 = 65556 characters, which reads as 20 and so is broken. Two lines
  // take 10 characters each and leave 65536. The result is 2 x 12 + 370 x 11 = 4094 bytes; one
  // more line would not fit.
  expect_layouts({
      {"65556 characters on lines of 9",
       repeated("abcdefghi ", 6555) + "abcdef", 0, 0, 9, 1,
       repeated("abcdefghi \r\n", 2) + repeated("abcdefghi\r\n", 370)},
  });
}

TEST_F(CutTest, NoMemoryGivesNoResult) {
  const std::string wrapped = "abc def ghi jkl mno";
  const std::string fitting = "abc";
  const struct {
    const char* name;
    const std::string& text;
    std::size_t failing;
    bool result;
  } cases[] = {
      {"no result buffer", wrapped, 1, false},
      {"no first line buffer", wrapped, 2, false},
      {"no second line buffer", wrapped, 3, false},
      {"three buffers in all", wrapped, 4, true},
      {"one line: no result buffer", fitting, 1, false},
      {"one line: one buffer in all", fitting, 2, true},
  };
  // The rows with 4 and 2 fail an allocation one past the last expected buffer. They must still
  // give a string, which shows that no further buffer is needed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.allocator().fail_nth(c.failing);
    const Value result = cut(c.text, 0, 0, 8, 1);
    host.allocator().fail_nth(0);
    EXPECT_EQ(result.is_string(), c.result);
    EXPECT_EQ(result.is_nil(), !c.result);
  }
}

// Outside the layout's range an indent below 0 counts as 0, and a line that
// must be broken while its available width is below 4 holds its indent, at
// most width spaces, and the next max(available width, 1) characters.
TEST_F(CutTest, EndsOutsideTheLayoutsRange) {
  // In the third row the available width is 5 - 9 = -4, so the line holds 5 spaces and one
  // character; the next line has indent 0 and is hyphenated as usual. Taking at least one
  // character per line is what brings even width -32768 to an end.
  expect_layouts({
      {"indents below 0 count as 0", "abcdef ghijkl", -3, -3, 8, 1,
       lines({"abcdef  ", "ghijkl"})},
      {"available width 3", "abcdefg", 0, 0, 3, 1, lines({"abc", "def", "g"})},
      {"first indent above the width", "abcdefgh", 9, 0, 5, 1,
       lines({"     a", "bc- ", "defgh"})},
      {"indents equal to the width", "ab", 1, 1, 1, 1, lines({" a", " b"})},
      {"width 0", "ab c", 0, 0, 0, 1, lines({"a", "b", "c"})},
      {"negative width", "xy", 3, 0, -5, 1, lines({"x", "y"})},
      {"lowest width", "z", 0, 0, -32768, 3, lines({"z"})},
      {"long text on lines of 2", std::string(5000, 'a'), 0, 0, 2, 1,
       repeated("aa\r\n", 1023)},
  });
}

// Every combination of small widths and indents ends with a string of at
// most 4095 characters made of whole lines.
TEST_F(CutTest, EveryNarrowLayoutEnds) {
  const std::string texts[] = {
      "",
      "     ",
      "x",
      "a b, c. d-e (f) 12345 g;h 1010101 \"ij\" " + cp866("ёлка ЁЖИК"),
      repeated("0123456789", 30),
  };
  // The loops make 14 x 15 x 5 x 2 = 2100 layouts for each text, on both sides of the available
  // width of 4 where hyphenation begins. An empty result is allowed, as an empty text with an
  // indent above the width gives one.
  for (const std::string& text : texts) {
    for (int width = -3; width <= 10; ++width) {
      for (int first = -2; first <= 12; ++first) {
        for (int next : {-2, 0, 1, 3, 12}) {
          for (int mode : {1, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << "text \"" << text << "\", width " << width
                         << ", indents " << first << " " << next << ", mode "
                         << mode);
            const Value result = cut(text, first, next, width, mode);
            ASSERT_TRUE(result.is_string());
            const std::string_view out = result.text();
            EXPECT_LE(out.size(), 4095u);
            EXPECT_TRUE(out.empty() || out.ends_with("\r\n"));
          }
        }
      }
    }
  }
}

// Long texts and wide lines end within the result, whole lines only
// unless the first line alone is longer.
TEST_F(CutTest, LongTextsEndWithinTheResult) {
  const std::string texts[] = {
      repeated("word ", 40000),
      repeated("The quick brown fox, 12345 (again); Yes - it's so. ", 700),
      std::string(70000, 'x'),
  };
  // The texts of 200000 and 70000 characters read as 3392 and 4464 in 16 bits, so on widths 30000
  // and 32767 they pass as fitting and are cut at 4095. That is the exception allowed below: a
  // full result without a CR LF. Whole lines followed by part of another would fail.
  for (const std::string& text : texts) {
    for (int width : {20, 60, 4000, 30000, 32767}) {
      for (int first : {0, 2, 100}) {
        for (int mode : {1, 3}) {
          SCOPED_TRACE(::testing::Message()
                       << "text of " << text.size() << ", width " << width
                       << ", first indent " << first << ", mode " << mode);
          const Value result = cut(text, first, 2, width, mode);
          ASSERT_TRUE(result.is_string());
          const std::string_view out = result.text();
          EXPECT_LE(out.size(), 4095u);
          EXPECT_TRUE(out.ends_with("\r\n") ||
                      (out.size() == 4095 &&
                       out.find("\r\n") == std::string_view::npos));
        }
      }
    }
  }
}

}  // namespace
}  // namespace talvik::testing
