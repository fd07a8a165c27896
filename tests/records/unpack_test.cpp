// KV3_CFSF and KV3_DSMARC: counting and unpacking ISO 2709 records, inside
// the record form and far outside it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/marc.h"
#include "support/host_fixture.h"
#include "support/samples.h"
#include "talvik/marc.h"

namespace talvik::testing {
namespace {

using std::string_literals::operator""s;
using marc::kFieldEnd;
using marc::kRecordEnd;
using marc::kSubfieldMark;

// What the caller puts into the values and codes elements before the call;
// the field-start elements are left NIL, so that any store shows.
const std::string kPreset = "~";

// One element a test expects from KV3_DSMARC. A false start stands for an element that stays NIL,
// not for a stored false, because field starts are the only elements that get a logical.
struct Element {
  std::string code;
  std::string value;
  bool start = false;
};

// Puts an element into one line of text, such as "0017" "abcd" .T., so that NIL, a logical and a
// string compare as different and a failure prints all three parts.
std::string row(const Value& code, const Value& value, const Value& start) {
  return show(code) + " " + show(value) + " " + show(start);
}

std::string row(const Element& e) {
  return row(Value::string(e.code), Value::string(e.value),
             e.start ? Value::logical(true) : Value());
}

// Built from kPreset when the program starts, so it must stay below kPreset in this file: strings
// at namespace scope are initialized in the order they are defined.
const std::string kUntouched =
    row(Value::string(kPreset), Value::string(kPreset), Value());

// The three arrays of a record after KV3_DSMARC, one row per element.
struct Outcome {
  Value result;
  Value values, codes, starts;

  // Walks the three arrays side by side by the length of codes, so it needs arrays of equal
  // length, as unpack_into makes them. ShortArraysKeepWhatFitsAndTheResultIsTrue uses unequal ones
  // and shows each array by itself.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (std::size_t k = 1; k <= codes.length(); ++k) {
      out.push_back(row(codes.at(k), values.at(k), starts.at(k)));
    }
    return out;
  }
};

// The rows expected in `length` elements: the elements, then the code that an
// empty last subfield leaves (if any), then untouched elements.
std::vector<std::string> expected_rows(const std::vector<Element>& elements,
                                       const std::string& trailing_code,
                                       std::size_t length) {
  std::vector<std::string> out;
  for (const Element& e : elements) out.push_back(row(e));
  // For an empty last subfield only the code is stored. The value keeps the preset and the start
  // stays NIL, so this row differs both from a real element and from kUntouched.
  if (!trailing_code.empty()) {
    out.push_back(
        row(Value::string(trailing_code), Value::string(kPreset), Value()));
  }
  // The first resize can only lengthen the list, filling it with untouched rows. The second cuts
  // it to the array length, so expected elements that would not fit are dropped. Four elements and
  // a trailing code in 6 elements give those five rows and one untouched row.
  out.resize(std::max(out.size(), length), kUntouched);
  out.resize(length);
  return out;
}

// The members are public because check_cases, a free function, calls them on the fixture it is
// given.
class UnpackTest : public HostTest {
 public:
  int count(const std::string& record) {
    const Value n = call("KV3_CFSF", {Value::string(record)});
    EXPECT_TRUE(n.is_numeric());
    return static_cast<int>(n.number_value());
  }

  // KV3_DSMARC into arrays of `length` elements holding the presets.
  Outcome unpack_into(const std::string& record, std::size_t length) {
    Outcome out;
    // The presets are strings no field code can equal, being one character long where a code has
    // four. The starts get no preset, so a stored false would show as well as a stored true.
    out.values = Value::array(length, Value::string(kPreset));
    out.codes = Value::array(length, Value::string(kPreset));
    out.starts = Value::array(length);
    out.result = call("KV3_DSMARC", {Value::string(record), out.values,
                                     out.codes, out.starts});
    return out;
  }
};

TEST(ParseDigitsTest, SignedCharacterCodesNarrowedTo16Bits) {
  struct Case {
    std::string text;
    std::int16_t value;
  };
  // The values follow from value = value * 10 + (code - 48), with the code signed and the result
  // cut to 16 bits. Three spaces give -16, then -176, then -1776. Five 0x80 characters give -176 *
  // 11111 = -1955536, which is 10544 after adding 30 * 65536.
  const Case cases[] = {
      {"00049", 49},     {"32767", 32767},
      {"32768", -32768},  // five digits above 32767: less 65536
      {"65535", -1},     {"99999", -31073},
      {"   ", -1776},                    // three spaces
      {"0a", 49},                        // a letter counts by its code
      {"-", -3},         {"\xff", -49},  // codes from 128 count as -128 to -1
      {"0009\xff", 41},  {"\x80\x80\x80\x80\x80", 10544},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(Value::string(c.text)));
    // Exactly the characters read, in a block of their size.
    const std::vector<char> text(c.text.begin(), c.text.end());
    // The text is in a vector, so no zero byte follows it: parse_digits has to stop by the length
    // it is given. That also covers the empty text, which must give 0.
    EXPECT_EQ(records::parse_digits(text.data(), static_cast<int>(text.size())),
              c.value);
  }
}

