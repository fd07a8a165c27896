// KV3_CARD: catalogue cards composed from unpacked records, as a host calls
// it after KV3_DSMARC. Every case gives the four elements of card_parts.
#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "support/host_fixture.h"

namespace talvik::testing {
namespace {

// What an element of card_parts reads when the entry wrote nothing there
// (the array is preset to NIL).
const std::string U = "(not written)";

using Parts = std::array<std::string, 4>;

// One element of a test record. A field starts at the first element, where
// the tag changes, and where `new_field` says so (a repeated field). A null
// code leaves the codes element NIL (it continues the field); a null value
// leaves the values element NIL.
struct CardItem {
  // The three-character tag and then the subfield code, as in 245a. The cases use 8 and 9 in the
  // code's place for a field's two indicators.
  const char* code;
  const char* value;
  // Needed where two fields of one tag follow each other: without it a second 700a would count as
  // part of the first 700 field, and so would a 700e after it.
  bool new_field = false;
};
using Items = std::vector<CardItem>;

// A record's codes, values and field starts.
struct Elements {
  Value codes;
  Value values;
  // One logical per element, true where a field starts. A case may replace any of the three arrays
  // after record() to make them disagree in length or type.
  Value starts;
};

// Turns the items into the three parallel arrays. The tag of the last item that had a code is
// remembered, so an element without a code leaves it as it was: 100a, null, 1006 gives the starts
// true, false, false, and the qualifiers after 100a run on through all of them.
Elements record(const Items& items) {
  std::vector<Item> elements;
  std::string tag;
  for (const CardItem& item : items) {
    // The test for an empty list matters for a first item with a null code, which skips the tag
    // comparison below and would otherwise open no field.
    bool start = elements.empty() || item.new_field;
    if (item.code != nullptr) {
      const std::string code = item.code;
      // substr from 0 also takes codes shorter than three characters: "24" after "245a" yields the
      // tag "24", which differs and opens a field.
      if (code.substr(0, 3) != tag) start = true;
      tag = code.substr(0, 3);
    }
    elements.push_back({item.code, item.value, start});
  }
  Arrays a = arrays(elements);
  return {a.codes, a.texts, a.starts};
}

// The left operand is taken by value and extended, so shared lists such as a common head stay
// unchanged. The items copy pointers and not texts, hence the texts must outlive the sum. A braced
// list cannot be an operand, which is why callers spell out Items{...}.
Items operator+(Items a, const Items& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `count` copies of the items, "#" in a value standing for the copy's
// number: {"700a", "#"} three times gives the values 1, 2 and 3. The texts
// live in `keep`, whose elements never move.
Items repeated(const Items& items, int count, std::deque<std::string>& keep) {
  Items out;
  for (int i = 1; i <= count; ++i) {
    for (const CardItem& item : items) {
      // Unlike record(), this needs a value in every item: a std::string cannot be built from a
      // null pointer.
      const std::string value = item.value;
      // The number replaces a value that is exactly "#"; a "#" inside a longer value stays as it
      // is.
      keep.push_back(value == "#" ? std::to_string(i) : value);
      // The pointer goes into the string held by the deque. A vector would move its strings when
      // it grows, and a short string keeps its characters inside the object, so earlier pointers
      // would dangle. new_field is copied as well: with it set, each copy opens its own field;
      // without it, copies of one tag stay in one field.
      out.push_back({item.code, keep.back().c_str(), item.new_field});
    }
  }
  return out;
}

// Keeps three outcomes apart that a plain text comparison would merge: an element left NIL, an
// element set to "", and an element set to something that is no string.
std::string text_of(const Value& v) {
  if (v.is_nil()) return U;
  return v.is_string() ? std::string(v.text()) : "(other)";
}

// The four elements of a card_parts array.
Parts parts_of(const Value& parts) {
  // Elements count from 1, while the resulting std::array counts from 0: the heading is element 1
  // but index 0. The array passed in must have four elements, so a case with a shorter one reads
  // its elements itself.
  return {text_of(parts.at(1)), text_of(parts.at(2)), text_of(parts.at(3)),
          text_of(parts.at(4))};
}

// One row of a table. In mode 1 the expected elements are the heading, the general body, the
// specific part of a multi-part item and the host item; in mode 2 the whole card stands in the
// first.
struct Case {
  const char* name;
  Items record;
  Parts expected;
};

// The shared path of the cases: check() turns each row into arrays with record(), card() runs the
// entry on them, and parts_of() makes the outcome comparable as four strings.
class CardTest : public HostTest {
 protected:
  // Calls KV3_CARD with a four-element card_parts preset to NIL; expects
  // the result "" and gives back the four elements.
  Parts card(const Elements& r, long long mode) {
    // A new array for each call, so that an element written by an earlier case cannot pass for one
    // written by this one. The entry stores into this same array, which is read back after the
    // call.
    Value parts = Value::array(4);
    const Value result = call(
        "KV3_CARD", {r.codes, r.values, r.starts, Value::integer(mode), parts});
    EXPECT_TRUE(result.is_string());
    // The text of the card comes back through the array alone; the return value tells success, "",
    // from refusal, "Bad".
    EXPECT_EQ(result.text(), "");
    return parts_of(parts);
  }

  // The rows are independent of each other, and a mismatch does not stop the loop, so one run
  // reports every failing row under its name.
  void check(const std::vector<Case>& cases, long long mode) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(card(record(c.record), mode), c.expected);
    }
  }
};

// ---------------------------------------------------------------------------
// Parameters and working memory

TEST_F(CardTest, WrongParametersGiveBadAndTouchNothing) {
  // Each row changes one thing about a correct call: either how many parameters are passed or the
  // type of one of them.
  struct BadCase {
    const char* name;
    std::size_t count;     // parameters passed: the first `count` of six
    std::size_t position;  // 1..5: replaced by `replacement`; 0: none
    Value replacement;
    const char* expected;
  };
  // The first row is the control: the same values with nothing changed must be accepted, which
  // shows that the refusals below come from the change and not from the record.
  const BadCase cases[] = {
      {"all five right", 5, 0, Value(), ""},
      {"no parameters", 0, 0, Value(), "Bad"},
      {"four parameters", 4, 0, Value(), "Bad"},
      {"six parameters", 6, 0, Value(), "Bad"},
      {"string codes", 5, 1, Value::string("100a"), "Bad"},
      {"string values", 5, 2, Value::string("P"), "Bad"},
      {"NIL starts", 5, 3, Value(), "Bad"},
      {"string mode", 5, 4, Value::string("1"), "Bad"},
      {"logical mode", 5, 4, Value::logical(true), "Bad"},
      {"string parts", 5, 5, Value::string(""), "Bad"},
  };
  // The record has a heading, a title and a host item, so an accepted call would write elements 1,
  // 2 and 4. That gives the check for untouched elements something to detect.
  const Elements r = record({{"100a", "P"}, {"245a", "T"}, {"773t", "H"}});
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to a text instead of NIL, so that storing either NIL or "" would show as a change
    // too.
    Value parts = Value::array(4, Value::string("keep"));
    // The list is built one longer than the entry accepts; the sixth value is used by the row with
    // six parameters and cut off in the others.
    std::vector<Arg> all = {r.codes,           r.values, r.starts,
                            Value::integer(1), parts,    Value::integer(0)};
    if (c.position > 0) all[c.position - 1] = c.replacement;
    // Shortens the list to the row's count. No count exceeds the six values present, so the fill
    // value is there for the call's form and is not used.
    all.resize(c.count, Value());
    const Value result = call("KV3_CARD", all);
    EXPECT_TRUE(result.is_string());
    EXPECT_EQ(result.text(), c.expected);
    // The control row is left out here, since an accepted call does overwrite elements.
    if (*c.expected != '\0') {
      for (std::size_t e = 1; e <= 4; ++e) {
        EXPECT_EQ(text_of(parts.at(e)), "keep") << "element " << e;
      }
    }
  }
}

