// The host layer under hostile use: fetched strings against later stores,
// shared ranges and their ends, assignments from parts of the value they
// replace, the memory a call holds during and after it (also when it ends
// by a throw), the operations' answers at their edges, and values shared
// between threads.
#include <gtest/gtest.h>

#include <barrier>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "talvik/extend.h"
#include "talvik/host.h"
#include "talvik/marc.h"
#include "talvik/module.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALVIK_TEST_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALVIK_TEST_SANITIZED_HEAP 1
#endif

#if defined(TALVIK_TEST_SANITIZED_HEAP)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace talvik::testing {
namespace {

using std::string_literals::operator""s;

// The bytes the process has taken from the heap and not given back.
std::size_t heap_in_use() {
#if defined(TALVIK_TEST_SANITIZED_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

#if defined(TALVIK_TEST_SANITIZED_HEAP)
constexpr bool kExactHeap = true;
#else
constexpr bool kExactHeap = false;
#endif

// How much the heap grew over `body`, as a signed number.
long long heap_growth(const std::function<void()>& body) {
  const std::size_t before = heap_in_use();
  body();
  return static_cast<long long>(heap_in_use()) - static_cast<long long>(before);
}

std::string letters(std::size_t size, char first = 'A') {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) {
    s[i] = static_cast<char>(first + static_cast<char>(i % 26));
  }
  return s;
}

const std::string kLong = letters(40);

// --- Assignments from a part of the value they replace -------------------

// A chain of arrays `depth` deep whose innermost element 1 is `leaf`; each
// array also holds a long string at element 2.
Value nested(int depth, const Value& leaf) {
  Value v = leaf;
  for (int d = 0; d < depth; ++d) {
    Value outer = Value::array(2);
    outer.at(1) = std::move(v);
    outer.at(2) = Value::string(kLong + std::to_string(d));
    v = std::move(outer);
  }
  return v;
}

// Element 1, `depth` times down.
Value& down(Value& v, int depth) {
  Value* at = &v;
  for (int d = 0; d < depth; ++d) at = &at->at(1);
  return *at;
}

TEST(ValueAssignmentTest, AssignmentFromAnyDepthOfItselfKeepsTheData) {
  const Value leaves[] = {Value::string("abc"), Value::string(kLong),
                          Value::strings({"x", kLong.c_str()}), Value(),
                          Value::integer(7)};
  for (const Value& leaf : leaves) {
    for (int depth = 1; depth <= 4; ++depth) {
      for (int taken = 1; taken <= depth; ++taken) {
        for (bool move : {false, true}) {
          SCOPED_TRACE(show(leaf) + " depth " + std::to_string(depth) +
                       " taken " + std::to_string(taken) +
                       (move ? " moved" : " copied"));
          Value v = nested(depth, leaf);
          const std::string expected = show(down(v, taken));
          if (move) {
            v = std::move(down(v, taken));
          } else {
            v = down(v, taken);
          }
          EXPECT_EQ(show(v), expected);
        }
      }
    }
  }
}

// An element assigned from itself or from an element below it, and an
// element given the value of an element of its own array.
TEST(ValueAssignmentTest, AnElementAssignedFromItsOwnArrayKeepsTheData) {
  struct Case {
    const char* name;
    std::function<void(Value&)> assign;
    const char* expected;
  };
  const std::string L = "\"" + kLong + "\"";
  const Case cases[] = {
      {"a[1] = a[1]", [](Value& a) { a.at(1) = a.at(1); }, nullptr},
      {"a[1] = move(a[1])", [](Value& a) { a.at(1) = std::move(a.at(1)); },
       nullptr},
      {"a[1] = a[1][1]", [](Value& a) { a.at(1) = a.at(1).at(1); }, "inner"},
      {"a[1] = move(a[1][1])",
       [](Value& a) { a.at(1) = std::move(a.at(1).at(1)); }, "inner"},
      {"a[2] = a[1][1], then a[1] = a[2]",
       [](Value& a) {
         a.at(2) = a.at(1).at(1);
         a.at(1) = a.at(2);
       },
       "both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value a = Value::array(2);
    a.at(1) = Value::strings({kLong.c_str(), "short"});
    a.at(2) = Value::string(kLong + "2");
    const std::string before = show(a);
    c.assign(a);
    if (c.expected == nullptr) {
      EXPECT_EQ(show(a), before);
    } else if (std::string(c.expected) == "inner") {
      EXPECT_EQ(show(a), "{" + L + ", \"" + kLong + "2\"}");
    } else {
      EXPECT_EQ(show(a), "{" + L + ", " + L + "}");
    }
  }
}

TEST(ValueAssignmentTest, AMovedFromValueIsNilAndCanBeUsedAgain) {
  const Value kinds[] = {Value::string("abc"), Value::string(kLong),
                         Value::strings({"x", kLong.c_str()}),
                         Value::integer(5)};
  for (const Value& kind : kinds) {
    SCOPED_TRACE(show(kind));
    Value a = kind;
    Value b = std::move(a);
    EXPECT_TRUE(a.is_nil());
    EXPECT_EQ(a.text(), "");
    EXPECT_EQ(a.length(), 0u);
    EXPECT_EQ(show(b), show(kind));
    Value c;
    c = std::move(b);
    EXPECT_TRUE(b.is_nil());
    b = std::move(a);  // from a moved-from value
    EXPECT_TRUE(b.is_nil());
    a = Value::string(kLong);
    EXPECT_EQ(a.text(), kLong);
    EXPECT_EQ(show(c), show(kind));
  }
}

// --- Fetched strings against stores in the same call ----------------------

using FetchTest = ProbeTest;
using StoreSharingTest = ProbeTest;

std::string text_of(const ext::Text& t) { return {t.chars, t.size}; }

// Each body fetches, stores and then reads what it fetched; every fetched
// text keeps its bytes and its zero byte up to the entry's return, and the
// array holds what the stores put there.
TEST_F(FetchTest, FetchedTextsOutliveTheStoresThatReplaceThem) {
  const std::string record = letters(200);
  struct Case {
    const char* name;
    // Parameter 1: `record`; parameter 2: {long, short, long}.
    std::function<std::vector<std::string>()> body;
    std::vector<std::string> seen;
    std::vector<std::string> after;  // parameter 2 after the call
  };
  const std::string e1 = letters(50, 'a');
  const std::string e3 = letters(30, 'K');
  const Case cases[] = {
      {"a long element stored from its own text",
       [] {
         const ext::Text t = ext::fetch_string(2, 1);
         ext::store_counted(2, 1, t.chars, t.size);
         return std::vector<std::string>{text_of(t)};
       },
       {e1},
       {e1, "short", e3}},
      {"a long element stored from a part of its own text",
       [] {
         const ext::Text t = ext::fetch_string(2, 1);
         ext::store_counted(2, 1, t.chars + 3, t.size - 3);
         const ext::Text again = ext::fetch_string(2, 1);
         ext::store_counted(2, 1, again.chars + 1, again.size - 2);
         return std::vector<std::string>{text_of(t), text_of(again)};
       },
       {e1, e1.substr(3)},
       {e1.substr(4, e1.size() - 5), "short", e3}},
      {"a short element stored from its own text, then replaced",
       [] {
         const ext::Text t = ext::fetch_string(2, 2);
         ext::store_string(2, 2, t.chars);
         ext::store_string(2, 2, "other");
         return std::vector<std::string>{text_of(t)};
       },
       {"short"},
       {e1, "other", e3}},
      {"a short element fetched again after each store into it",
       [] {
         const ext::Text t = ext::fetch_string(2, 2);
         ext::store_string(2, 2, "other");
         const ext::Text other = ext::fetch_string(2, 2);
         ext::store_counted(2, 2, "short", 5);
         const ext::Text back = ext::fetch_string(2, 2);
         ext::store_counted(2, 2, "shor", 4);
         const ext::Text shorter = ext::fetch_string(2, 2);
         return std::vector<std::string>{text_of(t), text_of(other),
                                         text_of(back), text_of(shorter)};
       },
       {"short", "other", "short", "shor"},
       {e1, "shor", e3}},
      {"a part of element 1 into element 3, then element 1 replaced",
       [] {
         const ext::Text t = ext::fetch_string(2, 1);
         ext::store_counted(2, 3, t.chars + 10, 30);
         ext::store_logical(2, 1, 1);
         const ext::Text moved = ext::fetch_string(2, 3);
         ext::store_string(2, 1, "x");
         return std::vector<std::string>{text_of(t), text_of(moved)};
       },
       {e1, e1.substr(10, 30)},
       {"x", "short", e1.substr(10, 30)}},
      {"a middle part of the record, fetched back, then replaced twice",
       [] {
         const ext::Text r = ext::fetch_string(1);
         ext::store_counted(2, 1, r.chars + 50, 60);
         const ext::Text part = ext::fetch_string(2, 1);
         ext::store_counted(2, 1, part.chars + 5, 40);
         const ext::Text smaller = ext::fetch_string(2, 1);
         ext::store_string(2, 1, "");
         return std::vector<std::string>{text_of(part), text_of(smaller)};
       },
       {record.substr(50, 60), record.substr(55, 40)},
       {"", "short", e3}},
      {"every element replaced by an array's worth of stores",
       [] {
         std::vector<ext::Text> texts;
         for (long i = 1; i <= 3; ++i) texts.push_back(ext::fetch_string(2, i));
         for (int round = 0; round < 20; ++round) {
           for (long i = 1; i <= 3; ++i) {
             const ext::Text t = ext::fetch_string(2, i);
             ext::store_counted(2, i % 3 + 1, t.chars, t.size);
           }
         }
         std::vector<std::string> out;
         for (const ext::Text& t : texts) out.push_back(text_of(t));
         return out;
       },
       {e1, "short", e3},
       // In order, element 2 takes element 1's text, element 3 then takes
       // element 2's, and element 1 element 3's: all hold element 1's.
       {e1, e1, e1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value values = Value::array(3);
    values.at(1) = Value::string(e1);
    values.at(2) = Value::string("short");
    values.at(3) = Value::string(e3);
    std::vector<std::string> seen;
    bool terminated = true;
    run({Value::string(record), values}, [&] {
      seen = c.body();
      // The zero byte after each fetched text, read at the end of the call.
      for (long i = 1; i <= 3; ++i) {
        const ext::Text t = ext::fetch_string(2, i);
        if (t && t.chars[t.size] != '\0') terminated = false;
      }
    });
    EXPECT_EQ(seen, c.seen);
    EXPECT_TRUE(terminated);
    ASSERT_EQ(values.length(), 3u);
    for (std::size_t i = 1; i <= 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(values.at(i).text(), c.after[i - 1]);
    }
  }
}

// Parts of a long string at every offset and of sizes around the inline
// capacity, stored in one call and fetched in the next: each reads back
// byte for byte, zero bytes inside kept, with a zero byte right after its
// last character.
TEST_F(StoreSharingTest, SharedRangesEndWhereTheirStoreEnded) {
  std::string source = letters(90);
  source[30] = '\0';
  source[61] = '\0';
  const std::size_t sizes[] = {21, 22, 23, 24, 31, 47, 60};
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  for (std::size_t size : sizes) {
    for (std::size_t from = 0; from + size <= source.size(); from += 7) {
      parts.emplace_back(from, size);
    }
    parts.emplace_back(source.size() - size, size);
  }
  const Value stored = Value::array(parts.size());
  run({Value::string(source), stored}, [&] {
    const ext::Text t = ext::fetch_string(1);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      ext::store_counted(2, static_cast<long>(k + 1), t.chars + parts[k].first,
                         parts[k].second);
    }
  });
  std::vector<std::string> fetched(parts.size());
  std::vector<char> after(parts.size(), 'x');
  run({stored}, [&] {
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const ext::Text t = ext::fetch_string(1, static_cast<long>(k + 1));
      fetched[k] = text_of(t);
      after[k] = t.chars[t.size];
    }
  });
  for (std::size_t k = 0; k < parts.size(); ++k) {
    SCOPED_TRACE(std::to_string(parts[k].first) + "+" +
                 std::to_string(parts[k].second));
    const std::string expected = source.substr(parts[k].first, parts[k].second);
    EXPECT_EQ(stored.at(k + 1).text(), expected);
    EXPECT_EQ(fetched[k], expected);
    EXPECT_EQ(after[k], '\0');
  }
  // The long parts share the source's block: the array holds it once.
  EXPECT_LT(Value::held_bytes({stored}),
            source.size() + 64 * (parts.size() + 2));
}

// A part that no fetch of this call made a block of is copied; one whose
// block was fetched long ago still comes back whole.
TEST_F(StoreSharingTest, AStoreFromAnOlderFetchIsStillWhole) {
  Value strings = Value::array(20);
  for (std::size_t i = 1; i <= 20; ++i) {
    strings.at(i) = Value::string(letters(40 + i, static_cast<char>('A' + i)));
  }
  const Value out = Value::array(2);
  run({strings, out}, [] {
    const ext::Text first = ext::fetch_string(1, 1);
    for (long i = 2; i <= 20; ++i) ext::fetch_string(1, i);
    ext::store_counted(2, 1, first.chars + 2, 30);
    ext::store_counted(2, 2, first.chars, first.size);
  });
  EXPECT_EQ(out.at(1).text(), letters(41, 'B').substr(2, 30));
  EXPECT_EQ(out.at(2).text(), letters(41, 'B'));
}

// A part fetched twice, or through two elements that hold the same part,
// is one copy; the copy and the stores from it outlive the call.
TEST_F(FetchTest, APartIsCopiedOncePerCall) {
  const std::string record = letters(300);
  const Value values = Value::array(3);
  const char* first = nullptr;
  const char* second = nullptr;
  const char* third = nullptr;
  run({Value::string(record), values}, [&] {
    const ext::Text r = ext::fetch_string(1);
    ext::store_counted(2, 1, r.chars + 100, 50);
    ext::store_counted(2, 2, r.chars + 100, 50);
    first = ext::fetch_string(2, 1).chars;
    second = ext::fetch_string(2, 2).chars;
    third = ext::fetch_string(2, 1).chars;
    ext::store_counted(2, 3, first, 50);
  });
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, third);
  const Value kept = values.at(3);
  EXPECT_EQ(kept.text(), record.substr(100, 50));
}

// A value shared from a record's block keeps the block after the record,
// the array and every other value are gone.
TEST_F(StoreSharingTest, ASharedRangeOutlivesEverythingElse) {
  std::optional<Value> record = Value::string(letters(500));
  std::optional<Value> values = Value::array(2);
  run({*record, *values}, [] {
    const ext::Text r = ext::fetch_string(1);
    ext::store_counted(2, 1, r.chars + 200, 100);
    ext::store_counted(2, 2, r.chars + 400, 100);
  });
  const Value kept = values->at(1);
  const Value tail = values->at(2);
  values.reset();
  record.reset();
  EXPECT_EQ(kept.text(), letters(500).substr(200, 100));
  EXPECT_EQ(tail.text(), letters(500).substr(400, 100));
  std::string refetched;
  run({kept}, [&] { refetched = text_of(ext::fetch_string(1)); });
  EXPECT_EQ(refetched, letters(500).substr(200, 100));
}

// Results are copies: a result taken from a fetched string, short, long or
// a part, stays when the call and its fetched strings are gone.
TEST_F(FetchTest, AResultFromAFetchedStringIsACopy) {
  const std::string record = letters(120);
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string expected;
  };
  const Case cases[] = {
      {"short parameter",
       [] { ext::return_string(ext::fetch_string(3).chars); }, "tiny"},
      {"long parameter", [] { ext::return_string(ext::fetch_string(1).chars); },
       record},
      {"a part of the record",
       [] {
         const ext::Text r = ext::fetch_string(1);
         ext::store_counted(2, 1, r.chars + 20, 40);
         ext::return_string(ext::fetch_string(2, 1).chars);
         ext::store_string(2, 1, "gone");
       },
       record.substr(20, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value result;
    {
      const Value values = Value::array(1);
      result =
          run({Value::string(record), values, Value::string("tiny")}, c.body);
    }
    EXPECT_EQ(result.text(), c.expected);
  }
}

// Under AddressSanitizer, a read one byte past a fetched string's zero
// byte is caught, wherever the frame keeps the string.
TEST_F(FetchTest, AReadPastTheZeroByteIsCaught) {
#if !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
#else
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<ext::Text()> fetch;
  };
  const Case cases[] = {
      {"short, the first kept", [] { return ext::fetch_string(1, 1); }},
      {"short, past the frame's own room",
       [] {
         for (int i = 0; i < 200; ++i) ext::fetch_string(1, 1);
         return ext::fetch_string(1, 1);
       }},
      {"long, a whole block", [] { return ext::fetch_string(1, 2); }},
      {"long, a part copied",
       [] {
         const ext::Text whole = ext::fetch_string(1, 2);
         ext::store_counted(1, 3, whole.chars + 1, whole.size - 2);
         return ext::fetch_string(1, 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          run({Value::strings({"short", kLong, ""})}, [&] {
            const ext::Text t = c.fetch();
            const volatile char* past = t.chars + t.size + 1;
            std::printf("%d\n", *past);
          });
        },
        "AddressSanitizer");
  }
}

// --- Operations at their edges --------------------------------------------

using ExtendTest = ProbeTest;

TEST_F(ExtendTest, StoresOfEachFormOverEachKindOfElement) {
  const std::string L = "\"" + kLong + "\"";
  struct Case {
    const char* name;
    std::function<void()> store;
    std::string after;  // the array, preset {kLong, {"inner"}}
  };
  const Case cases[] = {
      {"counted from nothing is empty, whatever the count",
       [] { ext::store_counted(1, 1, nullptr, 5); }, R"({"", {"inner"}})"},
      {"counted long with zero bytes",
       [] {
         ext::store_counted(1, 1, "a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0", 24);
       },
       R"({"a\x00b\x00c\x00d\x00e\x00f\x00g\x00h\x00i\x00j\x00k\x00l\x00", {"inner"}})"},
      {"terminated stops at the first zero byte",
       [] { ext::store_string(1, 1, "abcdefghijklmnopqrstuvwxyz\0tail"); },
       R"({"abcdefghijklmnopqrstuvwxyz", {"inner"}})"},
      {"terminated nothing keeps a long string",
       [] { ext::store_string(1, 1, nullptr); }, "{" + L + R"(, {"inner"}})"},
      {"terminated nothing over an array is empty",
       [] { ext::store_string(1, 2, nullptr); }, "{" + L + R"(, ""})"},
      {"logical over a long string", [] { ext::store_logical(1, 1, -1); },
       R"({.T., {"inner"}})"},
      {"logical over an array", [] { ext::store_logical(1, 2, 0); },
       "{" + L + ", .F.}"},
      {"long over an array", [] { ext::store_string(1, 2, kLong.c_str()); },
       "{" + L + ", " + L + "}"},
      {"at the largest index, dropped",
       [] { ext::store_counted(1, LONG_MAX, "x", 1); },
       "{" + L + R"(, {"inner"}})"},
      {"at the smallest index, dropped",
       [] { ext::store_string(1, LONG_MIN, "x"); },
       "{" + L + R"(, {"inner"}})"},
      {"into parameter 0, dropped", [] { ext::store_logical(0, 1, 1); },
       "{" + L + R"(, {"inner"}})"},
      {"into the smallest parameter, dropped",
       [] { ext::store_logical(INT_MIN, 1, 1); }, "{" + L + R"(, {"inner"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value array = Value::array(2);
    array.at(1) = Value::string(kLong);
    array.at(2) = Value::strings({"inner"});
    run({array}, c.store);
    EXPECT_EQ(show(array), c.after);
  }
}

TEST_F(ExtendTest, NumericFetchesAtTheEdgesOfTheirRanges) {
  struct Case {
    const char* name;
    Value value;
    std::int16_t as_int;
    std::int32_t as_long;
  };
  const double two63 = std::ldexp(1.0, 63);
  const Case cases[] = {
      {"largest long long", Value::integer(LLONG_MAX), -1, -1},
      {"smallest long long", Value::integer(LLONG_MIN), 0, 0},
      {"2^63 as a double", Value::number(two63), 0, 0},
      {"-2^63 as a double", Value::number(-two63), 0, 0},
      {"2^64 + 2^20 as a double",
       Value::number(std::ldexp(1.0, 64) + std::ldexp(1.0, 20)), 0, 1 << 20},
      {"2^53 + 2 as a double", Value::number(std::ldexp(1.0, 53) + 2), 2, 2},
      {"1e300", Value::number(1e300), 0, 0},
      {"-1e300", Value::number(-1e300), 0, 0},
      {"largest double", Value::number(std::numeric_limits<double>::max()), 0,
       0},
      {"smallest positive double",
       Value::number(std::numeric_limits<double>::denorm_min()), 0, 0},
      {"-0.0", Value::number(-0.0), 0, 0},
      {"-32768.9", Value::number(-32768.9), -32768, -32768},
      {"32767.9", Value::number(32767.9), 32767, 32767},
      {"-2147483648.5", Value::number(-2147483648.5), 0, INT32_MIN},
      {"4294967295.5", Value::number(4294967295.5), -1, -1},
      {"a negative date", Value::date(-5), 0, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int16_t as_int = 99, by_ref_int = 99;
    std::int32_t as_long = 99, by_ref_long = 99;
    run({c.value, by_ref(c.value)}, [&] {
      as_int = ext::fetch_int(1);
      as_long = ext::fetch_long(1);
      by_ref_int = ext::fetch_int(2);
      by_ref_long = ext::fetch_long(2);
    });
    EXPECT_EQ(as_int, c.as_int);
    EXPECT_EQ(as_long, c.as_long);
    EXPECT_EQ(by_ref_int, c.as_int);
    EXPECT_EQ(by_ref_long, c.as_long);
  }
}

TEST_F(ExtendTest, LogicalFetchOfEachKindOfValue) {
  struct Case {
    const char* name;
    Value value;
    bool truth;
  };
  const Case cases[] = {
      {"numeric 0.5", Value::number(0.5), true},
      {"numeric -0.0", Value::number(-0.0), false},
      {"numeric 65536", Value::integer(65536), true},
      {"smallest positive double",
       Value::number(std::numeric_limits<double>::denorm_min()), true},
      {"string \"T\"", Value::string("T"), false},
      {"long string", Value::string(kLong), false},
      {"date", Value::date(1), false},
      {"array", Value::logicals({true}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool param = !c.truth, element = !c.truth;
    run({c.value, Value::array(1, c.value)}, [&] {
      param = ext::fetch_logical(1);
      element = ext::fetch_logical(2, 1);
    });
    EXPECT_EQ(param, c.truth);
    EXPECT_EQ(element, c.truth);
  }
}

TEST_F(ExtendTest, ElementQueriesAtExtremeIndexes) {
  const Value array = Value::strings({"a", kLong.c_str()});
  struct Case {
    int param;
    long index;
    unsigned type;
  };
  const Case cases[] = {
      {1, LONG_MAX, 512}, {1, LONG_MIN, 512}, {1, 0, 512},
      {1, 2, 1},          {2, 1, 0},  // a NIL parameter is no array
      {3, 1, 0},                      // a string parameter is no array
      {0, 1, 0},          {INT_MAX, 1, 0},    {INT_MIN, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.param) + "," + std::to_string(c.index));
    unsigned type = 99;
    bool nothing = false;
    run({array, Value(), Value::string(kLong)}, [&] {
      type = ext::element_type(c.param, c.index);
      nothing = !ext::fetch_string(c.param, c.index) &&
                ext::fetch_int(c.param, c.index) == 0 &&
                ext::fetch_long(c.param, c.index) == 0;
    });
    EXPECT_EQ(type, c.type);
    if (c.type != 1) {
      EXPECT_TRUE(nothing);
    }
  }
}

// --- Memory a call holds --------------------------------------------------

using FrameMemoryTest = ProbeTest;

// An entry that fetches the same element over and over (the listings do,
// once per row they write) holds no more for it than for one fetch.
TEST_F(FrameMemoryTest, RepeatedFetchesOfOneElementTakeNoMoreMemory) {
  constexpr int kFetches = 100000;
  // The frame may keep a little for each distinct string it handed out.
  constexpr long long kAllowed = 64 * 1024;
  struct Case {
    const char* name;
    long element;
  };
  const Case cases[] = {
      {"short string", 1}, {"long string", 2}, {"a part of a long string", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value array = Value::strings({"short", kLong.c_str(), "x"});
    long long growth = 0;
    run({array}, [&] {
      // Element 3 becomes a part of element 2's block.
      const ext::Text whole = ext::fetch_string(1, 2);
      ext::store_counted(1, 3, whole.chars + 1, whole.size - 2);
      ext::fetch_string(1, c.element);
      growth = heap_growth([&] {
        for (int i = 0; i < kFetches; ++i) ext::fetch_string(1, c.element);
      });
    });
    EXPECT_LE(growth, kAllowed) << growth / kFetches << " bytes per fetch";
  }
}

// KV3_SRMS writes a row per record element for each run of the work list,
// and fetches the row's code, prompt and value for each, also past the
// end of its output arrays. A work list whose tags alternate makes the
// rows, and so the fetches, the product of the two lengths.
TEST_F(FrameMemoryTest, AListingWithManyRowsHoldsNoMoreForEachRow) {
  constexpr int kRecordElements = 300;
  constexpr int kWorkElements = 300;
  std::vector<Item> record;
  for (int k = 0; k < kRecordElements; ++k) {
    record.push_back({"245a", "a value", k == 0});
  }
  std::vector<Item> work;
  for (int k = 0; k < kWorkElements; ++k) {
    work.push_back({k % 2 == 0 ? "245a" : "100a", "Prompt", true});
  }
  const Arrays r = arrays(record);
  const Arrays w = arrays(work);
  long long growth = 0;
  const Value rows = run({r.codes, r.texts, w.codes, w.texts, Value::array(1),
                          Value::array(1), Value::array(1), Value::array(1)},
                         [&] { growth = heap_growth(kv3_srms); });
  EXPECT_EQ(rows.number_value(), 32767) << "the rows, at their 16-bit limit";
  // What the listing's own working memory takes, with room to spare.
  constexpr long long kAllowed = 256 * 1024;
  EXPECT_LE(growth, kAllowed)
      << "for " << kRecordElements * kWorkElements / 2 << " rows";
}

// A record of `entries` control fields 001 over one run of characters:
// entry e starts e characters in and is `span` characters long (its length
// written with a first "digit" past 9 where it needs one), so that no two
// values end at the same place.
std::string control_fields_at_each_offset(int entries, int span) {
  std::string directory;
  char entry[32];
  const int length = span + 1;
  for (int e = 0; e < entries; ++e) {
    std::snprintf(entry, sizeof entry, "001%c%03d%05d",
                  static_cast<char>('0' + length / 1000), length % 1000, e);
    directory += entry;
  }
  directory += marc::kFieldEnd;
  const std::size_t base = marc::kLeaderSize + directory.size();
  char number[8];
  std::snprintf(number, sizeof number, "%05zu", base);
  return "00000nam  22" + std::string(number) + " i 4500" + directory +
         letters(static_cast<std::size_t>(span + entries)) + marc::kFieldEnd +
         marc::kRecordEnd;
}

// A record of `entries` data fields 245 that start at successive subfields
// of one long field of `marks` subfields of `part` characters each.
std::string data_fields_at_each_subfield(int entries, int marks, int part) {
  std::string field = "10";
  for (int m = 0; m < marks; ++m) {
    field += marc::kSubfieldMark;
    field += 'a';
    field += letters(static_cast<std::size_t>(part),
                     static_cast<char>('A' + m % 26));
  }
  field += marc::kFieldEnd;
  std::string directory;
  char entry[32];
  for (int e = 0; e < entries; ++e) {
    // Entry e's indicators are the two characters before subfield e.
    const int start = e * (part + 2);
    std::snprintf(entry, sizeof entry, "2459999%05d", start);
    directory += entry;
  }
  directory += marc::kFieldEnd;
  const std::size_t base = marc::kLeaderSize + directory.size();
  char number[8];
  std::snprintf(number, sizeof number, "%05zu", base);
  return "00000nam  22" + std::string(number) + " i 4500" + directory + field +
         marc::kRecordEnd;
}

// A record of `entries` data fields 245 that all start at one field of
// `marks` subfields of `part` characters each.
std::string data_fields_on_one_field(int entries, int marks, int part) {
  std::string record = data_fields_at_each_subfield(entries, marks, part);
  for (int e = 0; e < entries; ++e) {
    record.replace(marc::kLeaderSize + static_cast<std::size_t>(12 * e) + 7, 5,
                   "00000");
  }
  return record;
}

// A record with an 008 of more than 40 characters at each offset of one run.
std::string long_008_at_each_offset(int entries, int span) {
  std::string record = control_fields_at_each_offset(entries, span);
  for (int e = 0; e < entries; ++e) {
    record[marc::kLeaderSize + static_cast<std::size_t>(12 * e) + 2] = '8';
  }
  return record;
}

// Unpacking and then listing a hostile record: each step may hold about
// the record's length plus a fixed amount per element.
TEST_F(FrameMemoryTest, ListingAHostileRecordHoldsAboutTheRecord) {
  struct Case {
    const char* name;
    std::string record;
    std::size_t elements;  // what unpacking writes
    const char* work_code;
  };
  const Case cases[] = {
      {"control fields, each at its own offset of one run",
       control_fields_at_each_offset(600, 20000), 600, "0017"},
      {"008s of more than 40 characters, each at its own offset",
       long_008_at_each_offset(600, 20000), 600, "0087"},
      // Entry e: its two indicators, then subfields e to 149.
      {"data fields, each from its own subfield of one field",
       data_fields_at_each_subfield(150, 150, 200), 150 * 2 + 150 * 151 / 2,
       "245a"},
      // Three times the shape of 300 entries on one 30000-byte field.
      {"data fields, all on one field of ten subfields",
       data_fields_on_one_field(300, 10, 3000), 300 * 12, "245a"},
      {"data fields, all on one field of one long subfield",
       data_fields_on_one_field(300, 1, 30000), 300 * 3, "245a"},
  };
  constexpr std::size_t kPerElement = 3 * 32 + 64;
  constexpr std::size_t kFixed = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.elements;
    const Value text = Value::string(c.record);
    const Unpacked u = unpacked_arrays(static_cast<double>(n));
    ASSERT_TRUE(
        call("KV3_DSMARC", {text, u.values, u.codes, u.starts}).truth());
    ASSERT_TRUE(u.values.at(n).is_string()) << "the arrays are filled";
    const std::size_t bound = c.record.size() + kPerElement * n + kFixed;
    EXPECT_LE(Value::held_bytes({text, u.values, u.codes, u.starts}), bound)
        << "unpacked";

    const Value work_codes = Value::strings({c.work_code});
    const Value prompts = Value::strings({"Prompt"});
    const Unpacked srms = unpacked_arrays(static_cast<double>(n));
    const Value rows = call(
        "KV3_SRMS", {u.codes, u.values, work_codes, prompts, Value::array(n),
                     srms.codes, srms.starts, srms.values});
    EXPECT_GT(rows.number_value(), 100);
    EXPECT_LE(Value::held_bytes({text, u.values, srms.values}), bound)
        << "the record's values and KV3_SRMS's listing of them";

    const Unpacked srmarc = unpacked_arrays(static_cast<double>(n));
    call("KV3_SRMARC",
         {u.codes, u.values, work_codes, prompts, Value::array(n), srmarc.codes,
          srmarc.starts, srmarc.values, u.starts, Value::logicals({true})});
    EXPECT_TRUE(srmarc.values.at(1).is_string());
    EXPECT_LE(Value::held_bytes({text, u.values, srmarc.values}), bound)
        << "the record's values and KV3_SRMARC's listing of them";
  }
}

// What the listings do with each value: fetch an element that holds a
// part of a record and store the fetched text into another array. The
// second array then holds no characters of its own for the parts: each
// store shares the record's block, however often and in whatever order
// the parts were fetched, and the copies the fetches made end with the
// call.
TEST_F(FrameMemoryTest, StoresOfFetchedPartsHoldNoCopies) {
  const std::string record = letters(20000);
  constexpr long kParts = 10;
  constexpr std::size_t kPartSize = 10000;
  struct Case {
    const char* name;
    long distinct;  // parts p = 1..distinct, element i holds part i % distinct
    long rounds;    // each element fetched and stored this many times
  };
  const Case cases[] = {
      {"one part, refetched", 1, 20},
      {"ten overlapping parts, once each", kParts, 1},
      {"ten overlapping parts, each refetched", kParts, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value values = Value::array(static_cast<std::size_t>(kParts));
    const Value out = Value::array(static_cast<std::size_t>(kParts * c.rounds));
    const Value text = Value::string(record);
    run({text, values, out}, [&] {
      const ext::Text r = ext::fetch_string(1);
      for (long i = 1; i <= kParts; ++i) {
        const long p = i % c.distinct;
        ext::store_counted(2, i, r.chars + 100 * p, kPartSize);
      }
    });
    run({values, out}, [&] {
      long row = 0;
      for (long round = 0; round < c.rounds; ++round) {
        for (long i = 1; i <= kParts; ++i) {
          ext::store_string(2, ++row, ext::fetch_string(1, i).chars);
        }
      }
    });
    EXPECT_EQ(out.at(out.length()).text().size(), kPartSize);
    const std::size_t arrays =
        Value::held_bytes({values, out}) - Value::held_bytes({text});
    EXPECT_LE(arrays, 64 * (values.length() + out.length() + 4))
        << "beyond the arrays' own elements";
  }
}

// Not a fault, a trap for a host application: a value taken out of an
// unpacked record holds the record's whole block, however short it is.
TEST_F(FrameMemoryTest, AValueTakenFromARecordHoldsTheRecordsBlock) {
  const std::string record = iso2709(
      {{"245", data_field("10", {{'a', "A title of thirty characters.."},
                                 {'b', std::string(9000, 'p')}})}});
  const Unpacked u = unpack(record);
  ASSERT_GE(u.count, 4u);
  const Value title = u.values.at(3);
  EXPECT_EQ(title.text().size(), 30u);
  EXPECT_GE(Value::held_bytes({title}), record.size());
}

// A result set outside any call is kept by nothing.
TEST(IdleFrameTest, AResultSetOutsideACallIsNotKept) {
  long long growth = 0;
  const std::string big(1 << 20, 'r');
  std::thread([&] {
    growth = heap_growth([&] { ext::return_string(big.c_str()); });
    // Outside a call there is nothing to store into or allocate.
    ext::store_string(1, 1, big.c_str());
    EXPECT_EQ(ext::allocate(1), nullptr);
    EXPECT_FALSE(ext::fetch_string(1));
  }).join();
  EXPECT_LT(growth, 4096);
}

// --- Calls that end by a throw ---------------------------------------------

// Every entry, its k-th store throwing or its k-th allocation failing, for
// each k until a call runs through: no block of the host allocator and no
// byte of the heap stays behind, whatever the call had fetched, copied and
// pinned before.
class FailedCallTest : public HostTest {
 protected:
  struct EntryCall {
    const char* name;
    // Fresh arguments for each call: what a call stored before it threw
    // is not counted as left behind.
    std::function<std::vector<Arg>()> args;
  };

  std::vector<EntryCall> entry_calls() {
    record_ = iso2709({
        {"001", "id-" + kLong},
        {"008", std::string(44, '8')},
        {"100", data_field("1 ", {{'a', "Author, A." + kLong}})},
        {"245", data_field("10", {{'a', "A title of some length" + kLong},
                                  {'b', "and its other title"},
                                  {'c', "by A. Author"}})},
        {"260", data_field("  ", {{'a', "Place"}, {'c', "2001"}})},
        {"773", data_field("0 ", {{'t', "The host item" + kLong}})},
    });
    u_ = unpack(record_);
    work_codes_ = Value::strings({"0017", "2458", "245a", "260a", "773t"});
    prompts_ = Value::strings({"Id", "Ind", "Title " + kLong, "Place", "Host"});
    work_starts_ = Value::logicals({true, true, false, true, true});
    auto out = [] { return Value::array(40); };
    auto card = [this](int mode) {
      return [this, mode] {
        return std::vector<Arg>{u_.codes, u_.values, u_.starts,
                                Value::integer(mode), Value::array(4)};
      };
    };
    return {
        {"KV3_CFSF",
         [this] { return std::vector<Arg>{Value::string(record_)}; }},
        {"KV3_DSMARC",
         [this] {
           return std::vector<Arg>{
               Value::string(record_), Value::array(u_.count),
               Value::array(u_.count),
               Value::array(u_.count, Value::logical(false))};
         }},
        {"KV3_SRMARC",
         [this, out] {
           return std::vector<Arg>{
               u_.codes, u_.values, work_codes_, prompts_,  out(),
               out(),    out(),     out(),       u_.starts, work_starts_};
         }},
        {"KV3_SRMS",
         [this, out] {
           return std::vector<Arg>{u_.codes, u_.values, work_codes_, prompts_,
                                   out(),    out(),     out(),       out()};
         }},
        {"KV3_CARD", card(1)},
        {"KV3_CARD", card(2)},
        {"CUT",
         [] {
           return std::vector<Arg>{
               Value::string("Words enough to break into several lines " +
                             kLong),
               Value::integer(2), Value::integer(0), Value::integer(12),
               Value::integer(1)};
         }},
        {"KV_FILL",
         [] {
           return std::vector<Arg>{Value::string(kLong + kLong),
                                   Value::integer(10)};
         }},
        {"MC_TRAN",
         [] {
           return std::vector<Arg>{Value::string(kLong + kLong),
                                   Value::string(kLong),
                                   Value::string(letters(40, 'a'))};
         }},
    };
  }

  // Calls the entry with one failure armed by `arm(k)` for k = 1, 2, ...
  // until a call runs through; gives the number of calls that threw.
  int fail_each(const EntryCall& c, const std::function<void(std::size_t)>& arm,
                const std::function<void()>& disarm) {
    int threw = 0;
    for (std::size_t k = 1; k < 2000; ++k) {
      SCOPED_TRACE(k);
      bool thrown = false;
      const long long growth = heap_growth([&] {
        const std::vector<Arg> args = c.args();
        arm(k);
        try {
          host.call(c.name, args);
        } catch (const std::bad_alloc&) {
          thrown = true;
        } catch (const HostError& e) {
          EXPECT_EQ(e.code(), kFatalMemoryError);
          thrown = true;
        }
        disarm();
      });
      EXPECT_EQ(host.allocator().outstanding_blocks(), 0u);
      if (!thrown) break;
      // The sanitizers' allocators count exactly; the C library's counts
      // also move with its caches.
      if (kExactHeap) {
        EXPECT_EQ(growth, 0) << "bytes left on the heap by a call that threw";
      } else {
        EXPECT_LE(growth, 4096)
            << "bytes left on the heap by a call that threw";
      }
      ++threw;
    }
    return threw;
  }

  std::string record_;
  Unpacked u_;
  Value work_codes_, prompts_, work_starts_;
};

TEST_F(FailedCallTest, AStoreThatThrowsLeavesNothingBehind) {
  for (const EntryCall& c : entry_calls()) {
    SCOPED_TRACE(c.name);
    const int threw = fail_each(
        c, [&](std::size_t k) { host.fail_store_nth(k); },
        [&] { host.fail_store_nth(0); });
    EXPECT_GT(threw, 0);
  }
}

TEST_F(FailedCallTest, AFailedAllocationLeavesNothingBehind) {
  for (const EntryCall& c : entry_calls()) {
    SCOPED_TRACE(c.name);
    fail_each(
        c, [&](std::size_t k) { host.allocator().fail_nth(k); },
        [&] { host.allocator().fail_nth(0); });
  }
}

// --- Threads ----------------------------------------------------------------

// Eight threads, each with its own host, unpack the same record string at
// once, hand their arrays to the next thread, list and compose cards from
// the arrays another thread unpacked, and drop them in any order; each
// gets what one thread alone gets.
TEST(HostThreadTest, ValuesUnpackedInOneThreadServeAnother) {
  const std::string record_bytes = iso2709({
      {"001", "id-" + kLong},
      {"100", data_field("1 ", {{'a', "Author, A." + kLong}})},
      {"245", data_field("10", {{'a', "A title of some length" + kLong},
                                {'c', "by A. Author"}})},
      {"773", data_field("0 ", {{'t', "The host item" + kLong}})},
  });
  std::optional<Value> record = Value::string(record_bytes);
  const Value work_codes = Value::strings({"0017", "2458", "245a", "773t"});
  const Value prompts = Value::strings({"Id", "Ind", "Title", "Host"});
  const Value work_starts = Value::logicals({true, true, false, true});

  struct Record {
    Value values, codes, starts;
  };
  auto unpack_in = [&](Host& host, const Value& text) {
    const auto n =
        static_cast<std::size_t>(host.call("KV3_CFSF", {text}).number_value());
    Record r{Value::array(n), Value::array(n),
             Value::array(n, Value::logical(false))};
    host.call("KV3_DSMARC", {text, r.values, r.codes, r.starts});
    return r;
  };
  auto list_and_card = [&](Host& host, const Record& r) {
    const Value parts = Value::array(4);
    host.call("KV3_CARD",
              {r.codes, r.values, r.starts, Value::integer(2), parts});
    const Value listed = Value::array(20);
    host.call("KV3_SRMS",
              {r.codes, r.values, work_codes, prompts, Value::array(20),
               Value::array(20), Value::array(20), listed});
    return show(parts) + show(listed);
  };

  Host alone;
  alone.bind(module_entries());
  const std::string expected = list_and_card(alone, unpack_in(alone, *record));

  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::barrier<> step(kThreads + 1);
  std::vector<std::optional<Record>> handed(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Host host;
      host.bind(module_entries());
      const Value text = *record;  // a copy, taken while others take theirs
      step.arrive_and_wait();      // the main thread drops its record
      for (int round = 0; round < kRounds; ++round) {
        handed[static_cast<std::size_t>(t)] = unpack_in(host, text);
        step.arrive_and_wait();
        const Record theirs =
            *handed[static_cast<std::size_t>((t + 1) % kThreads)];
        step.arrive_and_wait();
        handed[static_cast<std::size_t>(t)].reset();
        if (list_and_card(host, theirs) != expected) {
          ++wrong[static_cast<std::size_t>(t)];
        }
        step.arrive_and_wait();
      }
    });
  }
  step.arrive_and_wait();
  record.reset();
  for (int round = 0; round < kRounds; ++round) {
    step.arrive_and_wait();
    step.arrive_and_wait();
    step.arrive_and_wait();
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0);
  }
}

}  // namespace
}  // namespace talvik::testing