// --- Records for the tests -----------------------------------------------

// A record of a leader with the base address `base` (five characters), the
// directory entries as written, the directory terminator, then `data`.
std::string raw(const std::string& base,
                const std::vector<std::string>& entries,
                const std::string& data) {
  // The leader comes to 24 characters: 12 before the base address, 5 for it and 7 after. With 12
  // characters an entry and one terminator, data starts at 37 for one entry, 49 for two and 61 for
  // three, the addresses the tests pass as base when it is to be right.
  std::string record = "00000nam  22" + base + " i 4500";
  for (const std::string& entry : entries) record += entry;
  return record + kFieldEnd + data;
}

// The record with `text` written over it from position `at`.
std::string patched(std::string record, std::size_t at,
                    const std::string& text) {
  // Replaces as many characters as it writes, so positions after the patch do not move, provided
  // the patch ends inside the record.
  record.replace(at, text.size(), text);
  return record;
}

std::string with_base(const std::string& record, int base) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05d", base);
  return patched(record, marc::kBaseAddressAt, digits);
}

// The record with its directory in the swapped layout: tag, start, length.
std::string swapped(std::string record) {
  using marc::kStandardEntry, marc::kSwappedEntry;
  // Steps by whole entries until one starts with the terminator, so the record must have a
  // complete directory. Records that are cut short are swapped first and cut afterwards.
  for (std::size_t p = marc::kDirectoryStart; record[p] != kFieldEnd;
       p += marc::kEntrySize) {
    // The copy is needed because the two fields overlap in the two layouts: the first replace
    // overwrites characters the second still has to read. For 001 the entry 001 0005 00000 becomes
    // 001 00000 0005.
    const std::string entry = record.substr(p, marc::kEntrySize);
    record.replace(p + kSwappedEntry.length_at, marc::kLengthDigits, entry,
                   kStandardEntry.length_at, marc::kLengthDigits);
    record.replace(p + kSwappedEntry.start_at, marc::kStartDigits, entry,
                   kStandardEntry.start_at, marc::kStartDigits);
  }
  return record;
}

// Forty different characters, so a value shifted by even one position compares unequal. With its
// terminator it makes a field length of 41.
const std::string kForty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

// 001 of four characters; 245 with indicators 1 and 0, subfields a (five
// characters), b (empty) and c (one character).
const std::string kRecord = iso2709(
    {{"001", "abcd"},
     {"245", data_field("10", {{'a', "Title"}, {'b', ""}, {'c', "x"}})}});

// Five elements, though KV3_CFSF answers 6: one for 001, two indicators and three 0x1F, with the
// empty b counted but not kept. In kRecord the entry for 001 has its length at 27, and the entry
// for 245 has its length at 39 and its start at 43. The directory ends at 48 and data starts at
// 49. The patches and cuts below rely on these positions.
const std::vector<Element> kRecordElements = {
    {"0017", "abcd", true}, {"2458", "1", true}, {"2459", "0"},
    {"245a", "Title"},      {"245c", "x"},
};

// The count and the elements are given separately because they need not agree: an empty subfield
// is counted without becoming an element, and an odd tag may need more elements than counted.
struct Case {
  const char* name;
  std::string record;
  int count;  // KV3_CFSF's answer
  std::vector<Element> elements;
  std::string trailing_code = "";  // codes element m + 1 of an empty subfield
  int extra = 0;                   // arrays this much longer than the count
};

void check_cases(UnpackTest& test, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = test.count(c.record);
    EXPECT_EQ(n, c.count);
    // Uses the expected count and not n, so that a wrong answer from KV3_CFSF does not also change
    // the arrays and with them the result of the second check.
    const std::size_t length =
        static_cast<std::size_t>(std::max(0, c.count + c.extra));
    const Outcome out = test.unpack_into(c.record, length);
    EXPECT_EQ(show(out.result), ".T.");
    // Compares the whole length of the arrays, so an element written after the expected ones fails
    // the case too.
    EXPECT_EQ(out.rows(), expected_rows(c.elements, c.trailing_code, length));
  }
}