TEST_F(CardTest, ParametersByReferencePass) {
  const Elements r = record({{"100a", "P"}, {"245a", "T"}});
  Value parts = Value::array(4);
  // All five parameters go by reference, the array that receives the parts included; the stores
  // must reach the caller's array just as when it is passed by value.
  const Value result =
      call("KV3_CARD", {by_ref(r.codes), by_ref(r.values), by_ref(r.starts),
                        by_ref(Value::integer(1)), by_ref(parts)});
  EXPECT_EQ(result.text(), "");
  EXPECT_EQ(text_of(parts.at(1)), "P.");
  EXPECT_EQ(text_of(parts.at(2)), "T");
}

// Without memory for the code table (the first block) or for the card text
// (the second), the entry answers "Bad", stores nothing and keeps nothing.
TEST_F(CardTest, NoMemoryGivesBadAndStoresNothing) {
  // With title data, a 245n and a 773t, mode 1 would write all four elements, so four unwritten
  // ones prove that nothing was stored before the failure.
  const Elements r =
      record({{"100a", "P"}, {"245a", "T"}, {"245n", "N"}, {"773t", "H"}});
  for (long long mode : {1, 2}) {
    for (std::size_t k : {1u, 2u}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", allocation " +
                   std::to_string(k));
      Value parts = Value::array(4);
      // Makes the k-th allocation from here on fail. The arrays are built before this line so that
      // the count starts with the entry's own blocks.
      host.allocator().fail_nth(k);
      const Value result = call("KV3_CARD", {r.codes, r.values, r.starts,
                                             Value::integer(mode), parts});
      // Zero switches the failure off again before the next round builds its array.
      host.allocator().fail_nth(0);
      EXPECT_EQ(result.text(), "Bad");
      // The extra parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ(parts_of(parts), (Parts{U, U, U, U}));
    }
  }
}

// ---------------------------------------------------------------------------
// Heading (parts mode)

