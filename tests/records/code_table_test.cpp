// find_code and codes_equal, and code tables built from a codes array.
#include "records/code_table.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/host_fixture.h"
#include "talvik/extend.h"

namespace talvik::testing {
namespace {

using std::string_literals::operator""s;
using records::codes_equal;
using records::CodeTable;
using records::find_code;
using records::Slot;

// Slots in a block of exactly their size, so that a look past the last one
// is caught by the address sanitizer.
std::vector<char> slots_of(const std::string& bytes) {
  return std::vector<char>(bytes.begin(), bytes.end());
}

TEST(FindCodeTest, RangeAndWidthOfTheSearch) {
  const std::vector<char> slots = slots_of("245a245b100a245a700a");
  struct Case {
    const char* key;
    std::int16_t from, to, n;
    std::int16_t found;
  };
  const Case cases[] = {
      {"245a", 1, 5, 4, 1},
      {"245a", 2, 5, 4, 4},  // the first match from `from` on
      {"245b", 1, 5, 4, 2},  // n 4: the whole code
      {"245b", 1, 5, 3, 1},  // n 3: the tag alone
      {"245z", 1, 5, 3, 1},
      {"245z", 1, 5, 4, 0},
      {"100a", 1, 5, 4, 3},
      {"245a", 0, 5, 4, 1},  // a from below 1 counts as 1
      {"245a", -7, 5, 4, 1},
      {"245a", INT16_MIN, 5, 4, 1},
      {"700a", 1, 4, 4, 0},  // nothing after `to`
      {"700a", 5, 5, 4, 5},
      {"245a", 4, 4, 4, 4},
      {"245a", 5, 4, 4, 0},  // from > to
      {"245a", 3, 2, 3, 0},
      {"245a", INT16_MAX, 1, 4, 0},
      {"245a", 0, 0, 4, 0},  // from 0 counts as 1, beyond to 0
      {"245a", 1, -1, 4, 0},
      {"700", 1, INT16_MAX, 3, 5},  // a `to` past the last slot stops there
      {"999a", 1, INT16_MAX, 4, 0},
      {"999a", 6, 9, 4, 0},  // a range past the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.from) + ".." +
                 std::to_string(c.to) + " n " + std::to_string(c.n));
    EXPECT_EQ(find_code(slots.data(), nullptr, 5, c.key, c.from, c.to, c.n),
              c.found);
  }
}

TEST(FindCodeTest, ComparesBytesIncludingZeroAndHighBytes) {
  // Slot 2 holds code page 866 letters (a tag of Cyrillic "абв").
  const std::vector<char> slots = slots_of("1\0\0a\xa0\xa1\xa2z1\0\0b"s);
  struct Case {
    std::string key;
    std::int16_t n;
    std::int16_t found;
  };
  const Case cases[] = {
      {"1\0\0b"s, 4, 3},  // the zero bytes do not end the comparison
      {"1\0\0b"s, 3, 1},
      {"1\0\0a"s, 4, 1},
      {"1\0xa"s, 4, 0},
      {"\xa0\xa1\xa2z", 4, 2},
      {"\xa0\xa1\xa2", 3, 2},
      {"\xa0\xa1\x22", 3, 0},  // 0xa2 and 0x22 differ in the high bit only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    EXPECT_EQ(find_code(slots.data(), nullptr, 3, c.key.data(), 1, 3, c.n),
              c.found);
  }
}