// The counts follow one rule: one for a tag starting with 00, two for another tag, and one for
// each 0x1F after the directory, wherever it stands. Unpacking sorts tags differently. By the
// arithmetic of ParseDigitsTest 00A is 17 and three spaces are -1776, on either side of the 010
// where data fields begin, so 00A is unpacked as a data field and needs three elements for a count
// of two.
TEST_F(UnpackTest, RecordsInsideTheRecordForm) {
  const std::string eight_45 = "ABCD" + kForty;  // field length 45
  // Four characters, 37 more and the terminator make 42, the shortest 008 tried here that loses
  // its first four characters. At 41 the field is still taken whole.
  const std::string eight_42 = "ABCD" + kForty.substr(0, 37);
  const std::string two_fields =  // directory order differs from data order
      raw("00049", {"245000700005", "001000500000"},
          "abcd"s + kFieldEnd + "10" + kSubfieldMark + "aX" + kFieldEnd);
  // A control field is cut by its directory length less one for the terminator: 0007 on 001 takes
  // six characters, abcd, the 0x1E and the 1 of the next field. A data field runs to its 0x1E
  // whatever its directory length says, so 0000 and 0001 change nothing. Its first two characters
  // are the indicators even when they are 0x1E or 0x1F, and text between them and the first 0x1F
  // is dropped.
  const std::vector<Case> cases = {
      {"control field and data field with an empty subfield", kRecord, 6,
       kRecordElements},
      {"an empty last subfield leaves its code in element m + 1",
       iso2709({{"001", "abcd"},
                {"245", data_field("10", {{'a', "Title"}, {'b', ""}})}}),
       5,
       {{"0017", "abcd", true},
        {"2458", "1", true},
        {"2459", "0"},
        {"245a", "Title"}},
       "245b"},
      {"an even base address is taken one less", with_base(kRecord, 50), 6,
       kRecordElements},
      {"the swapped directory layout", swapped(kRecord), 6, kRecordElements},
      {"swapped with an even base address", swapped(with_base(kRecord, 50)), 6,
       kRecordElements},
      {"008 of field length 45 skips its first four characters",
       iso2709({{"008", eight_45}}),
       1,
       {{"0087", kForty, true}}},
      {"008 of field length 41 is taken whole",
       iso2709({{"008", kForty}}),
       1,
       {{"0087", kForty, true}}},
      {"008 of field length 42: 37 characters from its fifth",
       iso2709({{"008", eight_42}}),
       1,
       {{"0087", kForty.substr(0, 37), true}}},
      {"007 of field length 45 is taken whole",
       iso2709({{"007", eight_45}}),
       1,
       {{"0077", eight_45, true}}},
      {"control field of field length 1 gives an empty value",
       iso2709({{"001", ""}}),
       1,
       {{"0017", "", true}}},
      {"a control field is cut by its directory length",
       patched(kRecord, 27, "0007"),
       6,
       {{"0017", "abcd"s + kFieldEnd + "1", true},
        {"2458", "1", true},
        {"2459", "0"},
        {"245a", "Title"},
        {"245c", "x"}}},
      {"a data field's directory length 0 changes nothing",
       patched(kRecord, 39, "0000"), 6, kRecordElements},
      {"a data field's directory length 1 changes nothing",
       patched(kRecord, 39, "0001"), 6, kRecordElements},
      {"a standard first entry of length 0000 reads as swapped",
       patched(iso2709({{"001", "abcd"}}), 27, "000000005"),
       1,
       {{"0017", "abcd", true}}},
      {"a control field holding 0x1F: one element, counted one more",
       iso2709({{"001", "ab"s + kSubfieldMark + "cd"}}),
       2,
       {{"0017", "ab"s + kSubfieldMark + "cd", true}}},
      {"characters between the indicators and the first 0x1F",
       iso2709({{"245", "10xyz"s + kSubfieldMark + "aT"}}),
       3,
       {{"2458", "1", true}, {"2459", "0"}, {"245a", "T"}}},
      {"two 0x1F in a row: a subfield coded 0x1F, both counted",
       iso2709({{"245", "10"s + kSubfieldMark + kSubfieldMark + "ab"}}),
       4,
       {{"2458", "1", true}, {"2459", "0"}, {"245"s + kSubfieldMark, "ab"}}},
      {"a data field with no 0x1F",
       iso2709({{"245", "10abc"}}),
       2,
       {{"2458", "1", true}, {"2459", "0"}}},
      {"indicators are whatever they are, 0x1E and 0x1F included",
       iso2709(
           {{"245", ""s + kFieldEnd + kSubfieldMark + kSubfieldMark + "aX"}}),
       4,
       {{"2458", ""s + kFieldEnd, true},
        {"2459", ""s + kSubfieldMark},
        {"245a", "X"}}},
      {"a subfield coded 8 gets a code like an indicator's",
       iso2709({{"245", "10"s + kSubfieldMark + "8x" + kSubfieldMark + "7y"}}),
       4,
       {{"2458", "1", true}, {"2459", "0"}, {"2458", "x"}, {"2457", "y"}}},
      {"an empty directory: nothing written, its 0x1F counted",
       raw("00025", {},
           "a longer text"s + kSubfieldMark + "a" + kSubfieldMark + "b" +
               kFieldEnd),
       2,
       {}},
      {"fields in directory order",
       two_fields,
       4,
       {{"2458", "1", true},
        {"2459", "0"},
        {"245a", "X"},
        {"0017", "abcd", true}}},
      {"tag 009 is a control field, 010 a data field",
       iso2709({{"009", "abc"}, {"010", "10"s + kSubfieldMark + "ax"}}),
       4,
       {{"0097", "abc", true},
        {"0108", "1", true},
        {"0109", "0"},
        {"010a", "x"}}},
      {"tag 00A: counted as one element, unpacked as a data field",
       iso2709({{"00A", "10"s + kSubfieldMark + "aX"}}),
       2,
       {{"00A8", "1", true}, {"00A9", "0"}, {"00Aa", "X"}},
       "",
       1},
      {"tag of three spaces: counted as two, unpacked as a control field",
       iso2709({{"   ", "abc"}}),
       2,
       {{"   7", "abc", true}}},
      {"a zero byte in a value: the 0x1F after it still counts",
       iso2709(
           {{"245", "10"s + kSubfieldMark + "ax\0y"s + kSubfieldMark + "bz"}}),
       4,
       {{"2458", "1", true}, {"2459", "0"}, {"245a", "x\0y"s}, {"245b", "z"}}},
      {"a value may hold any character",
       iso2709({{"245", "10"s + kSubfieldMark + "a\x8e\xa1\xa7\xae\xe0\x7f"}}),
       3,
       {{"2458", "1", true},
        {"2459", "0"},
        {"245a", "\x8e\xa1\xa7\xae\xe0\x7f"}}},
  };
  check_cases(*this, cases);
}

