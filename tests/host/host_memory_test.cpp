// How the host holds memory: assignments that refer to the value they
// replace, working memory given back when a store throws, fetched strings
// kept for the call, the bytes unpacking holds, and values shared between
// threads.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "talvik/extend.h"
#include "talvik/host.h"
#include "talvik/marc.h"

namespace talvik::testing {
namespace {

using std::string_literals::operator""s;

std::string show(const Value& value) {
  if (value.is_string()) return quoted_bytes(value.text());
  if (value.is_logical()) return value.truth() ? ".T." : ".F.";
  if (value.is_array()) {
    std::string out = "{";
    for (std::size_t i = 1; i <= value.length(); ++i) {
      if (i > 1) out += ", ";
      out += show(value.at(i));
    }
    return out + "}";
  }
  return value.is_nil() ? "NIL" : "other";
}

const std::string kLong(40, 'L');

// --- Assignments from a part of the value they replace -------------------

TEST(ValueAssignmentTest, AValueTakenFromTheOneItReplacesKeepsItsData) {
  struct Kind {
    const char* name;
    std::function<Value()> make;  // the element the assignment takes
  };
  const Kind kinds[] = {
      {"short string", [] { return Value::string("abc"); }},
      {"long string", [] { return Value::string(kLong); }},
      {"array",
       [] {
         return Value::strings({"x", kLong});
       }},
  };
  struct Form {
    const char* name;
    std::function<void(Value&)> assign;
    bool nested;  // the element lies one array further down
  };
  const Form forms[] = {
      {"a = move(a.at(1))", [](Value& a) { a = std::move(a.at(1)); }, false},
      {"b = b.at(1)", [](Value& b) { b = b.at(1); }, false},
      {"c = c.at(1), c.at(1) an array", [](Value& c) { c = c.at(1); }, true},
      {"c = move(c.at(1)), c.at(1) an array",
       [](Value& c) { c = std::move(c.at(1)); }, true},
  };
  for (const Kind& kind : kinds) {
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(kind.name) + ", " + form.name);
      Value inner = Value::array(2);
      inner.at(1) = kind.make();
      inner.at(2) = Value::string(kLong + "2");
      Value outer = Value::array(2);
      outer.at(1) = form.nested ? std::move(inner) : kind.make();
      outer.at(2) = Value::string(kLong + "3");
      const std::string expected =
          form.nested
              ? "{" + show(kind.make()) + ", " + quoted_bytes(kLong + "2") + "}"
              : show(kind.make());
      form.assign(outer);
      EXPECT_EQ(show(outer), expected);
    }
  }
}

TEST(ValueAssignmentTest, AValueAssignedToItselfStays) {
  for (const Value& made :
       {Value::string("abc"), Value::string(kLong), Value::strings({"x"})}) {
    SCOPED_TRACE(show(made));
    Value a = made;
    const Value& same = a;
    a = same;
    EXPECT_EQ(show(a), show(made));
    Value& alias = a;
    a = std::move(alias);
    EXPECT_EQ(show(a), show(made));
  }
}

// --- Working memory when a store throws -----------------------------------

// A record with the areas a card uses, and a work list for its listing.
std::string card_record() {
  return iso2709({
      {"001", "id-1"},
      {"100", data_field("1 ", {{'a', "Author, A."}})},
      {"245", data_field("10", {{'a', "A title of some length"},
                                {'b', "and its other title"},
                                {'c', "by A. Author"}})},
      {"260",
       data_field("  ", {{'a', "Place"}, {'b', "Publisher"}, {'c', "2001"}})},
      {"300", data_field("  ", {{'a', "123 p."}})},
      {"773", data_field("0 ", {{'t', "The host item"}, {'g', "p. 1-2"}})},
  });
}