TEST_F(CardTest, PersonalNameHeading) {
  // The number of 700a elements without a 700e in their field decides the form. With none, a 100b
  // directly after the 100a follows a space and the rest of the field goes in parentheses: "P Q
  // (R; S).". With one, its name replaces all of that: "P, S.". With two, a fixed ending stands
  // for them. With three there is no personal heading. A missing title reads "" in element 2, but
  // element 3 stays unwritten without a 245n or 245p.
  check(
      {
          {"100a alone", {{"100a", "P"}, {"245a", "T"}}, {"P.", "T", U, ""}},
          {"100a ending in a full stop",
           {{"100a", "P."}, {"245a", "T"}},
           {"P.", "T", U, ""}},
          {"100b and the rest of the field in parentheses",
           {{"100a", "P"},
            {"100b", "Q"},
            {"100c", "R"},
            {"100d", "S"},
            {"245a", "T"}},
           {"P Q (R; S).", "T", U, ""}},
          {"qualifiers without 100b",
           {{"100a", "P"}, {"100c", "R"}, {"100d", "S"}, {"245a", "T"}},
           {"P (R; S).", "T", U, ""}},
          {"a 100b after another subfield is a qualifier",
           {{"100a", "P"}, {"100c", "R"}, {"100b", "Q"}, {"245a", "T"}},
           {"P (R; Q).", "T", U, ""}},
          {"first qualifier even when empty, later empty ones skipped",
           {{"100a", "P"},
            {"100c", ""},
            {"100d", ""},
            {"100q", "S"},
            {"245a", "T"}},
           {"P (; S).", "T", U, ""}},
          {"qualifiers of any code, a NIL code among them",
           {{"100a", "P"}, {nullptr, "R"}, {"1006", "S"}, {"245a", "T"}},
           {"P (R; S).", "T", U, ""}},
          {"parenthesis after a value ending in a space",
           {{"100a", "P "}, {"100c", "R"}},
           {"P (R).", "", U, ""}},
          {"100a and 100b as the last elements",
           {{"245a", "T"}, {"100a", "P"}, {"100b", "Q"}},
           {"P Q.", "T", U, ""}},
          {"indicators before 100a",
           {{"1008", "1"}, {"1009", " "}, {"100a", "P"}, {"245a", "T"}},
           {"P.", "T", U, ""}},
          {"one co-author",
           {{"100a", "P"}, {"245a", "T"}, {"700a", "Q"}},
           {"P, Q.", "T", U, ""}},
          {"two co-authors",
           {{"100a", "P"}, {"245a", "T"}, {"700a", "Q"}, {"700a", "R", true}},
           {"P \xA8 \xA4\xE0.", "T", U, ""}},
          {"three co-authors leave no heading",
           {{"100a", "P"},
            {"100c", "R"},
            {"245a", "T"},
            {"700a", "Q"},
            {"700a", "R", true},
            {"700a", "S", true}},
           {"", "T", U, ""}},
          {"a 700a with a 700e in its field is no co-author",
           {{"100a", "P"}, {"245a", "T"}, {"700a", "Q"}, {"700e", "ed."}},
           {"P.", "T", U, ""}},
          {"a 700e of a later field does not count against an earlier 700a",
           {{"100a", "P"},
            {"245a", "T"},
            {"700a", "Q"},
            {"700a", "R", true},
            {"700e", "ed."}},
           {"P, Q.", "T", U, ""}},
          {"the co-author is the first 700a without a 700e",
           {{"100a", "P"},
            {"245a", "T"},
            {"700a", "Q"},
            {"700e", "ed."},
            {"700a", "R", true}},
           {"P, R.", "T", U, ""}},
          {"two co-authors: no 100b, no qualifiers",
           {{"100a", "P"},
            {"100b", "Q"},
            {"100c", "R"},
            {"245a", "T"},
            {"700a", "S"}},
           {"P, S.", "T", U, ""}},
      },
      1);
}

TEST_F(CardTest, CoauthorScanExaminesTenElements) {
  // Must live until check() returns, as the items point into its strings.
  std::deque<std::string> keep;
  // A field that is passed over as co-author because of its 700e but still uses up one step of the
  // scan. The flag on the 700a gives every copy its own field, so that a 700e belongs to its own
  // copy alone.
  const Items editor = {{"700a", "#", true}, {"700e", "ed."}};
  const Items head = {{"100a", "P"}, {"245a", "T"}};
  const Items alone = {{"700a", "Z", true}};
  // The bound counts 700a elements and not all elements: nine copies are 18 elements, yet the Z
  // after them is the tenth 700a and is found. After ten copies it is the eleventh, and the
  // heading reads as if there were no co-author.
  check(
      {
          {"the tenth 700a is examined",
           head + repeated(editor, 9, keep) + alone,
           {"P, Z.", "T", U, ""}},
          {"an eleventh 700a is not",
           head + repeated(editor, 10, keep) + alone,
           {"P.", "T", U, ""}},
      },
      1);
}

TEST_F(CardTest, AtMostTenQualifiers) {
  std::deque<std::string> keep;
  // The values number themselves, so the result shows which one is dropped: 11 is missing, while
  // the closing parenthesis and full stop are still written. In the second row the 100b does not
  // count towards the ten.
  check({{"eleven elements after 100a",
          Items{{"100a", "P"}} + repeated({{"100c", "#"}}, 11, keep) +
              Items{{"245a", "T"}},
          {"P (1; 2; 3; 4; 5; 6; 7; 8; 9; 10).", "T", U, ""}},
         {"ten elements after 100b",
          Items{{"100a", "P"}, {"100b", "Q"}} +
              repeated({{"100c", "#"}}, 11, keep),
          {"P Q (1; 2; 3; 4; 5; 6; 7; 8; 9; 10).", "", U, ""}}},
        1);
}

// The qualifiers end where the field-start array ends, as at a field start.
TEST_F(CardTest, QualifiersEndWithTheFieldStartArray) {
  Elements r = record({{"100a", "P"}, {"100c", "R"}, {"100d", "S"}});
  for (std::size_t length : {1u, 2u}) {
    SCOPED_TRACE("starts of length " + std::to_string(length));
    // No element is marked as a field start, so nothing but the end of this array can stop the
    // qualifiers. Length 1 covers the 100a alone and gives "P."; length 2 also covers the 100c and
    // gives "P (R).", with S left out although its code and value are present.
    r.starts = Value::array(length, Value::logical(false));
    EXPECT_EQ(card(r, 1)[0], length == 1 ? "P." : "P (R).");
  }
}