// Long runs of subfield marks, back to back or with codes between, at every
// offset from the directory's end and with some tail after the last whole
// group of eight bytes, are all counted.
TEST_F(UnpackTest, CountsLongRunsOfSubfieldMarks) {
  // 255 is the largest count a byte can hold, so a tally kept per byte over groups of eight is
  // full at 2040 marks and would wrap just after. The runs of 7, 8 and 9 stand around a single
  // group.
  constexpr std::size_t kRuns[] = {0, 1, 7, 8, 9, 255 * 8, 255 * 8 + 1, 5000};
  for (std::size_t marks : kRuns) {
    // Eight leads move the run through each offset within a group of eight bytes.
    for (std::size_t lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(std::to_string(marks) + " marks after " +
                   std::to_string(lead) + " characters");
      std::string body = "10" + std::string(lead, 'x');
      for (std::size_t i = 0; i < marks; ++i) {
        body += kSubfieldMark;
        // Odd leads put a letter after two marks in three. Even leads leave the marks back to
        // back.
        if (lead % 2 == 1 && i % 3 != 0) body += 'a';  // else marks only
      }
      // Two indicators and one for each mark, whether or not a subfield follows it: 5000 marks
      // count as 5002.
      EXPECT_EQ(count(iso2709({{"245", body}})), static_cast<int>(2 + marks));
    }
  }
}

TEST_F(UnpackTest, PositionsAreSixteenBitOffsets) {
  const std::string field = "10"s + kSubfieldMark + "aX" + kFieldEnd;
  const std::vector<Element> elements = {
      {"2458", "1", true}, {"2459", "0"}, {"245a", "X"}};
  // With one entry the text after the directory starts at 37, so the filler is the base less 37
  // characters. Positions are added modulo 65536: 37 + 65535 gives 36, the directory's own
  // terminator, which becomes indicator 1 of that case. In the same way 65535 + 38 gives 37. The
  // base 32768 is even and so is read as 32767, hence the shorter filler.
  const std::vector<Case> cases = {
      {"base address 32769",
       raw("32769", {"245000600000"}, std::string(32769 - 37, '.') + field), 3,
       elements},
      {"base address 32768 is taken as 32767",
       raw("32768", {"245000600000"}, std::string(32767 - 37, '.') + field), 3,
       elements},
      {"start 40000",
       raw("00037", {"245000640000"}, std::string(40000, '.') + field), 3,
       elements},
      {"start 65535 from base 37 wraps to position 36",
       raw("00037", {"245000665535"}, "0"s + kSubfieldMark + "aX" + kFieldEnd),
       3,
       {{"2458", ""s + kFieldEnd, true}, {"2459", "0"}, {"245a", "X"}}},
      {"base address 65535 with start 38 wraps to position 37",
       raw("65535", {"245000600038"}, field), 3, elements},
      {"a base address of 0000a is 49", patched(kRecord, 12, "0000a"), 6,
       kRecordElements},
      {"a base address of 0009 and 0xFF is 41",
       raw("0009\xff", {"245000600000"}, "...." + field), 3, elements},
      {"a control field at start 50000",
       raw("00037", {"001000550000"},
           std::string(50000, '.') + "abcd" + kFieldEnd),
       1,
       {{"0017", "abcd", true}}},
  };
  check_cases(*this, cases);
}

// --- Outside the record form: every read stays inside the string ----------