class StoreFailureTest : public HostTest {
 protected:
  // Runs the call with its k-th store failing, for k = 1, 2, ... until a
  // call runs through; every failed call leaves nothing allocated.
  void fail_each_store(const std::function<void()>& call_entry) {
    int failed = 0;
    for (std::size_t k = 1; k < 1000; ++k) {
      SCOPED_TRACE(k);
      host.fail_store_nth(k);
      bool threw = false;
      try {
        call_entry();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      host.fail_store_nth(0);
      EXPECT_EQ(host.allocator().outstanding_blocks(), 0u);
      if (!threw) break;
      ++failed;
    }
    EXPECT_GT(failed, 0) << "no store failed";
  }
};

TEST_F(StoreFailureTest, ListingGivesBackItsMemory) {
  const Unpacked u = unpack(card_record());
  const Value work_codes = Value::strings({"2458", "245a", "260a", "300a"});
  const Value prompts = Value::strings({"Ind", "Title", "Place", "Pages"});
  const Value work_starts = Value::logicals({true, false, true, true});
  fail_each_store([&] {
    host.call("KV3_SRMARC",
              {u.codes, u.values, work_codes, prompts, Value::array(40),
               Value::array(40), Value::array(40), Value::array(40), u.starts,
               work_starts});
  });
}

TEST_F(StoreFailureTest, CardGivesBackItsMemory) {
  const Unpacked u = unpack(card_record());
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    fail_each_store([&] {
      host.call("KV3_CARD", {u.codes, u.values, u.starts, Value::integer(mode),
                             Value::array(4)});
    });
  }
}

TEST_F(StoreFailureTest, CutGivesBackItsMemory) {
  const Value text = Value::string(
      "Words enough to break into several lines of a narrow width");
  for (int width : {80, 12}) {
    SCOPED_TRACE(width);
    fail_each_store([&] {
      host.call("CUT", {text, Value::integer(2), Value::integer(0),
                        Value::integer(width), Value::integer(1)});
    });
  }
}

// --- Fetched strings ------------------------------------------------------

using FetchTest = ProbeTest;

// More short strings than the frame's own storage holds, and long ones,
// all valid and terminated until the entry returns, even after stores
// replace the elements they came from.
TEST_F(FetchTest, EveryFetchedStringLastsUntilTheEntryReturns) {
  constexpr long kCount = 300;
  Value array = Value::array(kCount);
  std::vector<std::string> expected;
  for (long i = 1; i <= kCount; ++i) {
    std::string text =
        std::to_string(i) + std::string(static_cast<std::size_t>(i % 30), 'x');
    if (i % 7 == 0) text += kLong;
    array.at(static_cast<std::size_t>(i)) = Value::string(text);
    expected.push_back(text);
  }
  std::vector<std::string> seen;
  run({array}, [&] {
    std::vector<ext::Text> texts;
    for (long i = 1; i <= kCount; ++i) {
      texts.push_back(ext::fetch_string(1, i));
      ext::store_string(1, i, "replaced");
    }
    for (const ext::Text& t : texts) {
      seen.emplace_back(t.chars, t.size);
      EXPECT_EQ(t.chars[t.size], '\0');
    }
  });
  EXPECT_EQ(seen, expected);
}

// A string stored from the characters of a fetched string holds the same
// bytes, and a fetch of it gives them with a zero byte after them, also
// when it is a part from the middle of the fetched string.
TEST_F(FetchTest, StringsStoredFromAFetchedStringReadBackWhole) {
  const std::string text = kLong + "middle part of the text" + kLong;
  struct Case {
    std::size_t from;
    std::size_t size;
  };
  const Case cases[] = {
      {0, text.size()}, {0, 30}, {10, 40}, {text.size() - 30, 30}, {5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "+" + std::to_string(c.size));
    Value array = Value::array(2);
    std::string refetched;
    bool terminated = false;
    run({Value::string(text), array}, [&] {
      const ext::Text t = ext::fetch_string(1);
      ext::store_counted(2, 1, t.chars + c.from, c.size);
      const ext::Text back = ext::fetch_string(2, 1);
      refetched.assign(back.chars, back.size);
      terminated = back.chars[back.size] == '\0';
      ext::store_counted(2, 2, back.chars + 1, back.size - 1);
    });
    EXPECT_EQ(array.at(1).text(), text.substr(c.from, c.size));
    EXPECT_EQ(refetched, text.substr(c.from, c.size));
    EXPECT_TRUE(terminated);
    EXPECT_EQ(array.at(2).text(), text.substr(c.from + 1, c.size - 1));
  }
}