TEST(FindCodeTest, OnlySlotsThatHoldACodeMatch) {
  const std::vector<char> slots = slots_of(
      "245a245a100a\0\0\0\0"
      "700a"s);
  const Slot states[] = {Slot::none, Slot::code, Slot::used, Slot::none,
                         Slot::code};
  struct Case {
    std::string key;
    std::int16_t found;
  };
  const Case cases[] = {
      {"245a", 2},       // slot 1 holds no string
      {"100a", 0},       // slot 3 is used
      {"\0\0\0\0"s, 0},  // the zero bytes of an empty slot match nothing
      {"700a", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    EXPECT_EQ(find_code(slots.data(), states, 5, c.key.data(), 1, 5, 4),
              c.found);
  }
  EXPECT_EQ(find_code(slots.data(), states, 5, nullptr, 1, 5, 4), 0)
      << "a null key matches nothing";
}

TEST(CodesEqualTest, FirstNBytes) {
  struct Case {
    std::string a, b;
    std::int16_t n;
    int equal;
  };
  const Case cases[] = {
      {"245a", "245a", 4, 1},
      {"245a", "245b", 4, 0},
      {"245a", "245b", 3, 1},
      {"245a", "345a", 3, 0},
      {"245a", "2", 1, 1},
      {"x", "y", 0, 1},  // n <= 0: equal without a look
      {"x", "y", -1, 1},
      {"x", "y", INT16_MIN, 1},
      {"2\0xa"s, "2\0ya"s, 4, 0},  // not stopped by the zero byte
      {"2\0xa"s, "2\0xa"s, 4, 1},
      {"\xa0\x31", "\x20\x31", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n));
    // Each text in a block of exactly n bytes, when n is positive.
    const std::size_t width = c.n > 0 ? static_cast<std::size_t>(c.n) : 0;
    const std::vector<char> a(
        c.a.begin(),
        c.a.begin() + static_cast<long>(std::min(width, c.a.size())));
    const std::vector<char> b(
        c.b.begin(),
        c.b.begin() + static_cast<long>(std::min(width, c.b.size())));
    EXPECT_EQ(codes_equal(a.data(), b.data(), c.n), c.equal);
  }
}

// --- Code tables from a codes array ----------------------------------------

class CodeTableBuildTest : public ProbeTest {
 protected:
  // Runs `body` inside an entry called with the codes array.
  void with_codes(const Value& codes, std::function<void()> body) {
    run({codes}, std::move(body));
  }
};

Value mixed_codes() {
  Value codes = Value::array(6);
  codes.at(1) = Value::string("245a");
  // element 2 stays NIL
  codes.at(3) = Value::string("10");
  codes.at(4) = Value::string("700abc");
  codes.at(5) = Value::integer(5);
  codes.at(6) = Value::string("");
  return codes;
}

TEST_F(CodeTableBuildTest, SlotsFromTheElementsOfTheArray) {
  struct Expected {
    std::string bytes;
    Slot state;
  };
  const Expected expected[] = {
      {"245a", Slot::code},      {"\0\0\0\0"s, Slot::none},
      {"10\0\0"s, Slot::code},   {"700a", Slot::code},
      {"\0\0\0\0"s, Slot::none}, {"\0\0\0\0"s, Slot::code},
      {"\0\0\0\0"s, Slot::none},  // beyond the array's length
  };
  std::vector<Expected> seen;
  char trailer = 'x';
  bool built = false;
  with_codes(mixed_codes(), [&] {
    CodeTable table;
    built = table.build(1, 7, 1);
    if (!built) return;
    for (std::int16_t k = 1; k <= table.count(); ++k) {
      seen.push_back({std::string(table.slot(k), 4), table.state(k)});
    }
    trailer = table.slots()[7 * 4];
    table.release();
  });
  ASSERT_TRUE(built);
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(seen[k].bytes, expected[k].bytes);
    EXPECT_EQ(seen[k].state, expected[k].state);
  }
  EXPECT_EQ(trailer, '\0') << "a zero byte follows the last slot";
}