TEST_F(UnpackTest, FieldsAndSubfieldsRunningPastTheEnd) {
  // kRecord ends in 0x1F, c, x and two terminators, so these cuts keep or drop the c. An empty
  // subfield leaves its code in the next free element, and a later subfield takes that element
  // over. Cut after the c, element 5 therefore reads 245c without a value. Cut after the 0x1F, it
  // still reads 245b.
  const std::string cut_after_code = kRecord.substr(0, kRecord.find("cx") + 1);
  const std::string cut_after_mark = kRecord.substr(0, kRecord.find("cx"));
  // A field whose data is past the end still gets its elements, with empty values: one for a
  // control field, both indicators for a data field. Lengths go through the same arithmetic as in
  // ParseDigitsTest, so -001 reads as -2999 and gives an empty value. A length that is too large
  // is clipped to the end of the string, which is why 9999 on 001 returns all from position 49.
  const std::vector<Case> cases = {
      {"a data field without terminator at the end of the string",
       kRecord.substr(0, kRecord.size() - 2), 6, kRecordElements},
      {"the string ends in a subfield's code character",
       cut_after_code,
       6,
       {{"0017", "abcd", true},
        {"2458", "1", true},
        {"2459", "0"},
        {"245a", "Title"}},
       "245c"},
      {"the string ends right after a 0x1F",
       cut_after_mark,
       6,
       {{"0017", "abcd", true},
        {"2458", "1", true},
        {"2459", "0"},
        {"245a", "Title"}},
       "245b"},
      {"a 0x1F right before the terminator ends the field",
       iso2709({{"245", "10"s + kSubfieldMark + "aX" + kSubfieldMark},
                {"246", "10"s + kSubfieldMark + "bY"}}),
       7,
       {{"2458", "1", true},
        {"2459", "0"},
        {"245a", "X"},
        {"2468", "1", true},
        {"2469", "0"},
        {"246b", "Y"}}},
      {"a 0x1F right before the terminator after an empty subfield",
       iso2709({{"245", "10"s + kSubfieldMark + "a" + kSubfieldMark},
                {"246", "10"}}),
       6,
       {{"2458", "1", true},
        {"2459", "0"},
        {"2468", "1", true},
        {"2469", "0"}}},
      {"a field that starts past the end",
       patched(kRecord, 43, "09999"),
       6,
       {{"0017", "abcd", true}, {"2458", "", true}, {"2459", ""}}},
      {"a field whose second indicator is past the end",
       raw("00037", {"245000600000"}, "1"),
       2,
       {{"2458", "1", true}, {"2459", ""}}},
      {"start 99999",
       patched(kRecord, 43, "99999"),
       6,
       {{"0017", "abcd", true}, {"2458", "", true}, {"2459", ""}}},
      {"a control field length running past the end is clipped",
       patched(kRecord, 27, "9999"),
       6,
       {{"0017", kRecord.substr(49), true},
        {"2458", "1", true},
        {"2459", "0"},
        {"245a", "Title"},
        {"245c", "x"}}},
      {"an 008 whose fifth character is past the end",
       raw("00037", {"008005000000"}, "ab"),
       1,
       {{"0087", "", true}}},
      {"an 008 clipped after its fifth character",
       raw("00037", {"008005000000"}, "abcdefg"),
       1,
       {{"0087", "efg", true}}},
      {"a control field of length 0 gives an empty value",
       patched(iso2709({{"001", "abcd"}}), 27, "0000"),
       1,
       {{"0017", "", true}}},
      {"a negative control field length gives an empty value",
       patched(iso2709({{"001", "abcd"}}), 27, "-001"),
       1,
       {{"0017", "", true}}},
      {"the directory cut inside its second entry",
       kRecord.substr(0, 40),
       1,
       {{"0017", "", true}}},
      {"the string ends inside the leader", "00000nam  2200", 0, {}, "", 2},
      {"the string ends after the leader", kRecord.substr(0, 24), 0, {}, "", 2},
      {"the directory without its terminator",
       kRecord.substr(0, 48),
       3,
       {{"0017", "", true}, {"2458", "", true}, {"2459", ""}}},
  };
  check_cases(*this, cases);
}

// Every value stored is a run of the record's own characters, and nothing is
// written past `limit`.
void expect_sound(const std::string& record, const Outcome& out,
                  std::size_t limit) {
  EXPECT_EQ(show(out.result), ".T.");
  for (std::size_t k = 1; k <= out.codes.length(); ++k) {
    const Value& code = out.codes.at(k);
    const Value& value = out.values.at(k);
    // An element counts as touched if any one of its three parts changed, so a lone code, as an
    // empty last subfield leaves it, is noticed as well.
    const bool touched = code.text() != kPreset || value.text() != kPreset ||
                         !out.starts.at(k).is_nil();
    if (k > limit) {
      EXPECT_FALSE(touched) << "element " << k << " written past " << limit;
      continue;
    }
    // A stored code is a tag of three characters and one more for the subfield, indicator or
    // control field. The preset is shorter, so it has to be left out of this check.
    if (code.text() != kPreset) {
      EXPECT_EQ(code.text().size(), 4u) << k;
    }
    if (value.text() != kPreset) {
      // An empty value passes, since find gives 0 for an empty string. The check shows that a
      // value's characters occur in the record, not that they come from the right field.
      EXPECT_NE(record.find(value.text()), std::string::npos)
          << "element " << k << " holds characters not in the record";
    }
  }
}

