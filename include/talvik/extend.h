// What an entry of the module sees of its host: the parameter queries,
// fetches, stores, results and the allocator of the current call.
//
// Every operation answers for any position or index by its own rule and never
// reads outside the host's values: a parameter past the count reads as NIL, an
// element past an array's length as "nothing", a store there is dropped.
// Parameters and array elements are numbered from 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvik::ext {

// Type bits of a parameter or element.
inline constexpr unsigned kNil = 0;
inline constexpr unsigned kString = 1;
inline constexpr unsigned kNumeric = 2;
inline constexpr unsigned kLogical = 4;
inline constexpr unsigned kDate = 8;
inline constexpr unsigned kByRef =
    32;  // added to a parameter passed by reference
inline constexpr unsigned kArray = 512;

// A fetched string: the host's characters followed by a zero byte, valid
// until the entry returns. `chars` is null when the value holds no string.
struct Text {
  const char* chars = nullptr;
  std::size_t size = 0;  // characters before the host's zero byte
  explicit operator bool() const { return chars != nullptr; }
};

int param_count();
unsigned param_type(int n);  // 0 past the count

long array_length(int n);              // 0 when parameter n is no array
unsigned element_type(int n, long i);  // 0 for NIL, kArray outside 1..length

Text fetch_string(int n);
Text fetch_string(int n, long i);
// The low 16 bits of a numeric's integer part, signed; 0 for anything else.
std::int16_t fetch_int(int n);
std::int16_t fetch_int(int n, long i);
// The low 32 bits of a numeric's integer part (a date's day number); 0 for
// NIL, strings, logicals and arrays.
std::int32_t fetch_long(int n);
std::int32_t fetch_long(int n, long i);
// Truth value without a type test: a logical as it is, a numeric when it is
// not 0; false for anything else and outside the array.
bool fetch_logical(int n);
bool fetch_logical(int n, long i);

// Stores into element i of array parameter n; dropped when n is no array or
// i lies outside 1..length.
void store_counted(int n, long i, const char* chars, std::size_t size);
// Up to the zero byte. Given nothing (null), the element keeps its string,
// or becomes "" when it holds none.
void store_string(int n, long i, const char* text);
void store_logical(int n, long i, int truth);

// Results; an entry that sets none returns NIL.
void return_int(std::int16_t value);
void return_logical(int truth);
void return_string(
    const char* text);  // copied up to its zero byte; null gives ""

// Working memory of the call. `allocate` gives null when none is left;
// `allocate_or_fail` raises the host's fatal memory error (5304) instead and
// never returns then. Freeing null is allowed.
void* allocate(std::size_t bytes);
void* allocate_or_fail(std::size_t bytes);
void release(void* block);

// An entry takes no machine-level arguments.
using Entry = void (*)();

struct EntryBinding {
  const char* name;
  Entry function;
};

}  // namespace talvik::ext