TEST_F(CodeTableBuildTest, SearchesOverATable) {
  struct Case {
    std::string key;
    std::int16_t from, n;
    std::int16_t found;
  };
  const Case cases[] = {
      {"245a", 1, 4, 1},
      {"700z", 1, 3, 4},
      {"700a", 1, 4, 4},  // a longer element gives its first four characters
      {"10\0\0"s, 1, 4, 3},
      // Zero bytes find the empty string's slot, never one of an element
      // that holds no string.
      {"\0\0\0\0"s, 1, 4, 6},
      {"245a", 2, 4, 0},
  };
  std::vector<int> found;
  with_codes(mixed_codes(), [&] {
    CodeTable table;
    if (!table.build(1, 6, 0)) return;
    for (const Case& c : cases) {
      found.push_back(table.find(c.key.data(), c.from, 6, c.n));
    }
    table.release();
  });
  ASSERT_EQ(found.size(), std::size(cases));
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i], cases[i].found);
  }
}

// Bounds given as int are brought into 1..count before they are narrowed to
// 16 bits: with 32767 slots, 32768 would read as -32768 and 65537 as 1.
TEST_F(CodeTableBuildTest, IntBoundsPastTheCountDoNotWrap) {
  struct Case {
    int from, to;
    std::int16_t found;
  };
  const Case cases[] = {
      {1, 32767, 1},          //
      {32767, 32767, 32767},  //
      {32768, 32767, 0},      // one past the count
      {65537, 70000, 0},      // reads as 1 when narrowed first
      {2, 65537, 2},          // a `to` past the count stops at the count
      {-5, 0, 0},             //
      {0, 1, 1},              // a from below 1 counts as 1
  };
  std::vector<int> found;
  with_codes(Value::array(32767, Value::string("245a")), [&] {
    CodeTable table;
    if (!table.build(1, 32767, 0)) return;
    for (const Case& c : cases) {
      found.push_back(table.find("245a", c.from, c.to, 4));
    }
    table.release();
  });
  ASSERT_EQ(found.size(), std::size(cases));
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].from) + ".." +
                 std::to_string(cases[i].to));
    EXPECT_EQ(found[i], cases[i].found);
  }
}

TEST_F(CodeTableBuildTest, AUsedSlotMatchesNoKeyAndKeepsItsCodeCharacter) {
  std::string slot;
  char code_char = 0;
  bool keyless = false;
  int by_code = -1, by_tag = -1, by_star = -1, other = -1;
  with_codes(Value::strings({"245a", "245b"}), [&] {
    CodeTable table;
    if (!table.build(1, 2, 1)) return;
    table.mark_used(1);
    slot.assign(table.slot(1), 4);
    code_char = table.code_char(1);
    keyless = table.key(1) == nullptr;
    by_code = table.find("245a", 1, 2, 4);
    by_tag = table.find("245", 1, 2, 3);
    by_star = table.find("*45a", 1, 2, 4);
    other = table.find("245b", 1, 2, 4);
    table.release();
  });
  EXPECT_EQ(slot, "*45a");
  EXPECT_EQ(code_char, 'a');
  EXPECT_TRUE(keyless);
  EXPECT_EQ(by_code, 0);
  EXPECT_EQ(by_tag, 2);
  EXPECT_EQ(by_star, 0);
  EXPECT_EQ(other, 2);
}

TEST_F(CodeTableBuildTest, EmptyAndFailedTables) {
  struct Case {
    const char* name;
    std::int16_t count;
    std::size_t fail_nth;
    bool built;
    std::int16_t slots;
  };
  const Case cases[] = {
      {"count 0", 0, 0, true, 0},
      {"negative count", -5, 0, true, 0},
      {"no memory", 2, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool built = !c.built;
    int slots = -1, found = -1;
    host.allocator().fail_nth(c.fail_nth);
    with_codes(Value::strings({"245a", "245b"}), [&] {
      CodeTable table;
      built = table.build(1, c.count, 1);
      slots = table.count();
      found = table.find("245a", 1, 2, 4);
      table.release();
    });
    host.allocator().fail_nth(0);
    EXPECT_EQ(built, c.built);
    EXPECT_EQ(slots, c.slots);
    EXPECT_EQ(found, 0);
  }
}

}  // namespace
}  // namespace talvik::testing