TEST_F(CardTest, CorporateAndMeetingNameHeadings) {
  // The name is looked for in a fixed order: the 100a, unless a 100e or three co-authors rule it
  // out, then the 110a, then the 111a. Qualifiers are put in the order n, d, c whatever their
  // order in the record, so T before S still gives "(S; T)". A 111e follows a full stop when the
  // first indicator is absent or exactly "1"; any other content, "1 " or no string included, gives
  // a comma.
  check(
      {
          {"corporate name with all parts",
           {{"110a", "P"},
            {"110b", "Q"},
            {"110n", "R"},
            {"110d", "S"},
            {"110c", "T"},
            {"245a", "X"}},
           {"P. Q (R; S; T).", "X", U, ""}},
          {"corporate name, parts in any order",
           {{"110a", "P"}, {"110c", "T"}, {"110d", "S"}, {"245a", "X"}},
           {"P (S; T).", "X", U, ""}},
          {"110a and 110c",
           {{"110a", "P"}, {"110c", "T"}},
           {"P (T).", "", U, ""}},
          {"110a alone", {{"110a", "P"}}, {"P.", "", U, ""}},
          {"a 100e turns the heading to the corporate name",
           {{"100a", "A"}, {"100e", "ed."}, {"110a", "P"}},
           {"P.", "", U, ""}},
          {"a 100e and no other name: no heading",
           {{"100a", "A"}, {"100e", "ed."}, {"245a", "X"}},
           {"", "X", U, ""}},
          {"personal name before corporate name",
           {{"100a", "A"}, {"110a", "P"}},
           {"A.", "", U, ""}},
          {"three co-authors turn the heading to the corporate name",
           {{"100a", "A"},
            {"110a", "P"},
            {"700a", "Q"},
            {"700a", "R", true},
            {"700a", "S", true}},
           {"P.", "", U, ""}},
          {"meeting name, indicator 1 \"1\"",
           {{"1118", "1"}, {"1119", " "}, {"111a", "P"}, {"111e", "Q"}},
           {"P. Q.", "", U, ""}},
          {"meeting name, no indicator",
           {{"111a", "P"}, {"111e", "Q"}},
           {"P. Q.", "", U, ""}},
          {"meeting name, indicator 1 \"0\"",
           {{"1118", "0"}, {"111a", "P"}, {"111e", "Q"}},
           {"P, Q.", "", U, ""}},
          {"meeting name, indicator 1 \"2\"",
           {{"1118", "2"}, {"111a", "P"}, {"111e", "Q"}},
           {"P, Q.", "", U, ""}},
          {"meeting name, indicator 1 a space",
           {{"1118", " "}, {"111a", "P"}, {"111e", "Q"}},
           {"P, Q.", "", U, ""}},
          {"meeting name, indicator 1 holding no string",
           {{"1118", nullptr}, {"111a", "P"}, {"111e", "Q"}},
           {"P, Q.", "", U, ""}},
          {"meeting name, indicator 1 \"1\" and more",
           {{"1118", "1 "}, {"111a", "P"}, {"111e", "Q"}},
           {"P, Q.", "", U, ""}},
          {"meeting name with number, date and place",
           {{"111a", "P"}, {"111n", "5"}, {"111d", "1990"}, {"111c", "M"}},
           {"P (5; 1990; M).", "", U, ""}},
          {"meeting name after a corporate name is not used",
           {{"110a", "P"}, {"111a", "M"}},
           {"P.", "", U, ""}},
          {"no name at all", {{"245a", "X"}}, {"", "X", U, ""}},
      },
      1);
}

// ---------------------------------------------------------------------------
// Marks

TEST_F(CardTest, MarksAreNotDoubled) {
  // A mark is shortened by what the text already ends with: after "T." the mark ".-" adds "-",
  // after "T.-" it adds nothing. The comparison looks at the text's end whether a mark or a value
  // put it there, as in "25 cm." followed by "-(". Values themselves are copied untouched, so an
  // empty 245b still leaves its colon: " T ; :/R".
  check(
      {
          {"\".-\" after \".\" writes \"-\"",
           {{"245a", "T."}, {"250a", "E"}},
           {"", "T.-E", U, ""}},
          {"\".-\" after \".-\" writes nothing",
           {{"245a", "T.-"}, {"250a", "E"}},
           {"", "T.-E", U, ""}},
          {"\".-\" after another character",
           {{"245a", "T"}, {"250a", "E"}},
           {"", "T.-E", U, ""}},
          {"\".-\" on an empty text",
           {{"250a", "E"}, {"773t", "H"}},
           {"", "", U, ".-E//H."}},
          {"\":\" after \":\" writes nothing",
           {{"245a", "T:"}, {"245b", "O"}},
           {"", "T:O", U, ""}},
          {"\"=\" after \"=\" writes nothing",
           {{"245a", "T="}, {"246a", "P"}},
           {"", "T=P", U, ""}},
          {"\".-(\" after \".\" writes \"-(\"",
           {{"245a", "T"}, {"300c", "25 cm."}, {"440a", "S"}},
           {"", "T.-25 cm.-(S)", U, ""}},
          {"\")\" after \")\" writes nothing",
           {{"245a", "T"}, {"440a", "S"}, {"440v", "(1)"}},
           {"", "T.-(S;(1)", U, ""}},
          {"a value is added as it is",
           {{"245a", " T ; "}, {"245b", ""}, {"245c", "R"}},
           {"", " T ; :/R", U, ""}},
          {"a value that holds no string adds nothing",
           {{"245a", nullptr}, {"250a", "E"}},
           {"", ".-E", U, ""}},
      },
      1);
}

// ---------------------------------------------------------------------------
// Title to series areas (parts mode: the body in element 2)

