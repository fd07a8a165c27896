// The host layer as the entries see it: parameters, fetches, stores,
// results, binding by name, the allocator and call frames.
#include "talvik/host.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "talvik/extend.h"

namespace talvik::testing {
namespace {

using std::string_literals::operator""s;

// Copies the characters out while the call is still running, so the result can be checked after
// the entry has returned. A Text that tests false becomes nullopt, which keeps "no string there"
// apart from an empty string. The copy goes by size, so "a\0b" stays three bytes long.
std::optional<std::string> text_of(const ext::Text& text) {
  if (!text) return std::nullopt;
  return std::string(text.chars, text.size);
}

// Elements count from 1, so the index starts there: the first item goes to at(1), and the last to
// at(items.size()).
Value array_of(std::initializer_list<Value> items) {
  Value array = Value::array(items.size());
  std::size_t i = 1;
  for (const Value& item : items) array.at(i++) = item;
  return array;
}

// The extend interface as an entry sees it, from inside the probe entry.
using ExtendTest = ProbeTest;

// --- Parameters ----------------------------------------------------------

TEST_F(ExtendTest, TypeBitsOfEachKindOfParameter) {
  struct Case {
    const char* name;
    Arg arg;
    unsigned type;
  };
  // The type is a sum of bits: passing by reference adds 32 to the type of the value itself. A
  // string by reference is 1 + 32 = 33, an array by reference is 512 + 32 = 544, and NIL by
  // reference is 32 alone because NIL is 0.
  const Case cases[] = {
      {"NIL", Value(), 0},
      {"string", Value::string("ab"), 1},
      {"empty string", Value::string(""), 1},
      {"integer", Value::integer(7), 2},
      {"floating number", Value::number(2.5), 2},
      {"logical", Value::logical(false), 4},
      {"date", Value::date(2451545), 8},
      {"array", Value::array(3), 512},
      {"empty array", Value::array(0), 512},
      {"string by reference", by_ref(Value::string("ab")), 1 + 32},
      {"array by reference", by_ref(Value::array(1)), 512 + 32},
      {"NIL by reference", by_ref(Value()), 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int count = -1;
    // The preset 99 is no expected type, so a body that did not run, or left one of these unset,
    // fails the checks below instead of passing on a lucky 0.
    unsigned type = 99, before = 99, after = 99, negative = 99;
    // The ext operations answer for the call in progress, so they are made inside the body. Their
    // results go to locals and are compared once the entry has returned.
    run({c.arg}, [&] {
      count = ext::param_count();
      type = ext::param_type(1);
      before = ext::param_type(0);
      after = ext::param_type(2);
      negative = ext::param_type(-1);
    });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(before, 0u) << "position 0 reads as NIL";
    EXPECT_EQ(after, 0u) << "a position past the count reads as NIL";
    EXPECT_EQ(negative, 0u);
  }
}

TEST_F(ExtendTest, ParameterCountIsTheNumberPassed) {
  struct Case {
    std::vector<Arg> args;
    int count;
  };
  // NIL counts as a parameter like any other value: one NIL passed gives 1, while an empty list
  // gives 0.
  const Case cases[] = {
      {{}, 0},
      {{Value()}, 1},
      {{Value(), Value()}, 2},
      {{Value::string("a"), Value::array(1), Value(), Value::integer(1),
        Value::logical(true)},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    int count = -1;
    run(c.args, [&] { count = ext::param_count(); });
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(ExtendTest, ArrayLengthAndElementTypes) {
  // One element of each kind, so that the index in the cases below picks the kind. The order
  // matters: index 2 must stay the string, index 7 the nested array.
  const Value mixed = array_of({Value(), Value::string("x"), Value::integer(5),
                                Value::number(2.5), Value::logical(true),
                                Value::date(7), Value::array(2)});
  struct Case {
    int param;
    long index;
    unsigned type;
  };
  // Where there is no such element the answer is the type of the array itself, 512, not 0. Since 0
  // already means a NIL element, a caller can tell index 2 of {"x", NIL} from index 3. An element
  // that is itself an array also gives 512, so this value alone does not prove an index to be out
  // of range. For an array passed by reference the 32 is left off.
  const Case cases[] = {
      {1, 0, 512},  // element 0 is no element
      {1, 1, 0},    // NIL
      {1, 2, 1},    // string
      {1, 3, 2},    // integer
      {1, 4, 2},    // floating number
      {1, 5, 4},    // logical
      {1, 6, 8},    // date
      {1, 7, 512},  // an array element
      {1, 8, 512},  // beyond the length
      {1, 99999, 512}, {1, -1, 512},
      {3, 1, 512},  // an empty array has no element 1
      {4, 1, 512},  // by reference, beyond the length
  };
  // The position here is the param number used in the cases: 1 is the mixed array, 3 the empty one
  // and 4 the empty one by reference.
  const std::vector<Arg> args = {mixed, Value::string("abc"), Value::array(0),
                                 by_ref(Value::array(0))};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.param) + "," + std::to_string(c.index));
    unsigned type = 99;
    run(args, [&] { type = ext::element_type(c.param, c.index); });
    EXPECT_EQ(type, c.type);
  }

  struct LengthCase {
    const char* name;
    Arg arg;
    long length;
  };
  // The length is 0 for an empty array, for a value that is no array and for a position past the
  // parameters, so 0 does not tell these apart; param_type does.
  const LengthCase lengths[] = {
      {"array", mixed, 7},
      {"empty array", Value::array(0), 0},
      {"array by reference", by_ref(Value::array(3)), 3},
      {"string", Value::string("abc"), 0},
      {"NIL", Value(), 0},
  };
  for (const LengthCase& c : lengths) {
    SCOPED_TRACE(c.name);
    long length = -1, past = -1;
    run({c.arg}, [&] {
      length = ext::array_length(1);
      past = ext::array_length(2);
    });
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(past, 0);
  }
}

// --- Fetches -------------------------------------------------------------

TEST_F(ExtendTest, StringFetchOfAParameter) {
  struct Case {
    const char* name;
    Arg arg;
    // nullopt stands for a fetch that gives no string. It differs from "", which a fetch of an
    // empty string gives.
    std::optional<std::string> text;
  };
  // A fetch converts nothing: the number 12 gives no string rather than "12", and an array holding
  // "abc" gives none without an index.
  const Case cases[] = {
      {"string", Value::string("abc"), "abc"},
      {"zero byte inside", Value::string("a\0b"s), "a\0b"s},
      {"empty string", Value::string(""), ""},
      {"string by reference", by_ref(Value::string("abc")), "abc"},
      {"NIL", Value(), std::nullopt},
      {"numeric", Value::integer(12), std::nullopt},
      {"logical", Value::logical(true), std::nullopt},
      {"date", Value::date(1), std::nullopt},
      {"array", Value::strings({"abc"}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> text, before, past;
    bool terminated = false;
    run({c.arg}, [&] {
      const ext::Text t = ext::fetch_string(1);
      text = text_of(t);
      // The test of t comes first because a fetch that found no string has no characters to look
      // at. The zero byte is read at t.size, not searched for, so it is the one after the whole of
      // "a\0b" and not the one inside it.
      terminated = t && t.chars[t.size] == '\0';
      before = text_of(ext::fetch_string(0));
      past = text_of(ext::fetch_string(2));
    });
    EXPECT_EQ(text, c.text);
    if (c.text) {
      EXPECT_TRUE(terminated) << "a zero byte follows the characters";
    }
    EXPECT_EQ(before, std::nullopt);
    EXPECT_EQ(past, std::nullopt);
  }
}

TEST_F(ExtendTest, StringFetchOfAnElement) {
  const Value array =
      array_of({Value::string("abc"), Value(), Value::integer(7),
                Value::string("x\0y"s), Value::string("")});
  struct Case {
    int param;
    long index;
    std::optional<std::string> text;
  };
  // The two-argument form needs an array at param: with a plain string there, even index 1 finds
  // nothing.
  const Case cases[] = {
      {1, 1, "abc"},
      {1, 2, std::nullopt},  // NIL
      {1, 3, std::nullopt},  // numeric
      {1, 4, "x\0y"s},
      {1, 5, ""},
      {1, 0, std::nullopt},  // index 0
      {1, 6, std::nullopt},  // beyond the length
      {1, -3, std::nullopt},
      {2, 1, std::nullopt},  // parameter 2 is a string, no array
      {3, 1, std::nullopt},  // no parameter 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.param) + "," + std::to_string(c.index));
    std::optional<std::string> text;
    bool terminated = false;
    run({array, Value::string("abc")}, [&] {
      const ext::Text t = ext::fetch_string(c.param, c.index);
      text = text_of(t);
      terminated = t && t.chars[t.size] == '\0';
    });
    EXPECT_EQ(text, c.text);
    if (c.text) {
      EXPECT_TRUE(terminated);
    }
  }
}

TEST_F(ExtendTest, AFetchedStringStaysValidAfterAStoreReplacesIt) {
  const Value array = Value::strings({"old text of element one"});
  std::string seen;
  run({array}, [&] {
    // The order is the point of the test: the text is fetched, its element overwritten, and only
    // then are the characters read. If the store freed or reused the old characters, seen would
    // differ from the old text. The reading stays inside the body because a fetched string lasts
    // only until the entry returns.
    const ext::Text t = ext::fetch_string(1, 1);
    ext::store_string(1, 1, "new");
    seen.assign(t.chars, t.size);
  });
  EXPECT_EQ(seen, "old text of element one");
  EXPECT_EQ(show(array.at(1)), "\"new\"");
}

TEST_F(ExtendTest, IntegerAndLongFetchNarrowTheIntegerPart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Value value;
    std::int16_t as_int;
    std::int32_t as_long;
  };
  // The fraction is cut toward zero, then the low 16 or 32 bits are kept as a signed number. 70000
  // gives 70000 - 65536 = 4464, and 65535 gives -1. -65539.75 becomes -65539, whose low 16 bits
  // are -3. 1e20 does not fit in 64 bits, yet still wraps: modulo 2^32 it is 1661992960, and its
  // low 16 bits are 0 because it is a multiple of 2^20. 2^53 + 1 has no exact double, so it gives
  // 1 only if integers are not passed through one. NaN and the infinities give 0.
  const Case cases[] = {
      {"zero", Value::integer(0), 0, 0},
      {"small", Value::integer(12345), 12345, 12345},
      {"small negative", Value::integer(-12345), -12345, -12345},
      {"-1", Value::integer(-1), -1, -1},
      {"32767", Value::integer(32767), 32767, 32767},
      {"32768", Value::integer(32768), -32768, 32768},
      {"-32769", Value::integer(-32769), 32767, -32769},
      {"65535", Value::integer(65535), -1, 65535},
      {"65536", Value::integer(65536), 0, 65536},
      {"70000", Value::integer(70000), 4464, 70000},
      {"-70000", Value::integer(-70000), -4464, -70000},
      {"2^31 - 1", Value::integer(2147483647), -1, 2147483647},
      {"2^31", Value::integer(2147483648LL), 0, INT32_MIN},
      {"2^32 + 7", Value::integer(4294967303LL), 7, 7},
      {"-(2^32) - 7", Value::integer(-4294967303LL), -7, -7},
      {"2^53 + 1", Value::integer((1LL << 53) + 1), 1, 1},
      {"2^62 + 3", Value::integer((1LL << 62) + 3), 3, 3},
      {"3.99", Value::number(3.99), 3, 3},
      {"-3.99", Value::number(-3.99), -3, -3},
      {"0.5", Value::number(0.5), 0, 0},
      {"-0.5", Value::number(-0.5), 0, 0},
      {"65539.75", Value::number(65539.75), 3, 65539},
      {"-65539.75", Value::number(-65539.75), -3, -65539},
      {"1e20", Value::number(1e20), 0, 1661992960},
      {"NaN", Value::number(nan), 0, 0},
      {"infinity", Value::number(inf), 0, 0},
      {"minus infinity", Value::number(-inf), 0, 0},
      {"NIL", Value(), 0, 0},
      {"string of digits", Value::string("12"), 0, 0},
      {"logical", Value::logical(true), 0, 0},
      {"array", Value::array(1, Value::integer(5)), 0, 0},
      {"date", Value::date(2451545), 0, 2451545},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is not among the expected results, so a fetch that was skipped shows up as a mismatch.
    std::int16_t as_int = 99, element_int = 99;
    std::int32_t as_long = 99, element_long = 99;
    // The same value goes in directly and as the element of an array, so the one-argument and
    // two-argument forms are held to the same narrowing. A date is the uneven case in both:
    // fetch_long gives its day number, but fetch_int gives 0 and not the low 16 bits, which would
    // be 26713.
    run({c.value, array_of({c.value})}, [&] {
      as_int = ext::fetch_int(1);
      as_long = ext::fetch_long(1);
      element_int = ext::fetch_int(2, 1);
      element_long = ext::fetch_long(2, 1);
    });
    EXPECT_EQ(as_int, c.as_int);
    EXPECT_EQ(as_long, c.as_long);
    EXPECT_EQ(element_int, c.as_int) << "as an element";
    EXPECT_EQ(element_long, c.as_long) << "as an element";
  }
}

TEST_F(ExtendTest, NumericFetchOutsideTheArrayOrParametersIsZero) {
  // 70000 is non-zero in both widths, 4464 and 70000, so a fetch that strayed onto the real
  // element could not pass for the expected 0.
  const Value array = array_of({Value::integer(70000)});
  struct Case {
    int param;
    long index;
  };
  // The first three cases miss the array's only element; the last two name parameters that do not
  // exist, one past the count and position 0.
  const Case cases[] = {{1, 0}, {1, 2}, {1, -1}, {2, 1}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.param) + "," + std::to_string(c.index));
    std::int16_t as_int = 99;
    std::int32_t as_long = 99;
    run({array}, [&] {
      as_int = ext::fetch_int(c.param, c.index);
      as_long = ext::fetch_long(c.param, c.index);
    });
    EXPECT_EQ(as_int, 0);
    EXPECT_EQ(as_long, 0);
  }
  // The one-argument forms are checked apart, since a parameter past the count does not go through
  // an element index.
  std::int16_t past_int = 99;
  std::int32_t past_long = 99;
  run({array}, [&] {
    past_int = ext::fetch_int(2);
    past_long = ext::fetch_long(2);
  });
  EXPECT_EQ(past_int, 0);
  EXPECT_EQ(past_long, 0);
}

TEST_F(ExtendTest, LogicalFetchTakesNoTypeTest) {
  struct Case {
    const char* name;
    Value value;
    bool truth;
  };
  const Case cases[] = {
      {"true", Value::logical(true), true},
      {"false", Value::logical(false), false},
      {"numeric 1", Value::integer(1), true},
      {"numeric 0", Value::integer(0), false},
      {"numeric 0.0", Value::number(0.0), false},
      {"numeric -3", Value::integer(-3), true},
      {"NIL", Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each result is preset to the opposite of what is expected, so a fetch that did nothing
    // cannot pass.
    bool param = !c.truth, element = !c.truth;
    bool beyond = true, index0 = true;
    run({c.value, array_of({c.value})}, [&] {
      param = ext::fetch_logical(1);
      element = ext::fetch_logical(2, 1);
      beyond = ext::fetch_logical(2, 2);
      index0 = ext::fetch_logical(2, 0);
    });
    EXPECT_EQ(param, c.truth);
    EXPECT_EQ(element, c.truth);
    EXPECT_FALSE(beyond) << "our host reads false beyond the length";
    EXPECT_FALSE(index0);
  }
}

// --- Stores --------------------------------------------------------------

TEST_F(ExtendTest, StoresIntoElementsAndTheirDroppedCases) {
  struct Case {
    const char* name;
    std::function<void()> store;
    const char* array_after;  // parameter 1, preset {"old", NIL, 5}
  };
  // The two string stores differ on purpose. store_counted trusts its count, so three bytes of
  // "a\0b" go in with the zero byte, and a count of 0 stores "" rather than NIL. store_string
  // stops at the zero byte, so "ab\0cd" stores "ab". Given nullptr, it leaves an element that is
  // already a string alone and turns other kinds into "": "old" stays, while NIL and 5 become
  // empty. A store to a place that does not exist changes nothing and raises no error.
  const Case cases[] = {
      {"counted string keeps zero bytes",
       [] { ext::store_counted(1, 2, "a\0b", 3); }, R"({"old", "a\x00b", 5})"},
      {"counted string takes only its count",
       [] { ext::store_counted(1, 3, "abcdef", 2); }, R"({"old", NIL, "ab"})"},
      {"counted string of length 0", [] { ext::store_counted(1, 1, "xyz", 0); },
       R"({"", NIL, 5})"},
      {"counted at index 0 is dropped",
       [] { ext::store_counted(1, 0, "x", 1); }, R"({"old", NIL, 5})"},
      {"counted beyond the length is dropped",
       [] { ext::store_counted(1, 4, "x", 1); }, R"({"old", NIL, 5})"},
      {"counted at a negative index is dropped",
       [] { ext::store_counted(1, -1, "x", 1); }, R"({"old", NIL, 5})"},
      {"counted into a parameter that is no array is dropped",
       [] { ext::store_counted(2, 1, "x", 1); }, R"({"old", NIL, 5})"},
      {"counted into a missing parameter is dropped",
       [] { ext::store_counted(3, 1, "x", 1); }, R"({"old", NIL, 5})"},
      {"terminated string up to its zero byte",
       [] { ext::store_string(1, 3, "ab\0cd"); }, R"({"old", NIL, "ab"})"},
      {"terminated nothing keeps the element's string",
       [] { ext::store_string(1, 1, nullptr); }, R"({"old", NIL, 5})"},
      {"terminated nothing makes a NIL element empty",
       [] { ext::store_string(1, 2, nullptr); }, R"({"old", "", 5})"},
      {"terminated nothing makes a numeric element empty",
       [] { ext::store_string(1, 3, nullptr); }, R"({"old", NIL, ""})"},
      {"terminated at index 0 is dropped", [] { ext::store_string(1, 0, "x"); },
       R"({"old", NIL, 5})"},
      {"terminated beyond the length is dropped",
       [] { ext::store_string(1, 4, "x"); }, R"({"old", NIL, 5})"},
      {"terminated nothing beyond the length is dropped",
       [] { ext::store_string(1, 4, nullptr); }, R"({"old", NIL, 5})"},
      {"logical non-zero is true", [] { ext::store_logical(1, 2, 7); },
       R"({"old", .T., 5})"},
      {"logical zero is false", [] { ext::store_logical(1, 1, 0); },
       R"({.F., NIL, 5})"},
      {"logical at index 0 is dropped", [] { ext::store_logical(1, 0, 1); },
       R"({"old", NIL, 5})"},
      {"logical beyond the length is dropped",
       [] { ext::store_logical(1, 4, 1); }, R"({"old", NIL, 5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because a store changes the caller's own array and would otherwise
    // carry over into the next case.
    const Value array =
        array_of({Value::string("old"), Value(), Value::integer(5)});
    // Parameter 2 gives the stores a target that exists but is no array; parameter 3 is left out
    // for the missing one.
    const Value text = Value::string("abc");
    run({array, text}, c.store);
    EXPECT_EQ(show(array), c.array_after);
    EXPECT_EQ(show(text), "\"abc\"") << "a string parameter is not changed";
  }
}

// Strings of every length up to well past those held inside a value come
// back byte for byte, whether stored over NIL, over a short string or over
// a long one, and also when stored from the element's own fetched text.
TEST_F(ExtendTest, StoredStringsOfEveryLengthComeBackWhole) {
  std::string bytes;
  // The 48 characters run from 'A' to 'p' without a repeat, so a copy that is shifted or takes the
  // wrong part shows as well as one that is too short.
  for (int i = 0; i < 48; ++i) bytes += static_cast<char>('A' + i);
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string text = bytes.substr(0, size);
    // The three elements start as NIL, a short string and one of 96 bytes, so each size is stored
    // over each kind of old content. The array is new for each size because the stores replace
    // these starting values.
    const Value array = array_of(
        {Value(), Value::string("short"), Value::string(bytes + bytes)});
    run({array, Value::string(text)}, [] {
      const ext::Text t = ext::fetch_string(2);
      for (long i = 1; i <= 3; ++i) ext::store_counted(1, i, t.chars, t.size);
      // Here the source of the store is the text of the element being replaced. The old characters
      // must still be readable while the new value is made, so giving them up first would spoil
      // the result.
      const ext::Text own = ext::fetch_string(1, 3);
      ext::store_counted(1, 3, own.chars, own.size);
    });
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(array.at(i).text(), text);
  }
}

// However a long string or an array comes into an element, dropping the
// array gives it back (the leak checker of the sanitized build sees any
// block left over); an array of short values and logicals is given up
// without a look at its elements.
TEST_F(ExtendTest, DroppingAnArrayGivesBackWhatItsElementsHold) {
  const std::string long_text(40, 'L');
  struct Case {
    const char* name;
    // A function rather than a ready array, so that the array is made and dropped within its own
    // round of the loop below.
    std::function<Value()> filled;
    std::string shown;  // the first element
  };
  const std::string shown = "\"" + long_text + "\"";
  // Runs the body with a new two-element array as parameter 1 and a 40-character string as
  // parameter 2, then hands back the array as the body left it. This works because the call shares
  // the array with the caller instead of copying it.
  auto stored = [this](std::function<void()> body) {
    const Value array = Value::array(2);
    run({array, Value::string(std::string(40, 'L'))}, std::move(body));
    return array;
  };
  const Case cases[] = {
      {"a store of a fetched string's characters",
       [&] {
         return stored([] {
           const ext::Text t = ext::fetch_string(2);
           ext::store_counted(1, 1, t.chars, t.size);
         });
       },
       shown},
      {"a store of the entry's own characters",
       [&] {
         return stored([&] {
           ext::store_counted(1, 1, long_text.data(), long_text.size());
         });
       },
       shown},
      {"a store up to the zero byte",
       [&] {
         return stored([&] { ext::store_string(1, 1, long_text.c_str()); });
       },
       shown},
      {"a long preset",
       [&] { return Value::array(2, Value::string(long_text)); }, shown},
      {"a list of strings",
       [&] {
         return Value::strings({long_text, "s"});
       },
       shown},
      {"an element set through at",
       [&] {
         Value array = Value::array(2);
         array.at(1) = Value::string(long_text);
         return array;
       },
       shown},
      {"an array set through at",
       [&] {
         Value array = Value::array(2);
         array.at(1) = Value::strings({long_text});
         return array;
       },
       "{" + shown + "}"},
      {"short values only",
       [&] {
         return stored([] {
           ext::store_counted(1, 1, "abc", 3);
           ext::store_logical(1, 2, 1);
         });
       },
       "\"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This is the last holder of the array, so it is given up at the end of each round, after the
    // check of its first element.
    const Value array = c.filled();
    EXPECT_EQ(show(array.at(1)), c.shown);
  }
}

TEST_F(ExtendTest, ArraysAreSharedByReference) {
  const Value array = Value::array(2, Value::string("p"));
  // Both holders are set up before the call, so they can show the stores only if they refer to the
  // same elements. A copy made here would still hold "p" twice.
  const Value alias = array;
  Value outer = Value::array(1);
  outer.at(1) = array;
  run({array}, [] {
    ext::store_string(1, 1, "stored");
    ext::store_logical(1, 2, 1);
  });
  EXPECT_EQ(show(alias), R"({"stored", .T.})");
  EXPECT_EQ(show(outer), R"({{"stored", .T.}})");

  // The preset is copied into each element: a store into one leaves the
  // others as they were.
  const Value preset = Value::array(3, Value::logical(false));
  // Passing by reference does not change where element stores go: they reach the caller's array as
  // they do in the plain call above.
  run({by_ref(preset)}, [] { ext::store_logical(1, 2, 1); });
  EXPECT_EQ(show(preset), "{.F., .T., .F.}");
}

// --- Results -------------------------------------------------------------

TEST_F(ExtendTest, ResultsAndTheDefaultNil) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* result;
  };
  // The result is NIL until a return operation sets it, and the last one set counts. return_string
  // takes nullptr as "", not as NIL, and like store_string ends at the first zero byte.
  const Case cases[] = {
      {"no result is NIL", [] {}, "NIL"},
      {"a store alone leaves NIL", [] { ext::store_logical(1, 1, 1); }, "NIL"},
      {"integer", [] { ext::return_int(-7); }, "-7"},
      {"integer 32767", [] { ext::return_int(32767); }, "32767"},
      {"integer -32768", [] { ext::return_int(-32768); }, "-32768"},
      {"logical non-zero", [] { ext::return_logical(5); }, ".T."},
      {"logical zero", [] { ext::return_logical(0); }, ".F."},
      {"string", [] { ext::return_string("abc"); }, "\"abc\""},
      {"string up to its zero byte", [] { ext::return_string("ab\0cd"); },
       "\"ab\""},
      {"string given nothing", [] { ext::return_string(nullptr); }, "\"\""},
      {"a later result replaces an earlier",
       [] {
         ext::return_int(1);
         ext::return_string("x");
       },
       "\"x\""},
      {"the string is copied: its buffer may change and be freed at once",
       [] {
         // Four bytes hold "abc" and its zero byte. The buffer is changed and then released after
         // return_string, so a result that only pointed at it would show "Xbc" or read freed
         // memory.
         auto* buffer = static_cast<char*>(ext::allocate(4));
         std::memcpy(buffer, "abc", 4);
         ext::return_string(buffer);
         buffer[0] = 'X';
         ext::release(buffer);
       },
       "\"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value result = run({Value::array(1)}, c.body);
    EXPECT_EQ(show(result), c.result);
  }
}

// --- Binding by name -----------------------------------------------------

void answer_one() { ext::return_int(1); }
// The two entries answer with different numbers, so the result tells which of them a name reached.
void answer_two() { ext::return_int(2); }

TEST_F(HostTest, NamesResolveWithoutCaseByTenCharacters) {
  host.bind("One", answer_one);
  host.bind("ABCDEFGHIJKLMN", answer_two);  // stands under ABCDEFGHIJ
  struct Case {
    const char* called;
    int answer;  // 0: not bound
  };
  // Names are cut to ten characters before they are compared, so "ABCDEFGHIJK" and
  // "abcdefghijQQQQ" both reach the entry bound with fourteen. The cut is not a prefix search:
  // "ABCDEFGHI" has nine characters and finds nothing, nor does "ONEX" find "ONE". Spaces count,
  // so " ONE" is another name. A negative answer marks an entry that this test did not bind
  // itself.
  const Case cases[] = {
      {"ONE", 1},
      {"one", 1},
      {"oNe", 1},
      {"ONEX", 0},
      {"ON", 0},
      {" ONE", 0},
      {"", 0},
      {"abcdefghij", 2},
      {"ABCDEFGHIJ", 2},
      {"ABCDEFGHIJK", 2},
      {"abcdefghijQQQQ", 2},
      {"ABCDEFGHI", 0},
      {"kv3_dsmarc", -1},
      {"KV3_DSMARCX", -1},  // the module's entry
      {"kv3_dsmar", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.called);
    EXPECT_EQ(host.is_bound(c.called), c.answer != 0);
    if (c.answer > 0) {
      EXPECT_EQ(show(call(c.called, {})), std::to_string(c.answer));
    } else if (c.answer < 0) {
      // KV3_DSMARC with no parameters answers false.
      EXPECT_EQ(show(call(c.called, {})), ".F.");
    } else {
      // Caught by hand, since the kind and the message are checked as well as the throw. The
      // message must hold the name as it was called: "kv3_dsmar" in small letters, not its
      // upper-case form.
      try {
        call(c.called, {});
        ADD_FAILURE() << "an unbound name was called";
      } catch (const HostError& error) {
        EXPECT_EQ(error.kind(), HostError::Kind::unbound_name);
        EXPECT_NE(std::string(error.what()).find(c.called), std::string::npos)
            << error.what();
      }
    }
  }
  // The host goes on working after an unbound call.
  EXPECT_EQ(show(call("one", {})), "1");
}

TEST_F(HostTest, TheModuleEntriesStandUnderTheirNames) {
  const char* names[] = {"kv3_cfsf", "KV3_DSMARC", "Kv3_SrMarc", "kv3_srms",
                         "KV3_CARD", "cut",        "kv_fill",    "MC_TRAN"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(host.is_bound(name));
  }
  // symbol gives the form under which names are kept: upper case, at most ten characters.
  // "kv3_dsmarc_long" has fifteen and loses "_long"; "mc_tran" has seven and changes only in case.
  EXPECT_EQ(Host::symbol("kv3_dsmarc_long"), "KV3_DSMARC");
  EXPECT_EQ(Host::symbol("mc_tran"), "MC_TRAN");
}

TEST(HostBindingTest, AnEmptyHostBindsNothing) {
  // Bindings belong to one Host object, and a new one starts with none, not even the module's
  // entries.
  Host host;
  EXPECT_FALSE(host.is_bound("KV3_CFSF"));
  EXPECT_THROW(host.call("KV3_CFSF", {Value::string("x")}), HostError);
}

// --- The allocator -------------------------------------------------------

TEST(AllocatorTest, CountsOutstandingBlocksAndBytes) {
  Allocator allocator;
  void* small = allocator.allocate(10);
  // A block of zero bytes is still a block: it has an address, adds 1 to the block count and 0 to
  // the bytes, and has to be released like the others.
  void* empty = allocator.allocate(0);
  void* wide = allocator.allocate(70000);  // wider than 16 bits
  ASSERT_NE(small, nullptr);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(wide, nullptr);
  std::memset(wide, 'x', 70000);  // the whole block is usable
  std::memset(small, 'y', 10);
  EXPECT_EQ(allocator.outstanding_blocks(), 3u);
  // 10 + 0 + 70000. A size kept in 16 bits would count the wide block as 4464.
  EXPECT_EQ(allocator.outstanding_bytes(), 70010u);
  EXPECT_EQ(allocator.allocations(), 3u);

  allocator.release(nullptr);  // freeing nothing is allowed
  EXPECT_EQ(allocator.outstanding_blocks(), 3u);

  allocator.release(wide);
  EXPECT_EQ(allocator.outstanding_blocks(), 2u);
  EXPECT_EQ(allocator.outstanding_bytes(), 10u);
  // The peak keeps the highest total reached, so it stays at 70010 although only 10 bytes are
  // still out.
  EXPECT_EQ(allocator.peak_bytes(), 70010u);
  allocator.release(small);
  allocator.release(empty);
  EXPECT_EQ(allocator.outstanding_blocks(), 0u);
  EXPECT_EQ(allocator.outstanding_bytes(), 0u);
}

TEST(AllocatorTest, FailsTheKthAllocationOnce) {
  struct Case {
    std::size_t k;
    const char* pattern;  // per allocation: + given, - failed
  };
  // The count runs from 1 and the failure happens once: with k = 2 the second allocation fails and
  // the third succeeds again. 0 means no failure, and 5 lies beyond the four allocations made
  // here, so nothing fails.
  const Case cases[] = {
      {0, "++++"}, {1, "-+++"}, {2, "+-++"}, {4, "+++-"}, {5, "++++"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    Allocator allocator;
    allocator.fail_nth(c.k);
    std::string pattern;
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
      void* block = allocator.allocate(8);
      pattern += block != nullptr ? '+' : '-';
      // Failed allocations are kept as null pointers, so the loop below can release all four
      // alike; releasing null is allowed and leaves the counts unchanged.
      blocks.push_back(block);
    }
    EXPECT_EQ(pattern, c.pattern);
    // A failed allocation must not be counted as outstanding: for "+-++" three blocks are out, not
    // four.
    const std::size_t given = static_cast<std::size_t>(
        std::count(pattern.begin(), pattern.end(), '+'));
    EXPECT_EQ(allocator.outstanding_blocks(), given);
    for (void* block : blocks) allocator.release(block);
    EXPECT_EQ(allocator.outstanding_blocks(), 0u);
  }
}

TEST(AllocatorTest, ACancelledFailureDoesNotHappen) {
  Allocator allocator;
  allocator.fail_nth(1);
  // Setting 0 takes back the failure armed just before it, so the first allocation goes through.
  allocator.fail_nth(0);
  void* block = allocator.allocate(1);
  EXPECT_NE(block, nullptr);
  allocator.release(block);
}

TEST_F(ExtendTest, EntriesTakeMemoryFromTheHostAllocator) {
  std::size_t during = 0;
  bool usable = false;
  run({}, [&] {
    void* a = ext::allocate(100);
    void* b = ext::allocate_or_fail(100000);
    // Counted while both blocks are held; after the releases it would be 0 whichever allocator had
    // supplied them. Exactly 2 also means that the call itself holds no block from this allocator.
    during = host.allocator().outstanding_blocks();
    usable = a != nullptr && b != nullptr;
    if (usable) std::memset(b, 0, 100000);
    ext::release(b);
    ext::release(a);
    ext::release(nullptr);
  });
  EXPECT_TRUE(usable);
  EXPECT_EQ(during, 2u);
  EXPECT_EQ(host.allocator().outstanding_blocks(), 0u);
}

TEST_F(ExtendTest, TheFirstFormGivesNothingWhenNoMemoryIsLeft) {
  // Armed before the call, so the count includes whatever the call takes from this allocator. The
  // pattern "+-+" holds only because the body's first allocation is also the first one counted.
  host.allocator().fail_nth(2);
  std::string pattern;
  run({}, [&] {
    for (int i = 0; i < 3; ++i) {
      void* block = ext::allocate(16);
      pattern += block != nullptr ? '+' : '-';
      ext::release(block);
    }
  });
  EXPECT_EQ(pattern, "+-+");
}

TEST_F(ExtendTest, TheSecondFormRaisesTheFatalMemoryError) {
  host.allocator().fail_nth(1);
  bool returned_into_entry = false;
  probe_body() = [&] {
    ext::allocate_or_fail(16);
    // Reached only if allocate_or_fail comes back. On failure it must leave the entry by throwing,
    // so an entry can use its result without testing for null.
    returned_into_entry = true;
  };
  try {
    host.call("PROBE", {});
    ADD_FAILURE() << "no fatal memory error";
  } catch (const HostError& error) {
    EXPECT_EQ(error.kind(), HostError::Kind::fatal_memory);
    EXPECT_EQ(error.code(), 5304);
    // Checked against both the number and the constant, so a changed constant is noticed as well
    // as a changed error.
    EXPECT_EQ(error.code(), kFatalMemoryError);
  }
  EXPECT_FALSE(returned_into_entry);
  EXPECT_EQ(host.allocator().outstanding_blocks(), 0u);
  // The call frame is gone: outside a call the operations answer neutrally.
  EXPECT_EQ(ext::param_count(), 0);
  EXPECT_EQ(ext::allocate(1), nullptr);
  // The next call runs normally.
  int count = -1;
  // Shows that the thrown error left no stale frame behind: the new call sees its own single
  // parameter.
  run({Value()}, [&] { count = ext::param_count(); });
  EXPECT_EQ(count, 1);
}

// --- Call frames ---------------------------------------------------------

void times_ten() {
  // The product is an int in C++, so it is cast back to the 16 bits that return_int is given. A
  // parameter of 2 gives 20.
  ext::return_int(static_cast<std::int16_t>(ext::fetch_int(1) * 10));
}

TEST_F(ExtendTest, ANestedCallRestoresTheCallersFrame) {
  host.bind("TIMES_TEN", times_ten);
  Value inner;
  std::int16_t own = 0;
  int own_count = 0;
  // The outer call has two parameters starting with 3, the inner one a single 2. If the inner
  // frame were still in place afterwards, own would be 2 and own_count 1.
  run({Value::integer(3), Value()}, [&] {
    inner = host.call("times_ten", {Value::integer(2)});
    own = ext::fetch_int(1);
    own_count = ext::param_count();
  });
  EXPECT_EQ(show(inner), "20");
  EXPECT_EQ(own, 3);
  EXPECT_EQ(own_count, 2);
}

// The barrier that the ECHO entries wait on. The test sets it before it starts the threads and
// clears it after they are joined, so the threads only read the pointer and it needs no lock.
std::barrier<>* meeting = nullptr;

// Returns its parameter after every other thread's call has begun too.
void echo_when_all_met() {
  // The wait comes before the fetch, so that all the threads are inside a call when they read
  // their parameters. If the current frame were shared between threads, the fetch could then
  // return another thread's number.
  meeting->arrive_and_wait();
  ext::return_int(ext::fetch_int(1));
}

TEST(HostThreadTest, HostsInSeparateThreadsDoNotMeet) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  // The barrier's count must equal the number of threads, and each thread must make the same
  // number of calls; otherwise the remaining ones would wait forever. That is why a wrong answer
  // is only counted below and does not end the loop.
  std::barrier<> all(kThreads);
  meeting = &all;
  // One counter per thread: each thread writes only its own element, and they are read after the
  // join, so no lock is needed.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      Host host;
      host.bind("ECHO", echo_when_all_met);
      for (int round = 0; round < kRounds; ++round) {
        // The number names the thread and the round: thread 2 in round 7 sends 2007. The threads'
        // ranges do not overlap, and the largest number, 3049, fits the 16 bits of fetch_int and
        // return_int. More than 32 threads would not fit.
        const int own = t * 1000 + round;
        const Value answer = host.call("echo", {Value::integer(own)});
        if (answer.number_value() != own) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  // The join must come before meeting is cleared and before the barrier goes out of scope, since
  // the threads use both until they end.
  for (std::thread& thread : threads) thread.join();
  meeting = nullptr;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0);
  }
}

}  // namespace
}  // namespace talvik::testing