TEST_F(UnpackTest, RecordsCutAtEveryLength) {
  // Holds the forms that are read differently: a plain control field, an 008 that loses four
  // characters, an empty subfield in the middle and an empty one at the end.
  const std::string full = iso2709(
      {{"001", "id-1"},
       {"008", "ABCD" + kForty},
       {"100", data_field("1 ", {{'a', "\x88\xa2\xa0\xad\xae\xa2"}})},
       {"245", data_field("10", {{'a', "Title"}, {'b', ""}, {'c', "x"}})},
       {"650", data_field(" 0", {{'a', "Subject"}, {'x', ""}})}});
  for (const std::string& record : {full, swapped(full)}) {
    // Runs from the empty string up to and including the whole record, so the cut falls once in
    // each place of the leader, the directory and the data.
    for (std::size_t length = 0; length <= record.size(); ++length) {
      SCOPED_TRACE(length);
      const std::string cut = record.substr(0, length);
      const int n = count(cut);
      // Has to stop the test, because a negative count would turn into a huge array length in the
      // cast below.
      ASSERT_GE(n, 0);
      const std::size_t limit = static_cast<std::size_t>(n);
      // The two elements beyond the count stay preset, so a write just past the counted ones is
      // seen.
      expect_sound(cut, unpack_into(cut, limit + 2), limit);
    }
  }
}

TEST_F(UnpackTest, MalformedLeadersAndDirectories) {
  const std::string field =
      "10"s + kSubfieldMark + "aX" + kSubfieldMark + kFieldEnd;
  // The record with one entry given three times shows why the count may be too small. It counts
  // two for each entry and two 0x1F, 8 in all, while unpacking reads the same field three times
  // and stores 9 elements.
  const std::string cases[] = {
      raw("\xff\xff\xff\xff\xff", {"245000600000"}, field),
      raw("abcde", {"245000600000"}, field),
      raw("-9999", {"245000600000"}, field),
      raw("00000", {"245000600000"}, field),
      raw("00037", {"245\xff\xff\xff\xff\x80\x80\x80\x80\x80"}, field),
      raw("00037",
          {"0\x1e"
           "1000600000",
           "245000600000"},
          field),
      raw("00037", {"245000600000", "245000600000", "245000600000"}, field),
      raw("00037", {"001999900000", "008999900000"}, field),
      raw("99999", {"008999999999"}, std::string(100, kSubfieldMark)),
      std::string(300, kFieldEnd),
      std::string(300, kSubfieldMark),
      std::string(300, '\0'),
      std::string(24, '0') + std::string(276, kSubfieldMark),
      std::string(24, '9') + std::string(120, '9') + kFieldEnd,
  };
  for (const std::string& record : cases) {
    SCOPED_TRACE(show(Value::string(record.substr(0, 48))));
    const int n = count(record);
    ASSERT_GE(n, 0);
    // Tags that are not three digits and repeated entries may need more
    // elements than counted: give room and check only what is stored.
    const std::size_t length = static_cast<std::size_t>(n) + 16;
    // Here the limit is the array length, so expect_sound checks what was stored and not how far
    // the writing went.
    expect_sound(record, unpack_into(record, length), length);
  }
}

TEST_F(UnpackTest, NoElementIsWrittenPastIndex32767) {
  std::string many;
  for (int i = 0; i < 40000; ++i) many += kSubfieldMark + "ax"s;
  // One data field of 40002 elements.
  const std::string one_field =
      raw("00037", {"245999900000"}, "10" + many + kFieldEnd);
  // The full count would be two indicators and 40000 marks, 40002.
  EXPECT_EQ(count(one_field), 32767) << "the count saturates";
  Outcome out = unpack_into(one_field, 40005);
  EXPECT_EQ(show(out.result), ".T.");
  std::vector<std::string> rows = out.rows();
  EXPECT_EQ(rows[0], row({"2458", "1", true}));
  EXPECT_EQ(rows[32766], row({"245a", "x"})) << "element 32767";
  // The number of untouched rows and the place of the first one together show that elements 1 to
  // 32767 are all written and the 7238 after them are not.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), kUntouched), 40005 - 32767);
  EXPECT_EQ(std::find(rows.begin(), rows.end(), kUntouched) - rows.begin(),
            32767);

  // A data field of 32766 elements, then two control fields: the first
  // becomes element 32767, the second is dropped.
  std::string subfields;
  // Two indicators and 32764 subfields make 32766 elements, which leaves one free index below the
  // limit.
  for (int i = 0; i < 32764; ++i) subfields += kSubfieldMark + "ax"s;
  // The two control fields take 10 characters of data, so 245 starts at 10 although its entry
  // comes first. Entry order decides the numbering, which puts the control fields at the limit.
  const std::string then_control = raw(
      "00061", {"245999900010", "001000500000", "003000500005"},
      "abcd"s + kFieldEnd + "efgh" + kFieldEnd + "10" + subfields + kFieldEnd);
  EXPECT_EQ(count(then_control), 32767) << "32768 saturates at 32767";
  out = unpack_into(then_control, 32770);
  rows = out.rows();
  EXPECT_EQ(rows[32765], row({"245a", "x"})) << "element 32766";
  EXPECT_EQ(rows[32766], row({"0017", "abcd", true})) << "element 32767";
  EXPECT_EQ(rows[32767], kUntouched) << "element 32768";
  EXPECT_EQ(rows[32768], kUntouched);
}

