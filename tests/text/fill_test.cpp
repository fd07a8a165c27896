/*
 * Runs KV_FILL on images of character and attribute pairs and compares the string it returns, in
 * which the attributes of the first cells have become 7. Tables of FillCase rows go through
 * expect_fills, while rows with missing or wrongly typed parameters call the entry directly. The
 * tests cover how the count is read, where an image ends, the 4096-byte limit and an exhausted
 * host. Large images come from screen, and filled gives what they should become.
 */
#include <span>
#include <string>
#include <vector>

#include "support/host_fixture.h"

namespace talvik::testing {
namespace {

// Four cells: characters A B C D, attributes 0x1F 0x2E 0x4F 0x70.
const std::string kFourCells =
    "A\x1F"
    "B\x2E"
    "C\x4F"
    "D\x70";

// The count is a host value and not an int, so a row can also hold a fraction such as 2.9, which
// fills two cells.
struct FillCase {
  const char* name;
  std::string image;
  Value cells;
  std::string expected;
};

class KvFillTest : public HostTest {
 protected:
  // KV_FILL on each case's image and count gives back the expected image.
  void expect_fills(std::span<const FillCase> cases) {
    for (const FillCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(call("KV_FILL", {Value::string(c.image), c.cells}).text(),
                c.expected);
    }
  }
};

TEST_F(KvFillTest, SetsTheAttributesOfTheFirstCells) {
  // Each cell is a literal of its own because a hex escape takes every hex digit after it: "\x07B"
  // would be read as one escape and not as 7 followed by B. In the odd image the last B has no
  // attribute byte, and none is added for it.
  const FillCase cases[] = {
      {"two of four cells", kFourCells, Value::integer(2),
       "A\x07"
       "B\x07"
       "C\x4F"
       "D\x70"},
      {"more cells than the image holds", kFourCells, Value::integer(10),
       "A\x07"
       "B\x07"
       "C\x07"
       "D\x07"},
      {"exactly the image's cells", kFourCells, Value::integer(4),
       "A\x07"
       "B\x07"
       "C\x07"
       "D\x07"},
      {"count 0", kFourCells, Value::integer(0), kFourCells},
      {"negative count", kFourCells, Value::integer(-3), kFourCells},
      {"integer part of a fraction", kFourCells, Value::number(2.9),
       "A\x07"
       "B\x07"
       "C\x4F"
       "D\x70"},
      {"Cyrillic characters stay", "\xA0\x1F\xEF\x1F", Value::integer(2),
       "\xA0\x07\xEF\x07"},
      {"odd length: the last character has no attribute",
       "A\x1F"
       "B",
       Value::integer(10),
       "A\x07"
       "B"},
  };
  expect_fills(cases);
}

TEST_F(KvFillTest, UsesTheLowSixteenBitsOfTheCountAsSigned) {
  // 65537 - 65536 and -65535 + 65536 are both 1, so one cell is filled. 32768 reads as -32768 and
  // 40000 as -25536, and a negative count leaves the image as it is.
  const FillCase cases[] = {
      {"65537 fills one cell", kFourCells, Value::integer(65537),
       "A\x07"
       "B\x2E"
       "C\x4F"
       "D\x70"},
      {"65536 fills none", kFourCells, Value::integer(65536), kFourCells},
      {"40000 reads negative", kFourCells, Value::integer(40000), kFourCells},
      {"32768 reads negative", kFourCells, Value::integer(32768), kFourCells},
      {"32767 fills all", kFourCells, Value::integer(32767),
       "A\x07"
       "B\x07"
       "C\x07"
       "D\x07"},
      {"-65535 fills one cell", kFourCells, Value::integer(-65535),
       "A\x07"
       "B\x2E"
       "C\x4F"
       "D\x70"},
  };
  expect_fills(cases);
}

TEST_F(KvFillTest, EndsTheImageAtItsFirstZeroByte) {
  // The length is given because a string built from the bare literal would end at the zero byte.
  // With the zero at offset 5 the result keeps C without its attribute, whatever the count; with
  // the zero at offset 4 the whole third cell is gone.
  const std::string zero_attribute(
      "A\x1F"
      "B\x2E"
      "C\0"
      "D\x70",
      8);
  const std::string zero_character(
      "A\x1F"
      "B\x2E"
      "\0\x4F"
      "D\x70",
      8);
  const FillCase cases[] = {
      {"zero attribute, all counted", zero_attribute, Value::integer(10),
       "A\x07"
       "B\x07"
       "C"},
      {"zero attribute, one counted", zero_attribute, Value::integer(1),
       "A\x07"
       "B\x2E"
       "C"},
      {"zero attribute, none counted", zero_attribute, Value::integer(0),
       "A\x1F"
       "B\x2E"
       "C"},
      {"zero character", zero_character, Value::integer(10),
       "A\x07"
       "B\x07"},
      {"zero first byte",
       std::string("\0\x1F"
                   "B\x2E",
                   4),
       Value::integer(2), ""},
      {"empty image, count 0", "", Value::integer(0), ""},
      {"empty image, count 1", "", Value::integer(1), ""},
      {"empty image, count 10", "", Value::integer(10), ""},
      {"empty image, negative count", "", Value::integer(-1), ""},
  };
  expect_fills(cases);
}

// The count is read with the long fetch, which gives 0 for anything but a
// number (or a date's day number).
TEST_F(KvFillTest, CountThatIsNoNumberFillsNothing) {
  struct CountCase {
    const char* name;
    std::vector<Arg> args;
  };
  const Value image = Value::string(kFourCells);
  // The string and the array both hold a 2, which would fill two cells if the entry converted
  // them. The table is not const because each row's arguments are moved into the call.
  CountCase cases[] = {
      {"absent", {image}},
      {"NIL", {image, Value()}},
      {"string", {image, Value::string("2")}},
      {"logical", {image, Value::logical(true)}},
      {"array", {image, Value::array(2, Value::integer(2))}},
  };
  for (CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("KV_FILL", std::move(c.args)).text(), kFourCells);
  }
}

TEST_F(KvFillTest, ImageThatIsNoStringGivesEmpty) {
  struct ImageCase {
    const char* name;
    std::vector<Arg> args;
  };
  ImageCase cases[] = {
      {"no parameters", {}},
      {"NIL", {Value(), Value::integer(2)}},
      {"number", {Value::integer(65), Value::integer(2)}},
      {"logical", {Value::logical(true), Value::integer(2)}},
      {"array", {Value::strings({"A\x1F"}), Value::integer(2)}},
  };
  for (ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is an empty string and not NIL, so the type is checked apart from the text. An
    // array is refused even when its element is a string.
    const Value result = call("KV_FILL", std::move(c.args));
    EXPECT_TRUE(result.is_string());
    EXPECT_EQ(result.text(), "");
  }
}

// A third parameter used as the count would fill all four cells; only the first one changes.
TEST_F(KvFillTest, IgnoresParametersAfterTheSecond) {
  EXPECT_EQ(call("KV_FILL", {Value::string(kFourCells), Value::integer(1),
                             Value::integer(4), Value::string("x")})
                .text(),
            "A\x07"
            "B\x2E"
            "C\x4F"
            "D\x70");
}

// `cells` cells of character 'x' and attribute 0x1F.
std::string screen(std::size_t cells) {
  std::string image;
  for (std::size_t k = 0; k < cells; ++k) image += "x\x1F";
  return image;
}

// The attribute bytes of cells from..to-1 set to 7.
std::string filled(std::string image, std::size_t from, std::size_t to) {
  // Cell k has its character at 2k and its attribute at 2k + 1. The bound must not exceed half the
  // image's length, as the index is not checked.
  for (std::size_t k = from; k < to; ++k) image[2 * k + 1] = '\x07';
  return image;
}

// Up to 4096 bytes of image are taken; a longer image is cut to its first
// 4096 bytes (2048 cells).
TEST_F(KvFillTest, TakesAtMostFourThousandNinetySixBytes) {
  // 2048 cells make exactly 4096 bytes. The 80 x 50 screen has 4000 cells, 8000 bytes, so even a
  // count of 4000 gives just 2048 filled cells. In the last row the zero byte stands at offset
  // 4096, the first one not taken, and so does not matter.
  const FillCase cases[] = {
      {"a whole 80 x 25 screen", screen(2000), Value::integer(2000),
       filled(screen(2000), 0, 2000)},
      {"a whole screen but its last cell", screen(2000), Value::integer(1999),
       filled(screen(2000), 0, 1999)},
      {"exactly 4096 bytes", screen(2048), Value::integer(3000),
       filled(screen(2048), 0, 2048)},
      {"4097 bytes, cut", screen(2048) + "y", Value::integer(3000),
       filled(screen(2048), 0, 2048)},
      {"an 80 x 50 screen, cut", screen(4000), Value::integer(4000),
       filled(screen(2048), 0, 2048)},
      {"cut, count 0", screen(4000), Value::integer(0), screen(2048)},
      {"zero byte past the cut", screen(2048) + std::string("\0z", 2),
       Value::integer(1), filled(screen(2048), 0, 1)},
  };
  expect_fills(cases);
}

// The buffer is taken before any parameter is read, so an exhausted host
// raises its fatal memory error whatever the parameters hold.
TEST_F(KvFillTest, OutOfMemoryRaisesTheFatalError) {
  struct MemoryCase {
    const char* name;
    std::vector<Arg> args;
  };
  MemoryCase cases[] = {
      {"image and count", {Value::string(kFourCells), Value::integer(2)}},
      {"no parameters", {}},
      {"no string", {Value::integer(1)}},
  };
  for (MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.allocator().fail_nth(1);
    expect_fatal_memory_error("KV_FILL", std::move(c.args));
    // The helper calls the host directly and passes by the check in call, so leftover memory is
    // looked for here, after each row.
    EXPECT_EQ(host.allocator().outstanding_blocks(), 0u);
  }
}

}  // namespace
}  // namespace talvik::testing
