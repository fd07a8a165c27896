// Parallel host arrays of codes, texts and field-start marks, as a host
// hands a record's elements or a work list to an entry.
#pragma once

#include <cstddef>
#include <vector>

#include "talvik/host.h"

namespace talvik::testing {

// An element of a hand-made array set: code, text (value or prompt) and
// field-start mark. A null code or text leaves that element unset (NIL).
struct Item {
  const char* code;
  const char* text;
  bool start = false;
};

struct Arrays {
  Value codes;
  Value texts;
  Value starts;  // every element a logical
};

Arrays arrays(const std::vector<Item>& items);

// The three arrays of a record that a host makes for KV3_DSMARC, of
// KV3_CFSF's count of elements.
struct Unpacked {
  Value values;
  Value codes;
  Value starts;
  std::size_t count = 0;  // KV3_CFSF's answer
};

// The arrays for a count that KV3_CFSF returned, the starts preset to false;
// none of their elements for a count below 1.
Unpacked unpacked_arrays(double count);

}  // namespace talvik::testing