// --- The bytes that unpacking holds ---------------------------------------

// A record of `entries` directory entries that all point at one data field
// of `field_size` bytes with `marks` subfields.
std::string entries_on_one_field(int entries, std::size_t field_size,
                                 int marks) {
  std::string field = "10";
  const std::size_t part = (field_size - 2) / static_cast<std::size_t>(marks);
  for (int m = 0; m < marks; ++m) {
    field += marc::kSubfieldMark;
    field += 'a';
    field.append(part - 2, 'v');
  }
  field += marc::kFieldEnd;
  std::string directory;
  char entry[16];
  for (int e = 0; e < entries; ++e) {
    std::snprintf(entry, sizeof entry, "245%04d%05d", 9999, 0);
    directory += entry;
  }
  directory += marc::kFieldEnd;
  const std::size_t base = 24 + directory.size();
  char number[8];
  std::snprintf(number, sizeof number, "%05zu", base % 100000);
  return "00000nam  22" + std::string(number) + " i 4500" + directory + field +
         marc::kRecordEnd;
}

TEST_F(HostTest, UnpackingHoldsAboutTheRecordAndAFixedAmountPerElement) {
  struct Case {
    const char* name;
    std::string record;
  };
  const Case cases[] = {
      {"64 KB, every entry on one long field",
       entries_on_one_field(2000, 40000, 1)},
      {"1 MB, 3000 entries on one 1 MB subfield",
       entries_on_one_field(3000, 1 << 20, 1)},
      {"entries on one field of many subfields",
       entries_on_one_field(300, 30000, 100)},
      {"1 MB of zero bytes", std::string(1 << 20, '\0')},
  };
  // The three arrays' elements; a value of the host is 32 bytes.
  constexpr std::size_t kPerElement = 3 * 32;
  constexpr std::size_t kFixed = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Unpacked u = unpack(c.record);
    const std::size_t held = Value::held_bytes({u.values, u.codes, u.starts});
    EXPECT_LE(held, c.record.size() + kPerElement * u.count + kFixed);
    EXPECT_GT(u.count, 100u);
  }
}

// --- Threads --------------------------------------------------------------

// Eight threads, each with its own host, list and compose cards from the
// same record's arrays at once, and get what one thread gets.
TEST(HostThreadTest, HostsInSeparateThreadsShareOneRecordsValues) {
  Host unpacker;
  unpacker.bind(module_entries());
  const Value record = Value::string(card_record());
  const auto count = static_cast<std::size_t>(
      unpacker.call("KV3_CFSF", {record}).number_value());
  const Value values = Value::array(count);
  const Value codes = Value::array(count);
  const Value starts = Value::array(count, Value::logical(false));
  unpacker.call("KV3_DSMARC", {record, values, codes, starts});
  const Value work_codes = Value::strings({"2458", "245a", "260a", "300a"});
  const Value prompts = Value::strings({"Ind", "Title", "Place", "Pages"});
  const Value work_starts = Value::logicals({true, false, true, true});

  auto run_both = [&](Host& host) {
    const Value parts = Value::array(4);
    host.call("KV3_CARD", {codes, values, starts, Value::integer(2), parts});
    const Value listed = Value::array(40);
    host.call("KV3_SRMARC", {codes, values, work_codes, prompts,
                             Value::array(40), Value::array(40),
                             Value::array(40), listed, starts, work_starts});
    return show(parts) + show(listed);
  };
  const std::string expected = run_both(unpacker);

  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Host host;
      host.bind(module_entries());
      std::string last;
      for (int round = 0; round < 20; ++round) last = run_both(host);
      got[static_cast<std::size_t>(t)] = last;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(got[static_cast<std::size_t>(t)], expected);
  }
}

}  // namespace
}  // namespace talvik::testing