TEST_F(CardTest, TitleToSeriesAreas) {
  // The areas come out in a fixed order, not in the record's. With a 245a, later areas are
  // searched from that element on, so a 260a before it is lost, while 242a and 246a are found on
  // either side. With title data from a 245b alone, the search starts at element 1. Within an area
  // the first subfield present takes the area's mark: a 260b gives ":P" after a 260a but ".-P"
  // without one. A 440v standing before its 440a is not used.
  check(
      {
          {"every area",
           {{"245a", "Title"},
            {"245b", "Other"},
            {"245c", "Resp"},
            {"246a", "Parallel"},
            {"250a", "Ed"},
            {"260a", "Place"},
            {"260b", "Publisher"},
            {"260c", "Date"},
            {"300a", "Extent"},
            {"300b", "Ill"},
            {"300c", "Size"},
            {"440a", "Series"},
            {"440v", "Num"}},
           {"",
            "Title=Parallel:Other/Resp.-Ed.-Place:Publisher,Date.-Extent:Ill;"
            "Size.-(Series;Num)",
            U, ""}},
          {"every area, subfields out of order",
           {{"245c", "Resp"},
            {"245b", "Other"},
            {"245a", "Title"},
            {"246a", "Parallel"},
            {"250a", "Ed"},
            {"260c", "Date"},
            {"260b", "Publisher"},
            {"260a", "Place"},
            {"300c", "Size"},
            {"300b", "Ill"},
            {"300a", "Extent"},
            {"440v", "Num"},
            {"440a", "Series"}},
           {"",
            "Title=Parallel:Other/Resp.-Ed.-Place:Publisher,Date.-Extent:Ill;"
            "Size.-(Series)",
            U, ""}},
          {"242a before 246a",
           {{"245a", "T"}, {"246a", "B"}, {"242a", "A"}},
           {"", "T=A=B", U, ""}},
          {"242a and 246a before the 245a are used",
           {{"246a", "B"}, {"242a", "A"}, {"245a", "T"}},
           {"", "T=A=B", U, ""}},
          {"no 242a or 246a without a 245a",
           {{"242a", "A"}, {"246a", "B"}, {"245b", "O"}},
           {"", ":O", U, ""}},
          {"245c alone keeps its mark", {{"245c", "R"}}, {"", "/R", U, ""}},
          {"245h then 245k without a title",
           {{"245k", "K"}, {"245h", "H"}},
           {"", "H.K", U, ""}},
          {"245f after a title",
           {{"245a", "T"}, {"245f", "F"}},
           {"", "T.F", U, ""}},
          {"245s after 245b",
           {{"245b", "O"}, {"245s", "S"}},
           {"", ":O.S", U, ""}},
          {"250b without 250a",
           {{"245a", "T"}, {"250b", "B"}},
           {"", "T.-B", U, ""}},
          {"250a and 250b",
           {{"245a", "T"}, {"250a", "E"}, {"250b", "B"}},
           {"", "T.-E/B", U, ""}},
          {"260b without 260a",
           {{"245a", "T"}, {"260b", "P"}},
           {"", "T.-P", U, ""}},
          {"260c alone", {{"245a", "T"}, {"260c", "D"}}, {"", "T.-D", U, ""}},
          {"260b and 260c",
           {{"245a", "T"}, {"260b", "P"}, {"260c", "D"}},
           {"", "T.-P,D", U, ""}},
          {"300b without 300a",
           {{"245a", "T"}, {"300b", "B"}},
           {"", "T.-B", U, ""}},
          {"300c alone", {{"245a", "T"}, {"300c", "C"}}, {"", "T.-C", U, ""}},
          {"300b and 300c",
           {{"245a", "T"}, {"300b", "B"}, {"300c", "C"}},
           {"", "T.-B;C", U, ""}},
          {"elements before the 245a are left out",
           {{"260a", "A"},
            {"440a", "S"},
            {"245a", "T"},
            {"250a", "E"},
            {"260b", "P"}},
           {"", "T.-E.-P", U, ""}},
          {"a 245n before the 245a leaves a single-part item",
           {{"245n", "N"}, {"245a", "T"}, {"260c", "D"}, {"300a", "X"}},
           {"", "T.-D.-X", U, ""}},
          {"only the first element of a code is used",
           {{"245a", "T"}, {"250a", "E1"}, {"250a", "E2", true}},
           {"", "T.-E1", U, ""}},
          {"a title from 245b: later areas searched from element 1",
           {{"250a", "E"}, {"245b", "O"}},
           {"", ":O.-E", U, ""}},
      },
      1);
}

TEST_F(CardTest, SeriesStatements) {
  // At most two statements are made from 440 fields. The first looks for its subfields up to the
  // next 440a, so the "2" of the second field stays out of it; the second looks on to the end, and
  // so takes the 440v of a third field: "(S2;3)". The two also differ in marks: c, y and n follow
  // "/", ", ISSN " and ";" in the first, but ".", "," and ":" in the second. Statements from 490
  // use one set of marks for both.
  check(
      {
          {"two 440 fields, the first without 440v",
           {{"245a", "T"}, {"440a", "S1"}, {"440a", "S2", true}, {"440v", "2"}},
           {"", "T.-(S1).-(S2;2)", U, ""}},
          {"a second 440a as the last element",
           {{"245a", "T"}, {"440a", "S1"}, {"440v", "1"}, {"440a", "S2", true}},
           {"", "T.-(S1;1).-(S2)", U, ""}},
          {"three 440 fields: two statements, the third's 440v in the second",
           {{"245a", "T"},
            {"440a", "S1"},
            {"440v", "1"},
            {"440a", "S2", true},
            {"440a", "S3", true},
            {"440v", "3"}},
           {"", "T.-(S1;1).-(S2;3)", U, ""}},
          {"every 440 code, first statement",
           {{"245a", "T"},
            {"440a", "A"},
            {"440v", "V"},
            {"440z", "Z"},
            {"440p", "P"},
            {"440n", "N"},
            {"440y", "Y"},
            {"440c", "C"},
            {"440b", "B"}},
           {"", "T.-(A:B/C, ISSN Y;N.P,Z;V)", U, ""}},
          {"every 440 code, second statement",
           {{"245a", "T"},
            {"440a", "S"},
            {"440a", "A", true},
            {"440b", "B"},
            {"440c", "C"},
            {"440y", "Y"},
            {"440n", "N"},
            {"440p", "P"},
            {"440z", "Z"},
            {"440v", "V"}},
           {"", "T.-(S).-(A:B.C,Y:N.P,Z;V)", U, ""}},
          {"490 statements, the same marks in both",
           {{"245a", "T"},
            {"490a", "A"},
            {"490v", "V"},
            {"490x", "X"},
            {"490a", "B", true},
            {"490x", "Y"}},
           {"", "T.-(A, ISSN X;V).-(B, ISSN Y)", U, ""}},
          {"440 statements before 490 statements",
           {{"245a", "T"}, {"490a", "B"}, {"440a", "A"}},
           {"", "T.-(A).-(B)", U, ""}},
          {"a 440 field before the 245a is left out",
           {{"440a", "S"}, {"245a", "T"}},
           {"", "T", U, ""}},
      },
      1);
}