// --- Parameters, arrays and memory -----------------------------------------

TEST_F(UnpackTest, WrongParametersGiveTheNeutralResult) {
  const Value record = Value::string(kRecord);
  const Value number = Value::integer(5);
  struct CountCase {
    const char* name;
    std::vector<Arg> args;
    const char* result;
  };
  const CountCase counts[] = {
      {"no parameter", {}, "0"},
      {"two parameters", {record, record}, "0"},
      {"a number", {number}, "0"},
      {"NIL", {Value()}, "0"},
      {"an array", {Value::strings({kRecord})}, "0"},
      {"the record by reference", {by_ref(record)}, "6"},
  };
  for (const CountCase& c : counts) {
    SCOPED_TRACE(c.name);
    // Read just before the call, so that the comparison after it covers this call alone.
    const std::size_t allocations = host.allocator().allocations();
    // The name is in lower case here and in capitals elsewhere. The last case, which expects 6,
    // shows that it reaches the same function.
    const Value n = call("kv3_cfsf", c.args);
    ASSERT_TRUE(n.is_numeric());
    EXPECT_EQ(std::to_string(static_cast<int>(n.number_value())), c.result);
    EXPECT_EQ(host.allocator().allocations(), allocations)
        << "KV3_CFSF takes no memory";
  }

  // The arguments come from a function because each case needs new arrays: with shared ones, a
  // write in one case would show up in the next. The lambdas capture nothing, which lets them
  // convert to this plain function pointer.
  struct UnpackCase {
    const char* name;
    // The arguments, given the three arrays.
    std::vector<Arg> (*args)(const Value& record, const Value& values,
                             const Value& codes, const Value& starts);
  };
  const UnpackCase unpacks[] = {
      {"three parameters",
       [](const Value& r, const Value& v, const Value& c, const Value&) {
         return std::vector<Arg>{r, v, c};
       }},
      {"five parameters",
       [](const Value& r, const Value& v, const Value& c, const Value& s) {
         return std::vector<Arg>{r, v, c, s, s};
       }},
      {"the record as a number",
       [](const Value&, const Value& v, const Value& c, const Value& s) {
         return std::vector<Arg>{Value::integer(5), v, c, s};
       }},
      {"the record as an array",
       [](const Value&, const Value& v, const Value& c, const Value& s) {
         return std::vector<Arg>{v, v, c, s};
       }},
      {"the values as a string",
       [](const Value& r, const Value&, const Value& c, const Value& s) {
         return std::vector<Arg>{r, r, c, s};
       }},
      {"the codes NIL",
       [](const Value& r, const Value& v, const Value&, const Value& s) {
         return std::vector<Arg>{r, v, Value(), s};
       }},
      {"the field starts a logical",
       [](const Value& r, const Value& v, const Value& c, const Value&) {
         return std::vector<Arg>{r, v, c, Value::logical(false)};
       }},
  };
  for (const UnpackCase& c : unpacks) {
    SCOPED_TRACE(c.name);
    Outcome out;
    // Six elements are enough for the whole of kRecord, so a call that wrongly went ahead would
    // have room to write and be caught.
    out.values = Value::array(6, Value::string(kPreset));
    out.codes = Value::array(6, Value::string(kPreset));
    out.starts = Value::array(6);
    const std::size_t allocations = host.allocator().allocations();
    const Value result =
        call("KV3_DSMARC", c.args(record, out.values, out.codes, out.starts));
    EXPECT_EQ(show(result), ".F.");
    EXPECT_EQ(out.rows(), std::vector<std::string>(6, kUntouched));
    EXPECT_EQ(host.allocator().allocations(), allocations)
        << "nothing is allocated";
  }
}

