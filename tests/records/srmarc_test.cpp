// KV3_SRMARC: a record listed against a work list, as a host calls it after
// unpacking the record with KV3_DSMARC.
#include <string>
#include <vector>

#include "records/listing_rows.h"
#include "support/host_fixture.h"

namespace talvik::testing {
namespace {

std::string prompt(const std::string& code) { return "??? " + code + ": "; }

// The three forms of `list` differ in where the record arrays come from: single values, an
// unpacked record or hand-made items. The last two end in the first, which alone holds the
// parameter order of KV3_SRMARC, with the record's and the work list's starts at the end.
class SrmarcTest : public HostTest {
 protected:
  Value list(const Value& record_codes, const Value& record_values,
             const Value& record_starts, const Arrays& work, Output& out) {
    return call("KV3_SRMARC", {record_codes, record_values, work.codes,
                               work.texts, out.marks, out.codes, out.prompts,
                               out.values, record_starts, work.starts});
  }
  Value list(const Unpacked& record, const Arrays& work, Output& out) {
    return list(record.codes, record.values, record.starts, work, out);
  }
  Value list(const Arrays& record, const Arrays& work, Output& out) {
    return list(record.codes, record.texts, record.starts, work, out);
  }
};

// The record and the work list of the worked example: a control field, two
// 700 fields (the first with a subfield x that the work list lacks) and a
// 650 field that the work list lacks.
std::string example_record() {
  return iso2709({{"001", "123"},
                  {"700", data_field("10", {{'a', "X"}, {'x', "Y"}})},
                  {"700", data_field("10", {{'a', "Z"}})},
                  {"650", data_field("04", {{'a', "Q"}, {'2', "W"}})}});
}

// Two groups: row 1 by itself, and rows 2 to 5, since an item without a third value is no field
// start.
const std::vector<Item> kExampleWork = {{"0017", "p1", true},
                                        {"7008", "p2", true},
                                        {"7009", "p3"},
                                        {"700a", "p4"},
                                        {"700e", "p5"}};

// The 7008 group runs twice, once for each 700 field. 700e matches nothing and is valued one space
// in both passes. 700x is listed after the first pass as a leftover. 650a comes from the final
// pass, marked because the 650 indicators stand before it, while 6502 gets no row, as '2' lies
// below 'a'.
const std::vector<Row> kExampleRows = {
    {'T', "0017", "p1", "123"},       {'T', "7008", "p2", "1"},
    {'F', "7009", "p3", "0"},         {'F', "700a", "p4", "X"},
    {'F', "700e", "p5", " "},         {'F', "700x", "??? 700x: ", "Y"},
    {'T', "7008", "p2", "1"},         {'F', "7009", "p3", "0"},
    {'F', "700a", "p4", "Z"},         {'F', "700e", "p5", " "},
    {'T', "650a", "??? 650a: ", "Q"},
};

TEST_F(SrmarcTest, WorkedExample) {
  const Unpacked record = unpack(example_record());
  // One element for the control field, then two indicators plus the subfields of each data field:
  // 1 + 4 + 3 + 4.
  ASSERT_EQ(record.count, 12u);
  // Five elements more than the rows need, so that a row written too many would show.
  Output out(16);
  EXPECT_EQ(list(record, arrays(kExampleWork), out).number_value(), 11);
  EXPECT_EQ(out.rows(), kExampleRows);
}

// Each case unpacks a real record, so indicators appear as codes ending in 8 and 9 and control
// field content as a code ending in 7. The expected rows follow from the order of the work: for
// each group its passes, each followed by its leftovers, and at the end the final pass over what
// nobody took.
TEST_F(SrmarcTest, ListsRecordsAgainstWorkLists) {
  // The cases with fields between occurrences turn on how far a pass may search: up to and
  // including the next field start. With one 650 field between, the second pass ends at slot 7,
  // the second 7008. With 650 and 651 between, the 700 fields fill slots 1-3 and 10-12, and the
  // second pass again ends at slot 7, now the 6518. It finds nothing, and the second field's 700a
  // is left to the final pass.
  const RecordCase cases[] = {
      {"an empty work list leaves the final pass only",
       iso2709({{"001", "id"},
                {"245", data_field("10", {{'a', "T"}, {'b', "S"}, {'2', "X"}})},
                {"650", data_field("04", {{'a', "Q"}})}}),
       {},
       {{'T', "245a", prompt("245a"), "T"},
        {'F', "245b", prompt("245b"), "S"},
        {'T', "650a", prompt("650a"), "Q"}}},
      {"a field that the record lacks gets its rows once",
       iso2709({{"245", data_field("10", {{'a', "T"}})}}),
       {{"1008", "p1", true},
        {"100a", "p2"},
        {"2458", "p3", true},
        {"245a", "p4"}},
       {{'T', "1008", "p1", " "},
        {'F', "100a", "p2", " "},
        {'T', "2458", "p3", "1"},
        {'F', "245a", "p4", "T"}}},
      {"a subfield repeated in adjacent elements repeats its row",
       iso2709({{"700", data_field("10", {{'a', "X"}, {'a', "Y"}})}}),
       {{"7008", "p1", true}, {"7009", "p2"}, {"700a", "p3"}},
       {{'T', "7008", "p1", "1"},
        {'F', "7009", "p2", "0"},
        {'F', "700a", "p3", "X"},
        {'F', "700a", "p3", "Y"}}},
      {"a repetition after another subfield comes as leftovers",
       iso2709(
           {{"700", data_field("10", {{'a', "X"}, {'x', "Y"}, {'a', "Z"}})}}),
       {{"7008", "p1", true}, {"7009", "p2"}, {"700a", "p3"}},
       {{'T', "7008", "p1", "1"},
        {'F', "7009", "p2", "0"},
        {'F', "700a", "p3", "X"},
        {'F', "700x", prompt("700x"), "Y"},
        {'F', "700a", prompt("700a"), "Z"}}},
      {"adjacent control fields of one tag: both in the first pass",
       iso2709({{"001", "A"}, {"001", "B"}}),
       {{"0017", "p1", true}},
       {{'T', "0017", "p1", "A"},
        {'F', "0017", "p1", "B"},
        {'T', "0017", "p1", " "}}},
      {"one field between occurrences: the second pass reaches its "
       "indicator 1",
       iso2709({{"700", data_field("12", {{'a', "X"}})},
                {"650", data_field("04", {{'a', "Q"}})},
                {"700", data_field("34", {{'a', "Z"}})}}),
       {{"7008", "p1", true}, {"7009", "p2"}},
       {{'T', "7008", "p1", "1"},
        {'F', "7009", "p2", "2"},
        {'F', "700a", prompt("700a"), "X"},
        {'T', "7008", "p1", "3"},
        {'F', "7009", "p2", " "},
        {'F', "700a", prompt("700a"), "Z"},
        {'T', "650a", prompt("650a"), "Q"}}},
      {"two fields between occurrences: the second pass takes nothing",
       iso2709({{"700", data_field("12", {{'a', "X"}})},
                {"650", data_field("04", {{'a', "Q"}})},
                {"651", data_field(" 0", {{'a', "R"}})},
                {"700", data_field("34", {{'a', "Z"}})}}),
       {{"7008", "p1", true}, {"7009", "p2"}},
       {{'T', "7008", "p1", "1"},
        {'F', "7009", "p2", "2"},
        {'F', "700a", prompt("700a"), "X"},
        {'T', "7008", "p1", " "},
        {'F', "7009", "p2", " "},
        {'T', "650a", prompt("650a"), "Q"},
        {'T', "651a", prompt("651a"), "R"},
        {'T', "700a", prompt("700a"), "Z"}}},
      {"a group without indicator rows leaves its leftovers to the end",
       iso2709({{"700", data_field("10", {{'a', "X"}, {'b', "Y"}})},
                {"245", data_field("10", {{'a', "T"}})}}),
       {{"700a", "p1", true}},
       {{'T', "700a", "p1", "X"},
        {'T', "700b", prompt("700b"), "Y"},
        {'T', "245a", prompt("245a"), "T"}}},
      {"an empty last subfield is a leftover whose value holds no string",
       iso2709({{"245", data_field("10", {{'a', "T"}, {'b', ""}})}}),
       {{"2458", "p1", true}, {"2459", "p2"}, {"245a", "p3"}},
       {{'T', "2458", "p1", "1"},
        {'F', "2459", "p2", "0"},
        {'F', "245a", "p3", "T"},
        {'F', "245b", prompt("245b"), ""}}},
      // The 0x1F inside the control field leaves the codes array one
      // element longer than filled: that element holds no string.
      {"a work-list group coded with no string matches no unset element",
       iso2709({{"001",
                 "a\x1f"
                 "b"},
                {"245", data_field("10", {{'a', "T"}})}}),
       {{nullptr, "p1", true}, {"245a", "p2"}},
       {{'T', "", "p1", " "},
        {'F', "245a", "p2", " "},
        {'T', "245a", prompt("245a"), "T"}}},
      {"a work-list row coded with no string inside a group takes nothing",
       iso2709({{"001",
                 "a\x1f"
                 "b"},
                {"245", data_field("10", {{'a', "T"}})}}),
       {{"2458", "p1", true}, {nullptr, "p2"}, {"245a", "p3"}},
       {{'T', "2458", "p1", "1"},
        {'F', "", "p2", " "},
        {'F', "245a", "p3", "T"}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Unpacked record = unpack(c.record);
    // More elements than any case here has rows, so that surplus rows would be seen.
    Output out(24);
    expect_listed(list(record, arrays(c.work), out), out, c.rows);
  }
}

// Here codes, flags and their order are set directly, which allows missing strings, short codes
// and subfields without indicators. The rules for searching, leftovers and marks are the same as
// for unpacked records.
TEST_F(SrmarcTest, ListsHandMadeArrays) {
  // In the case of another tag, the group's tag 700 is first found in slot 2, so its 650a row
  // never looks at slot 1; the final pass lists that element, unmarked because no indicator
  // precedes it. In the case of used indicators, the 7008 and 7009 were taken by the work list,
  // yet 650b is marked, since the final pass sets the mark for taken indicators too.
  const ArrayCase cases[] = {
      {"an empty record: every work-list row once, valued one space",
       {},
       {{"1008", "p1", false}, {"100a", "p2"}, {"2458", "p3", true}},
       {{'T', "1008", "p1", " "},
        {'F', "100a", "p2", " "},
        {'T', "2458", "p3", " "}}},
      {"a code with no string matches neither an empty nor a short code",
       {{"", "e", true}, {"70", "s"}, {"7008", "1", true}},
       {{nullptr, "p1", true}},
       {{'T', "", "p1", " "}}},
      {"an empty work-list code matches no element that holds no string",
       {{nullptr, "v", true}, {"7008", "1", true}},
       {{"", "p1", true}},
       {{'T', "", "p1", " "}}},
      {"a row of another tag searches only from the group's first element",
       {{"650a", "Q", true}, {"7008", "1", true}},
       {{"7008", "p1", true}, {"650a", "p2"}},
       {{'T', "7008", "p1", "1"},
        {'F', "650a", "p2", " "},
        {'F', "650a", prompt("650a"), "Q"}}},
      {"used indicators still mark the next final-pass row",
       {{"650a", "P", true}, {"7008", "1", true}, {"7009", "2"}, {"650b", "Q"}},
       {{"7008", "p1", true}, {"7009", "p2"}},
       {{'T', "7008", "p1", "1"},
        {'F', "7009", "p2", "2"},
        {'F', "650a", prompt("650a"), "P"},
        {'T', "650b", prompt("650b"), "Q"}}},
      {"a leftover scan from the pass's own first element crosses field "
       "starts and control-field contents",
       {{"700a", "X", true}, {"700b", "Y"}, {"7007", "C", true}, {"7002", "Z"}},
       {{"700b", "p1", true}},
       {{'T', "700b", "p1", "Y"},
        {'F', "700a", prompt("700a"), "X"},
        {'F', "7002", prompt("7002"), "Z"}}},
      {"a short code in a leftover scan: its prompt ends at the zero byte",
       {{"7008", "1", true}, {"700", "S"}},
       {{"7008", "p1", true}},
       {{'T', "7008", "p1", "1"}, {'F', "700", "??? 700", "S"}}},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Output out(8);
    expect_listed(list(arrays(c.record), arrays(c.work), out), out, c.rows);
  }
}

// With an empty work list a single element reaches the final pass directly, so the result, 1 or 0,
// shows whether its four characters are admitted.
TEST_F(SrmarcTest, FinalPassAdmitsTagAndCodeCharactersByByteRange) {
  struct Case {
    const char* code;
    bool listed;
  };
  // The codes sit on the edges of the ranges: '/' comes just before '0' and 'b' just after 'a' in
  // the tag, '`' just before 'a' and '|' just after '{' in the last place. "650" has no fourth
  // character at all. The literal with \xa0 is split because a hexadecimal escape would otherwise
  // take in the following 'a' as another digit.
  const Case cases[] = {
      {"650a", true},
      {"650z", true},
      {"650{", true},
      {"650|", false},
      {"650`", false},
      {"6502", false},
      {"650A", false},
      {"6a0a", true},
      {"6b0a", false},
      {"A50a", true},
      {"Z50a", true},
      {"/50a", false},
      {"65\xa0"
       "a",
       false},
      {"650\xa0", false},
      {"650", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Output out(2);
    EXPECT_EQ(
        list(arrays({{c.code, "v", true}}), arrays({}), out).number_value(),
        c.listed ? 1 : 0);
    // The mark reads 'F' because no indicator or control field content comes before the element.
    const std::vector<Row> rows =
        c.listed ? std::vector<Row>{{'F', c.code, prompt(c.code), "v"}}
                 : std::vector<Row>{};
    EXPECT_EQ(out.rows(), rows);
  }
}

TEST_F(SrmarcTest, CountsRowsThatDoNotFitTheOutputArrays) {
  const Unpacked record = unpack(example_record());
  // Four elements for eleven rows: the result still counts all of them, and the rows that fit are
  // the first four.
  Output out(4);
  EXPECT_EQ(list(record, arrays(kExampleWork), out).number_value(), 11);
  EXPECT_EQ(out.rows(),
            std::vector<Row>(kExampleRows.begin(), kExampleRows.begin() + 4));
}

TEST_F(SrmarcTest, CopiesWholeTextsAndKeepsOutputsGivenNothing) {
  // Codes and prompts longer than four characters are copied whole; a
  // prompt that holds no string leaves the output element's string.
  Arrays work = arrays({{"245a extra", nullptr, true}});
  Output out(1);
  // The old text has to be there before the call, as an unset element could not show that the
  // output was left alone.
  out.prompts.at(1) = Value::string("old");
  EXPECT_EQ(list(arrays({{"2458", "1", true}, {"245a", "Title"}}), work, out)
                .number_value(),
            1);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(out.rows(),
            (std::vector<Row>{{'T', "245a extra", "old", "Title"}}));
}

// Shapes 0 to 2 change the number of parameters; shapes 3 to 12 replace one of the ten arrays each
// by a string, shape 3 the first and shape 12 the last.
TEST_F(SrmarcTest, WrongParametersGiveZeroAndWriteNothing) {
  const Unpacked record = unpack(example_record());
  const Arrays work = arrays(kExampleWork);
  for (std::size_t shape = 0; shape <= 12; ++shape) {
    SCOPED_TRACE(shape);
    // Fresh arrays for each shape, so that a write in one cannot be hidden by or blamed on
    // another.
    Output out(16);
    std::vector<Arg> args = {
        record.codes, record.values, work.codes, work.texts,    out.marks,
        out.codes,    out.prompts,   out.values, record.starts, work.starts};
    if (shape == 0) args.pop_back();                       // nine parameters
    if (shape == 1) args.push_back(Value::array(1));       // eleven
    if (shape == 2) args.push_back(Arg(Value()));          // eleven, NIL last
    if (shape >= 3) args[shape - 3] = Value::string("x");  // one not an array
    expect_nothing_listed(call("KV3_SRMARC", std::move(args)), out);
  }
}

// The worked example once more with all ten arrays by reference; result and rows must equal those
// of passing the arrays themselves.
TEST_F(SrmarcTest, AcceptsArraysPassedByReference) {
  const Unpacked record = unpack(example_record());
  const Arrays work = arrays(kExampleWork);
  Output out(16);
  EXPECT_EQ(call("KV3_SRMARC",
                 {by_ref(record.codes), by_ref(record.values),
                  by_ref(work.codes), by_ref(work.texts), by_ref(out.marks),
                  by_ref(out.codes), by_ref(out.prompts), by_ref(out.values),
                  by_ref(record.starts), by_ref(work.starts)})
                .number_value(),
            11);
  EXPECT_EQ(out.rows(), kExampleRows);
}

TEST_F(SrmarcTest, NoMemoryForAWorkingBufferGivesZeroAndWritesNothing) {
  // Record and work list are made before the helper arms the allocator, so the allocation that
  // fails is one made while `list` runs. Both serve again for each attempt, whereas the helper
  // makes new output arrays every time.
  const Unpacked record = unpack(example_record());
  const Arrays work = arrays(kExampleWork);
  expect_failed_allocations_list_nothing(
      host.allocator(), 16,
      [&](Output& out) { return list(record, work, out); }, 11, kExampleRows);
}

// Codes arrays of any length are copied whole; lengths of 32768 and more
// read as negative counts and so as no elements.
TEST_F(SrmarcTest, TablesHoldCodesArraysOfAnyLength) {
  {
    SCOPED_TRACE("16384 record elements, the last one taken");
    // 16384 codes at four bytes each take 65536 bytes, one more than a 16-bit size can express.
    // The code to be found stands last, so a table cut short would miss it.
    std::vector<Item> items(16383, Item{"0017", "c", true});
    items.push_back({"700a", "X", true});
    Output out(2);
    // The result is 1 because the 0017 elements belong to no group and the final pass only takes a
    // mark from them.
    EXPECT_EQ(
        list(arrays(items), arrays({{"700a", "p1", true}}), out).number_value(),
        1);
    EXPECT_EQ(out.rows(), (std::vector<Row>{{'T', "700a", "p1", "X"}}));
  }
  {
    SCOPED_TRACE("16384 work-list rows, the last one a group of its own");
    // One group of 16383 rows whose tag the record lacks: each is written once with a space, and
    // just the first is marked.
    std::vector<Item> work(16383, Item{"100a", "p"});
    work.front().start = true;
    work.push_back({"245a", "q", true});
    Output out(16384);
    EXPECT_EQ(list(arrays({{"2458", "1", true}, {"2459", "0"}, {"245a", "T"}}),
                   arrays(work), out)
                  .number_value(),
              16384);
    // The first and last row of the long group and the single row after it show that the group
    // ends exactly at the second field start.
    EXPECT_EQ(out.row(1), (Row{'T', "100a", "p", " "}));
    EXPECT_EQ(out.row(16383), (Row{'F', "100a", "p", " "}));
    EXPECT_EQ(out.row(16384), (Row{'T', "245a", "q", "T"}));
  }
  {
    SCOPED_TRACE("32768 record elements read as none");
    // With no record elements the single work-list row is written as for a field that the record
    // lacks, though all the codes would match.
    std::vector<Item> items(32768, Item{"245a", "T", true});
    Output out(4);
    EXPECT_EQ(
        list(arrays(items), arrays({{"245a", "p1", true}}), out).number_value(),
        1);
    EXPECT_EQ(out.rows(), (std::vector<Row>{{'T', "245a", "p1", " "}}));
  }
  {
    SCOPED_TRACE("32768 work-list rows read as none");
    // With no work-list rows the final pass alone lists the record: one row, unmarked since no
    // indicator precedes it.
    std::vector<Item> work(32768, Item{"650a", "p", true});
    Output out(4);
    EXPECT_EQ(
        list(arrays({{"650a", "Q", true}}), arrays(work), out).number_value(),
        1);
    EXPECT_EQ(out.rows(),
              (std::vector<Row>{{'F', "650a", prompt("650a"), "Q"}}));
  }
}

// Row numbers do not wrap: rows past 32767 go to the elements they name,
// and the result stays at the largest count it can carry.
TEST_F(SrmarcTest, RowsPastTheLargestCountKeepTheirPlaces) {
  // One group of 12000 rows. The record holds three 1008 elements, so the group gets three passes
  // and 36000 rows. The record has no 100z, which makes the other rows plain filler.
  std::vector<Item> work(12000, Item{"100z", "q"});
  work.front() = {"1008", "p", true};
  const Arrays record = arrays({{"1008", "A", true},
                                {"1009", "a"},
                                {"1008", "B", true},
                                {"1009", "b"},
                                {"1008", "C", true},
                                {"1009", "c"}});
  Output out(36000);
  EXPECT_EQ(list(record, arrays(work), out).number_value(), 32767);
  EXPECT_EQ(out.row(1), (Row{'T', "1008", "p", "A"}));
  EXPECT_EQ(out.row(12000), (Row{'F', "100z", "q", " "}));
  // Pass p begins at row 12000(p - 1) + 1, so the three values A, B and C stand in rows 1, 12001
  // and 24001.
  EXPECT_EQ(out.row(12001), (Row{'T', "1008", "p", "B"}));
  EXPECT_EQ(out.row(24001), (Row{'T', "1008", "p", "C"}));
  // This row lies beyond 32767; a row number held in 16 bits could not name its element.
  EXPECT_EQ(out.row(36000), (Row{'F', "100z", "q", " "}));
}

}  // namespace
}  // namespace talvik::testing