// ---------------------------------------------------------------------------
// Multi-part items, host item, records without title data

// The example of a multi-part item: general part, specific part.
const Items kMultiPart = {
    {"100a", "P"}, {"245a", "T"}, {"245n", "N"}, {"245p", "Q"}, {"260a", "A"},
    {"260c", "D"}, {"300a", "X"}, {"300b", "B"}, {"300c", "C"},
};

TEST_F(CardTest, MultiPartSplitInPartsMode) {
  // Place and size go to the general part, date and extent to the specific one: T, A and C give
  // "T.-A.-C.", and N, Q, D, X and B give "N:Q.-D.-X:B". The general part is closed with a full
  // stop that is not doubled after "C.". Without title data there is no general part; the specific
  // text then precedes the host item in element 4, and without a host item it is not delivered at
  // all.
  check(
      {
          {"245n and 245p", kMultiPart, {"P.", "T.-A.-C.", "N:Q.-D.-X:B", ""}},
          {"245p without 245n",
           {{"245a", "T"}, {"245p", "Q"}, {"300c", "C"}, {"260c", "D"}},
           {"", "T.-C.", "Q.-D", ""}},
          {"245n without 245p",
           {{"245a", "T"}, {"245n", "N"}},
           {"", "T.", "N", ""}},
          {"title data from 245b alone: the parts are delivered",
           {{"245b", "O"}, {"245n", "N"}, {"300c", "C"}},
           {"", ":O.-C.", "N", ""}},
          {"300b without 300a",
           {{"245a", "T"}, {"245n", "N"}, {"300b", "B"}},
           {"", "T.", "N.-B", ""}},
          {"300c ending in a full stop",
           {{"245a", "T"}, {"245n", "N"}, {"300c", "C."}},
           {"", "T.-C.", "N", ""}},
          {"with a host item",
           {{"245a", "T"}, {"245n", "N"}, {"773t", "H"}},
           {"", "T.", "N", "//H."}},
          {"no title data: the specific part goes before the host item",
           {{"245n", "N"}, {"300c", "C"}, {"260c", "D"}, {"773t", "H"}},
           {"", "", U, "N.-D//H."}},
          {"no title data and no host item: nothing delivered",
           {{"245n", "N"}, {"300c", "C"}},
           {"", "", U, ""}},
      },
      1);
}

TEST_F(CardTest, MultiPartSplitInWholeCardMode) {
  // The same pieces as in parts mode, joined in element 1. The general part already ends in a full
  // stop, so the ".-" before the specific part shrinks to "-": "T.-A.-C." and "N:Q" meet as
  // "C.-N:Q". A space closes the body even when no host item follows.
  check(
      {
          {"245n and 245p", kMultiPart, {"P. T.-A.-C.-N:Q.-D.-X:B ", U, U, ""}},
          {"300c ending in a full stop",
           {{"245a", "T"}, {"245n", "N"}, {"300c", "C."}},
           {"T.-C.-N ", U, U, ""}},
          {"with a host item",
           {{"245a", "T"}, {"245p", "Q"}, {"773t", "H"}},
           {"T.-Q //H.", U, U, U}},
      },
      2);
}

TEST_F(CardTest, HostItem) {
  // Subfields are written in the order a, t, b, d, g, x, k, each taken from its first element in
  // the whole record, before the title or after it. Two 773 fields therefore mix: A2 comes from
  // the second and T1 from the first. Any 773 element is enough for a host item, so a field
  // without usable subfields still gives "//.". Areas found without title data are put in front of
  // the "//".
  check(
      {
          {"every subfield",
           {{"245a", "T"},
            {"773k", "K"},
            {"773x", "X"},
            {"773g", "G"},
            {"773d", "D"},
            {"773b", "B"},
            {"773t", "Tt"},
            {"773a", "A"}},
           {"", "T", U, "//A.Tt.-B.-D.-G.-ISSN X.-(K)."}},
          {"773t without 773a",
           {{"245a", "T"}, {"773t", "Tt"}},
           {"", "T", U, "//Tt."}},
          {"773k alone",
           {{"245a", "T"}, {"773k", "K"}},
           {"", "T", U, "//.-(K)."}},
          {"a 773 field of indicators and other subfields",
           {{"245a", "T"}, {"7738", "0"}, {"7739", " "}, {"773w", "W"}},
           {"", "T", U, "//."}},
          {"two 773 fields: each subfield's first element",
           {{"245a", "T"},
            {"773t", "T1"},
            {"773a", "A2", true},
            {"773t", "T2"},
            {"773g", "G2"}},
           {"", "T", U, "//A2.T1.-G2."}},
          {"a 773 field before the title is used",
           {{"773t", "H"}, {"245a", "T"}},
           {"", "T", U, "//H."}},
          {"no title data: the later areas before the host item",
           {{"250a", "E"}, {"260a", "A"}, {"440a", "S"}, {"773t", "H"}},
           {"", "", U, ".-E.-A.-(S)//H."}},
          {"no title data, no host item",
           {{"250a", "E"}, {"260a", "A"}},
           {"", "", U, ""}},
      },
      1);
}