TEST_F(UnpackTest, ArraysPassedByReferenceAreFilled) {
  Outcome out;
  out.values = Value::array(6, Value::string(kPreset));
  out.codes = Value::array(6, Value::string(kPreset));
  out.starts = Value::array(6);
  const Value result =
      call("KV3_DSMARC", {by_ref(Value::string(kRecord)), by_ref(out.values),
                          by_ref(out.codes), by_ref(out.starts)});
  EXPECT_EQ(show(result), ".T.");
  EXPECT_EQ(out.rows(), expected_rows(kRecordElements, "", 6));
}

TEST_F(UnpackTest, ShortArraysKeepWhatFitsAndTheResultIsTrue) {
  struct LengthCase {
    const char* name;
    std::size_t values, codes, starts;
    std::vector<std::string> values_after, codes_after, starts_after;
  };
  // These arrays have no preset, so an element left alone shows as NIL. In the second case each
  // array stops at its own end: the fifth value is stored although codes has two elements and
  // starts has one. The result stays true, so a host cannot tell from it that elements were
  // dropped.
  const LengthCase cases[] = {
      {"one element shorter than needed",
       4,
       4,
       4,
       {"\"abcd\"", "\"1\"", "\"0\"", "\"Title\""},
       {"\"0017\"", "\"2458\"", "\"2459\"", "\"245a\""},
       {".T.", ".T.", "NIL", "NIL"}},
      {"each array by its own length",
       5,
       2,
       1,
       {"\"abcd\"", "\"1\"", "\"0\"", "\"Title\"", "\"x\""},
       {"\"0017\"", "\"2458\""},
       {".T."}},
      {"no elements at all", 0, 0, 0, {}, {}, {}},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Value values = Value::array(c.values);
    const Value codes = Value::array(c.codes);
    const Value starts = Value::array(c.starts);
    const Value result =
        call("KV3_DSMARC", {Value::string(kRecord), values, codes, starts});
    EXPECT_EQ(show(result), ".T.");
    auto shown = [](const Value& array) {
      std::vector<std::string> out;
      for (std::size_t k = 1; k <= array.length(); ++k) {
        out.push_back(show(array.at(k)));
      }
      return out;
    };
    EXPECT_EQ(shown(values), c.values_after);
    EXPECT_EQ(shown(codes), c.codes_after);
    EXPECT_EQ(shown(starts), c.starts_after);
  }
}

TEST_F(UnpackTest, NoMemoryForTheCodeBufferGivesFalseAndWritesNothing) {
  // Must come before the call, since it makes the next allocation fail.
  host.allocator().fail_nth(1);
  const Outcome out = unpack_into(kRecord, 6);
  EXPECT_EQ(show(out.result), ".F.");
  EXPECT_EQ(out.rows(), std::vector<std::string>(6, kUntouched));
  // The failed request is the only one counted, so the function gives up without a second try.
  EXPECT_EQ(host.allocator().allocations(), 1u);
}

TEST_F(UnpackTest, TheFixtureUnpacksAsAHostDoes) {
  const Unpacked u = unpack(kRecord);
  // The count includes the empty subfield b, so the sixth element is spare: 245c is element 5 and
  // value 6 stays NIL.
  EXPECT_EQ(u.count, 6u);
  EXPECT_EQ(show(u.codes.at(5)), "\"245c\"");
  // The fixture's unpack() sets the starts to false beforehand, where unpack_into leaves them NIL,
  // so an element that starts no field reads .F. here.
  EXPECT_EQ(show(u.starts.at(3)), ".F.") << "the caller's preset";
  EXPECT_EQ(show(u.values.at(6)), "NIL");
}

// --- Real records from other MARC software ---------------------------------

TEST_F(UnpackTest, EverySampleRecordUnpacksSoundly) {
  const std::filesystem::path dir = samples_dir();
  if (!std::filesystem::is_directory(dir)) {
    // Without the sample directory the test is skipped, not failed, so a run can finish without
    // having checked these records.
    GTEST_SKIP() << "no sample records at " << dir;
  }
  std::size_t records = 0;
  for (const SampleRecord& sample : sample_records(dir, Prose::read)) {
    SCOPED_TRACE(sample.file + ", record at byte " +
                 std::to_string(sample.offset));
    const std::string& record = sample.bytes;
    ++records;
    const int n = count(record);
    ASSERT_GE(n, 0);
    // Real records may also need more elements than counted, so they get the same 16 spare ones as
    // the malformed records.
    const std::size_t length = static_cast<std::size_t>(n) + 16;
    expect_sound(record, unpack_into(record, length), length);
    // Checked after each record, so that a block left unreleased is reported with the record that
    // caused it.
    ASSERT_EQ(host.allocator().outstanding_blocks(), 0u);
    if (HasFatalFailure()) return;
  }
  // A directory that exists but yields no record must fail, or the test would pass without
  // checking anything.
  EXPECT_GT(records, 0u);
}

}  // namespace
}  // namespace talvik::testing
