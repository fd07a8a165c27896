// KV3_SRMS: the data a record holds, listed in a work list's order, as a
// host calls it after unpacking the record with KV3_DSMARC.
#include <string>
#include <vector>

#include "records/listing_rows.h"
#include "support/host_fixture.h"
#include "talvik/marc.h"

namespace talvik::testing {
namespace {

// Gives the tests three ways to call KV3_SRMS, all ending in the first list(): it puts the four
// input arrays ahead of the four output arrays, and a test then reads the rows back from the
// Output it passed in. The result is the number of rows the listing needs, which can exceed what
// the output arrays hold.
class SrmsTest : public HostTest {
 protected:
  // The arguments stand in KV3_SRMS's parameter order: record codes and values, work-list codes
  // and prompts, then the marks, codes, prompts and values to fill.
  // WrongParametersGiveZeroAndWriteNothing builds the same order by hand, so change both together.
  Value list(const Value& record_codes, const Value& record_values,
             const Arrays& work, Output& out) {
    return call("KV3_SRMS",
                {record_codes, record_values, work.codes, work.texts, out.marks,
                 out.codes, out.prompts, out.values});
  }
  Value list(const Unpacked& record, const Arrays& work, Output& out) {
    return list(record.codes, record.values, work, out);
  }
  // Takes a record written by hand as pairs of code and text, so that a test can set up a missing
  // or a two-character code without an ISO 2709 record around it.
  Value list(const Arrays& record, const Arrays& work, Output& out) {
    return list(record.codes, record.texts, work, out);
  }
};

// Two control fields, a 100, a 245 with subfields the work list lacks and
// two 650 fields, the first with a subfield x that the work list lacks.
std::string example_record() {
  // Unpacks to 18 elements, since a control field gives one and a data field gives its two
  // indicators and its subfields: 1 + 1 for 001 and 005, 3 for 100, 6 for 245, then 4 and 3 for
  // the two 650 fields.
  return iso2709({{"001", "id1"},
                  {"005", "20240101"},
                  {"100", data_field("1 ", {{'a', "Author"}})},
                  {"245", data_field("10", {{'a', "Title"},
                                            {'b', "Sub"},
                                            {'c', "Resp"},
                                            {'h', "Medium"}})},
                  {"650", data_field(" 4", {{'a', "Topic1"}, {'x', "Sub1"}})},
                  {"650", data_field(" 4", {{'a', "Topic2"}})}});
}

// 005 has no entry, so its element 0057 gives no row. 650a stands twice in one tag run: the first
// prompt, p5, goes to both 650 fields and p6 appears nowhere in the rows.
const std::vector<Item> kExampleWork = {{"0017", "p1"}, {"245a", "p2"},
                                        {"245c", "p3"}, {"100a", "p4"},
                                        {"650a", "p5"}, {"650a", "p6"}};

const std::vector<Row> kExampleRows = {
    {'T', "0017", "p1", "id1"},    {'T', "245a", "p2", "Title"},
    {'-', "245c", "p3", "Resp"},   {'T', "100a", "p4", "Author"},
    {'T', "650a", "p5", "Topic1"}, {'T', "650a", "p5", "Topic2"},
    {'T', "245b", "???", "Sub"},   {'-', "245h", "???", "Medium"},
    {'T', "650x", "???", "Sub1"},
};

TEST_F(SrmsTest, WorkedExample) {
  const Unpacked record = unpack(example_record());
  ASSERT_EQ(record.count, 18u);
  Output out(12);
  EXPECT_EQ(list(record, arrays(kExampleWork), out).number_value(), 9);
  EXPECT_EQ(out.rows(), kExampleRows);
}

TEST_F(SrmsTest, ListsRecordsInWorkListOrder) {
  // Each entry is a name, a record, a work list and the rows expected. The two cases on indicators
  // 1 use the same record and differ in one work-list code. With 6508 unlisted, each field's first
  // leftover is marked, so both 650x rows have a T. With 6508 listed, its own rows take the marks
  // and only the first 650x row has a T.
  const RecordCase cases[] = {
      {"an empty work list: every subfield a leftover, no control field",
       iso2709({{"001", "id"},
                {"245", data_field("10", {{'a', "T"}, {'b', "S"}})},
                {"650", data_field("04", {{'a', "Q"}, {'x', "R"}})}}),
       {},
       {{'T', "245a", "???", "T"},
        {'-', "245b", "???", "S"},
        {'T', "650a", "???", "Q"},
        {'-', "650x", "???", "R"}}},
      {"a work-list code whose tag the record lacks writes no row",
       iso2709({{"245", data_field("10", {{'a', "T"}})}}),
       {{"100a", "p1"}, {"245a", "p2"}},
       {{'T', "245a", "p2", "T"}}},
      {"a tag with two tag runs lists its elements in each",
       iso2709({{"100", data_field("1 ", {{'a', "A"}})},
                {"245", data_field("10", {{'a', "T"}})}}),
       {{"100a", "p1"}, {"245a", "p2"}, {"100a", "p3"}},
       {{'T', "100a", "p1", "A"},
        {'T', "245a", "p2", "T"},
        {'T', "100a", "p3", "A"}}},
      {"two equal codes in one run: the first one's prompt",
       iso2709({{"650", data_field(" 4", {{'a', "X"}, {'a', "Y"}})}}),
       {{"650a", "p1"}, {"650a", "p2"}},
       {{'T', "650a", "p1", "X"}, {'-', "650a", "p1", "Y"}}},
      {"every listed control field is marked",
       iso2709({{"001", "A"}, {"001", "B"}}),
       {{"0017", "p1"}},
       {{'T', "0017", "p1", "A"}, {'T', "0017", "p1", "B"}}},
      {"a tag with one leading '0' marks only the field's first row",
       iso2709({{"020", data_field("  ", {{'a', "X"}, {'a', "Y"}})}}),
       {{"020a", "p1"}},
       {{'T', "020a", "p1", "X"}, {'-', "020a", "p1", "Y"}}},
      {"a repeated field: its occurrences in record order, each marked",
       iso2709({{"700", data_field("1 ", {{'a', "A"}, {'e', "E1"}})},
                {"700", data_field("1 ", {{'a', "B"}})}}),
       {{"700a", "p1"}, {"700e", "p2"}},
       {{'T', "700a", "p1", "A"},
        {'-', "700e", "p2", "E1"},
        {'T', "700a", "p1", "B"}}},
      {"listed indicators 1: the later field's leftovers continue the group",
       iso2709({{"650", data_field("04", {{'a', "X"}, {'x', "Y"}})},
                {"650", data_field("04", {{'a', "Z"}, {'x', "W"}})}}),
       {{"6508", "p1"}, {"650a", "p2"}},
       {{'T', "6508", "p1", "0"},
        {'-', "650a", "p2", "X"},
        {'T', "6508", "p1", "0"},
        {'-', "650a", "p2", "Z"},
        {'T', "650x", "???", "Y"},
        {'-', "650x", "???", "W"}}},
      {"unlisted indicators 1: each field's leftovers start a marked group",
       iso2709({{"650", data_field("04", {{'a', "X"}, {'x', "Y"}})},
                {"650", data_field("04", {{'a', "Z"}, {'x', "W"}})}}),
       {{"650a", "p1"}},
       {{'T', "650a", "p1", "X"},
        {'T', "650a", "p1", "Z"},
        {'T', "650x", "???", "Y"},
        {'T', "650x", "???", "W"}}},
      {"an empty last subfield is a leftover whose value holds no string",
       iso2709({{"245", data_field("10", {{'a', "T"}, {'b', ""}})}}),
       {{"245a", "p1"}},
       {{'T', "245a", "p1", "T"}, {'T', "245b", "???", ""}}},
      // The 0x1F inside the control field leaves the codes array one
      // element longer than filled: that element holds no string.
      {"a work-list code with no string matches no unset element",
       iso2709({{"001", std::string{'a', marc::kSubfieldMark, 'b'}},
                {"245", data_field("10", {{'a', "T"}})}}),
       {{nullptr, "p0"}, {"245a", "p1"}},
       {{'T', "245a", "p1", "T"}}},
      {"a work-list code with no string ends a tag run",
       iso2709({{"100", data_field("1 ", {{'a', "A"}})}}),
       {{"100a", "p1"}, {nullptr, "p2"}, {"100a", "p3"}},
       {{'T', "100a", "p1", "A"}, {'T', "100a", "p3", "A"}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Unpacked record = unpack(c.record);
    // Sixteen elements are more than the six rows of the longest case, so a surplus row would be
    // stored as well as counted.
    Output out(16);
    expect_listed(list(record, arrays(c.work), out), out, c.rows);
  }
}

TEST_F(SrmsTest, ListsHandMadeArrays) {
  const ArrayCase cases[] = {
      {"an empty record lists nothing", {}, {{"245a", "p1"}}, {}},
      {"a leading tag run of three spaces is passed over",
       {{"   a", "S"}, {"2458", "1"}, {"245a", "T"}},
       {{"   a", "p1"}, {"245a", "p2"}},
       {{'T', "245a", "p2", "T"}, {'T', "   a", "???", "S"}}},
      {"a record code with no string changes no leftover mark",
       {{"2458", "1"}, {"245b", "B"}, {nullptr, "x"}, {"245c", "C"}},
       {},
       {{'T', "245b", "???", "B"}, {'-', "245c", "???", "C"}}},
      {"a code with no string matches neither an empty nor a short code",
       {{"", "e"}, {"70", "s"}},
       {{nullptr, "p1"}},
       {{'T', "", "???", "e"}, {'T', "70", "???", "s"}}},
      {"an empty work-list code matches no element that holds no string",
       {{nullptr, "v"}, {"245a", "T"}},
       {{"", "p1"}, {"245a", "p2"}},
       {{'T', "245a", "p2", "T"}}},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Output out(8);
    expect_listed(list(arrays(c.record), arrays(c.work), out), out, c.rows);
  }
}

TEST_F(SrmsTest, StoresOnlyTrueMarks) {
  const Unpacked record = unpack(example_record());
  Output out(12);
  // A text preset tells an element left alone from one set to false. Old contents survive in
  // unmarked rows, so a host that reuses its marks array has to clear it before the call.
  for (std::size_t r = 1; r <= 12; ++r) out.marks.at(r) = Value::string("x");
  EXPECT_EQ(list(record, arrays(kExampleWork), out).number_value(), 9);
  for (std::size_t r = 1; r <= 9; ++r) {
    SCOPED_TRACE(r);
    const Value& mark = out.marks.at(r);
    // Output arrays count from 1 and kExampleRows from 0, hence r - 1. Rows 3 and 8 (245c and
    // 245h) are the unmarked ones and must still hold the preset.
    if (kExampleRows[r - 1].mark == 'T') {
      EXPECT_TRUE(mark.is_logical() && mark.truth());
    } else {
      EXPECT_EQ(mark.text(), "x");
    }
  }
}

TEST_F(SrmsTest, CountsRowsThatDoNotFitTheOutputArrays) {
  const Unpacked record = unpack(example_record());
  Output out(5);
  // The result counts the rows needed, not the rows stored: 9 against 5 elements. A host can
  // compare the two to learn that its arrays were too short.
  EXPECT_EQ(list(record, arrays(kExampleWork), out).number_value(), 9);
  EXPECT_EQ(out.rows(),
            std::vector<Row>(kExampleRows.begin(), kExampleRows.begin() + 5));
}

TEST_F(SrmsTest, WrongParametersGiveZeroAndWriteNothing) {
  const Unpacked record = unpack(example_record());
  const Arrays work = arrays(kExampleWork);
  // Shapes 0 and 1 change the number of parameters. Shapes 2 to 9 replace args[0] to args[7] in
  // turn: shape 2 spoils the record codes, shape 9 the output values. Each round gets a new
  // Output, so a stray write shows under the shape that caused it.
  for (std::size_t shape = 0; shape <= 9; ++shape) {
    SCOPED_TRACE(shape);
    Output out(12);
    std::vector<Arg> args = {record.codes, record.values, work.codes,
                             work.texts,   out.marks,     out.codes,
                             out.prompts,  out.values};
    if (shape == 0) args.pop_back();                      // seven parameters
    if (shape == 1) args.push_back(Value::array(1));      // nine
    if (shape >= 2) args[shape - 2] = Value::integer(1);  // one not an array
    expect_nothing_listed(call("KV3_SRMS", std::move(args)), out);
  }
}

TEST_F(SrmsTest, AcceptsArraysPassedByReference) {
  const Unpacked record = unpack(example_record());
  const Arrays work = arrays(kExampleWork);
  Output out(12);
  EXPECT_EQ(call("KV3_SRMS",
                 {by_ref(record.codes), by_ref(record.values),
                  by_ref(work.codes), by_ref(work.texts), by_ref(out.marks),
                  by_ref(out.codes), by_ref(out.prompts), by_ref(out.values)})
                .number_value(),
            9);
  EXPECT_EQ(out.rows(), kExampleRows);
}

TEST_F(SrmsTest, NoMemoryForAWorkingBufferGivesZeroAndWritesNothing) {
  const Unpacked record = unpack(example_record());
  const Arrays work = arrays(kExampleWork);
  // The lambda runs the worked example into whatever Output the helper hands it. It captures
  // record and work by reference, so both must outlive the helper's call. The 9 and kExampleRows
  // are that example's usual result.
  expect_failed_allocations_list_nothing(
      host.allocator(), 12,
      [&](Output& out) { return list(record, work, out); }, 9, kExampleRows);
}

// Codes arrays of any length are copied whole; lengths of 32768 and more
// read as negative counts and so as no elements.
TEST_F(SrmsTest, WorkingStateHoldsCodesArraysOfAnyLength) {
  {
    // The one match sits in the last element of both arrays, so a copy or a scan that stops early
    // would give 0 rows. At four characters a code, the arrays hold 32768 and 65536 characters of
    // codes, both too many for a signed 16-bit size.
    SCOPED_TRACE("8192 record elements and 16384 work-list elements");
    std::vector<Item> record(8191, Item{"0057", "d"});
    record.push_back({"245a", "T"});
    std::vector<Item> work(16383, Item{"100a", "p"});
    work.push_back({"245a", "q"});
    Output out(2);
    EXPECT_EQ(list(arrays(record), arrays(work), out).number_value(), 1);
    EXPECT_EQ(out.rows(), (std::vector<Row>{{'T', "245a", "q", "T"}}));
  }
  {
    SCOPED_TRACE("32768 record elements read as none");
    std::vector<Item> record(32768, Item{"245a", "T"});
    Output out(2);
    EXPECT_EQ(list(arrays(record), arrays({{"245a", "p"}}), out).number_value(),
              0);
    EXPECT_EQ(out.rows(), std::vector<Row>{});
  }
  {
    SCOPED_TRACE("32768 work-list elements read as none");
    std::vector<Item> work(32768, Item{"245a", "p"});
    Output out(2);
    EXPECT_EQ(list(arrays({{"245a", "T"}}), arrays(work), out).number_value(),
              1);
    EXPECT_EQ(out.rows(), (std::vector<Row>{{'T', "245a", "???", "T"}}));
  }
}

// Row numbers do not wrap: rows past 32767 go to the elements they name,
// and the result stays at the largest count it can carry.
TEST_F(SrmsTest, RowsPastTheLargestCountKeepTheirPlaces) {
  // 110 tag runs of 100a, each listing all 300 record elements.
  std::vector<Item> work;
  // The work items keep pointers from c_str(), so the prompts are all stored before the first
  // pointer is taken: a later push_back could move the strings and leave the pointers dangling.
  // For the same reason this vector must not change while work is in use.
  std::vector<std::string> prompts;
  for (int k = 1; k <= 220; ++k) prompts.push_back("p" + std::to_string(k));
  for (int k = 1; k <= 220; ++k) {
    // Odd k give 100a and even k give 245a, which the record lacks. The 245a entries write no row
    // but separate the 100a entries, so each of those is a tag run of its own.
    work.push_back({k % 2 == 1 ? "100a" : "245a",
                    prompts[static_cast<std::size_t>(k - 1)].c_str()});
  }
  const std::vector<Item> record(300, Item{"100a", "A"});
  Output out(33000);
  // 110 runs of 300 rows make 33000, and the result stops at 32767.
  EXPECT_EQ(list(arrays(record), arrays(work), out).number_value(), 32767);
  EXPECT_EQ(out.row(1), (Row{'T', "100a", "p1", "A"}));
  EXPECT_EQ(out.row(300), (Row{'-', "100a", "p1", "A"}));
  // The 109 runs before take 32700 rows, so the last run starts at row 32701, with the prompt of k
  // = 219.
  EXPECT_EQ(out.row(32701), (Row{'T', "100a", "p219", "A"}));
  EXPECT_EQ(out.row(33000), (Row{'-', "100a", "p219", "A"}));
}

}  // namespace
}  // namespace talvik::testing