// ---------------------------------------------------------------------------
// Modes

TEST_F(CardTest, WholeCardMode) {
  // Heading, body and host item are separated by one space each. The space after the heading
  // depends on there being one, while the one after the body is written even for an empty record,
  // which gives " ". Element 4 is set to "" when there is no host item and otherwise left alone,
  // as the host item is then part of element 1.
  check(
      {
          {"heading, body and host item",
           {{"100a", "P"}, {"245a", "T"}, {"773t", "H"}},
           {"P. T //H.", U, U, U}},
          {"heading and body, no host item",
           {{"100a", "P"}, {"245a", "T"}},
           {"P. T ", U, U, ""}},
          {"no heading", {{"245a", "T"}, {"260a", "A"}}, {"T.-A ", U, U, ""}},
          {"no title data",
           {{"100a", "P"}, {"250a", "E"}, {"773t", "H"}},
           {"P. .-E //H.", U, U, U}},
          {"empty record", {}, {" ", U, U, ""}},
      },
      2);
}

TEST_F(CardTest, OtherModesStoreOnlyTheEmptyHostItem) {
  // Two records that differ in the 773t alone, because that decides whether element 4 is written
  // in these modes.
  const Items full = {
      {"100a", "P"}, {"245a", "T"}, {"245n", "N"}, {"773t", "H"}};
  const Items bare = {{"100a", "P"}, {"245a", "T"}, {"245n", "N"}};
  for (long long mode : {0, 3, -1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    EXPECT_EQ(card(record(full), mode), (Parts{U, U, U, U}));
    EXPECT_EQ(card(record(bare), mode), (Parts{U, U, U, ""}));
    EXPECT_EQ(card(record({}), mode), (Parts{U, U, U, ""}));
  }
}

// The mode is read as a 16-bit integer.
TEST_F(CardTest, ModeIsSixteenBits) {
  const Elements r = record({{"100a", "P"}, {"245a", "T"}});
  // 65537 is 65536 + 1 and keeps 1 in its low 16 bits, so it gives the separate parts; 65538 keeps
  // 2 and gives the whole card.
  EXPECT_EQ(card(r, 65537), (Parts{"P.", "T", U, ""}));
  EXPECT_EQ(card(r, 65538), (Parts{"P. T ", U, U, ""}));
}

TEST_F(CardTest, EmptyRecordInPartsMode) {
  // Heading and body are stored as "" even when nothing was found, while element 3 is not written,
  // as there is no multi-part item.
  EXPECT_EQ(card(record({}), 1), (Parts{"", "", U, ""}));
}

// A card_parts array shorter than four elements loses the other stores.
TEST_F(CardTest, ShortPartsArray) {
  const Elements r = record({{"100a", "P"}, {"245a", "T"}, {"773t", "H"}});
  // The record has a host item whose store goes to element 4, past the end of this array; the call
  // must still succeed and fill the two elements that exist.
  Value parts = Value::array(2);
  const Value result =
      call("KV3_CARD", {r.codes, r.values, r.starts, Value::integer(1), parts});
  EXPECT_EQ(result.text(), "");
  // Stops the case here if the length changed, since the reads below rely on both elements. It
  // also shows that the entry does not lengthen the array.
  ASSERT_EQ(parts.length(), 2u);
  EXPECT_EQ(text_of(parts.at(1)), "P.");
  EXPECT_EQ(text_of(parts.at(2)), "T");
}

// ---------------------------------------------------------------------------
// Irregular arrays

TEST_F(CardTest, ArrayLengths) {
  // The codes array's length is read as 16 bits: 32768 reads negative and
  // 65536 as 0, both leaving no elements; 65537 reads as 1.
  for (std::size_t length : {32768u, 65536u, 65537u}) {
    SCOPED_TRACE("codes array of " + std::to_string(length));
    Elements r = record({{"100a", "P"}});
    // The array is longer than the values and starts taken from the one-item record; only its
    // length as read in 16 bits decides how much of it is looked at.
    Value codes = Value::array(length, Value::string("245a"));
    // The one 100a stands in element 1, so "P." proves that this element was read and an empty
    // heading that none was.
    codes.at(1) = Value::string("100a");
    r.codes = codes;
    const Parts expected =
        length == 65537u ? Parts{"P.", "", U, ""} : Parts{"", "", U, ""};
    EXPECT_EQ(card(r, 1), expected);
  }
  // Values past the end of the values array read as "".
  Elements r = record({{"100a", "P"}, {"245a", "T"}, {"250a", "E"}});
  // The 245a and 250a codes are still found, but both values lie past the end and add nothing;
  // what remains of the body is the mark between them, ".-".
  r.values = Value::strings({"P"});
  EXPECT_EQ(card(r, 1), (Parts{"P.", ".-", U, ""}));
  // Codes that are no strings match nothing; short codes match no key.
  Elements odd = record({{"100a", "P"}, {"245a", "T"}, {"24", "X"}});
  // An integer 100 is not taken for the text "100a", so the value P reaches no heading. The title
  // after it is found as usual.
  odd.codes.at(1) = Value::integer(100);
  EXPECT_EQ(card(odd, 1), (Parts{"", "T", U, ""}));
}

// ---------------------------------------------------------------------------
// The bound of the card text: a part, or the whole card, holds at most
// 10239 characters; what would go past them is dropped.

TEST_F(CardTest, LongTextIsCutAtTheBound) {
  constexpr std::size_t kLimit = 10239;
  // Chosen so that neither the heading nor the title alone explains the cut in whole-card mode:
  // 6000 characters fit, and 12000 exceed the bound by themselves.
  const std::string a(6000, 'a');
  const std::string b(12000, 'b');
  // Exactly as long as the bound, so the text is complete but no room is left for the heading's
  // closing full stop.
  const std::string full(kLimit, 'p');
  struct LongCase {
    const char* name;
    Items record;
    long long mode;
    Parts expected;
  };
  // In parts mode every part has the full bound to itself: after a general part cut at 10239
  // characters the specific part still reads "N". In whole-card mode the bound covers the sum:
  // 6000 of a, two for ". " and 4237 of b make 10239, and the host item is dropped. Element 4
  // stays unwritten all the same, because the record does have a host item.
  const LongCase cases[] = {
      {"parts mode: a long title",
       {{"100a", "P"}, {"245a", b.c_str()}, {"773t", "H"}},
       1,
       {"P.", std::string(kLimit, 'b'), U, "//H."}},
      {"parts mode: a heading that fills the text gets no full stop",
       {{"100a", full.c_str()}, {"245a", "T"}},
       1,
       {full, "T", U, ""}},
      {"parts mode: a long general part, then the specific part",
       {{"245a", b.c_str()}, {"245n", "N"}, {"300c", "C"}},
       1,
       {"", std::string(kLimit, 'b'), "N", ""}},
      {"whole-card mode: heading and title",
       {{"100a", a.c_str()}, {"245a", b.c_str()}, {"773t", "H"}},
       2,
       {a + ". " + std::string(kLimit - a.size() - 2, 'b'), U, U, U}},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(card(record(c.record), c.mode), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Records unpacked from ISO 2709 by KV3_DSMARC

TEST_F(CardTest, UnpackedRecords) {
  // One record with its expected result in both modes, so that the parts and the whole card are
  // checked against the same input.
  struct IsoCase {
    const char* name;
    std::string record;
    Parts parts;
    std::string whole;
  };
  // Real punctuation meets the rule for marks here: "2nd ed." followed by ".-" gives "2nd ed.-",
  // and "Jones, K." gets no second full stop. The second series has a 440y, which as a second
  // statement follows a plain comma and not ", ISSN ". In the other record the 245n and 245p split
  // the data, so Moscow and 20 cm stand in the general part, 1990 and 300 p. in the specific one.
  const IsoCase cases[] = {
      {"book with an author's dates, two series and a host item",
       iso2709({
           {"001", "id-1"},
           {"100", data_field("1 ", {{'a', "Smith, J."}, {'d', "1950-"}})},
           {"245",
            data_field("10",
                       {{'a', "Title"}, {'b', "subtitle"}, {'c', "J. Smith"}})},
           {"250", data_field("  ", {{'a', "2nd ed."}})},
           {"260",
            data_field("  ", {{'a', "London"}, {'b', "Pub"}, {'c', "1999"}})},
           {"300",
            data_field("  ", {{'a', "200 p."}, {'b', "ill."}, {'c', "24 cm"}})},
           {"440", data_field(" 0", {{'a', "Series"}, {'v', "5"}})},
           {"440", data_field(" 0", {{'a', "Other"}, {'y', "1234-5678"}})},
           {"773", data_field("0 ", {{'t', "Host"}, {'g', "Vol. 2"}})},
       }),
       {"Smith, J. (1950-).",
        "Title:subtitle/J. Smith.-2nd ed.-London:Pub,1999.-200 p.:ill.;24 "
        "cm.-(Series;5).-(Other,1234-5678)",
        U, "//Host.-Vol. 2."},
       "Smith, J. (1950-). Title:subtitle/J. Smith.-2nd ed.-London:Pub,1999."
       "-200 p.:ill.;24 cm.-(Series;5).-(Other,1234-5678) //Host.-Vol. 2."},
      {"volume of a set with a co-author",
       iso2709({
           {"100", data_field("1 ", {{'a', "Smith, J."}})},
           {"245",
            data_field("10",
                       {{'a', "Works"}, {'n', "Vol. 2"}, {'p', "Letters"}})},
           {"260", data_field("  ", {{'a', "Moscow"}, {'c', "1990"}})},
           {"300", data_field("  ", {{'a', "300 p."}, {'c', "20 cm"}})},
           {"700", data_field("1 ", {{'a', "Jones, K."}})},
       }),
       {"Smith, J., Jones, K.", "Works.-Moscow.-20 cm.",
        "Vol. 2:Letters.-1990.-300 p.", ""},
       "Smith, J., Jones, K. Works.-Moscow.-20 cm.-Vol. 2:Letters.-1990.-300 "
       "p. "},
  };
  for (const IsoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Unpacked u = unpack(c.record);
    // Both modes run on the same three arrays, so the second call would also show it if the first
    // had changed them.
    const Elements r{u.codes, u.values, u.starts};
    EXPECT_EQ(card(r, 1), c.parts);
    const Parts whole = card(r, 2);
    EXPECT_EQ(whole[0], c.whole);
    // An empty fourth part in mode 1 means that there is no host item, and then mode 2 stores ""
    // as well. With a host item mode 2 has already put it into element 1 and leaves this one NIL.
    EXPECT_EQ(whole[3], c.parts[3].empty() ? "" : U);
  }
}

}  // namespace
}  // namespace talvik::testing
