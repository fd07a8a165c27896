// The four output arrays of a listing and the rows they hold, the cases and
// the checks that both listing tests make; their hand-made input arrays are
// the test support's.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "support/arrays.h"
#include "talvik/host.h"

namespace talvik::testing {

// One listing row as the output arrays hold it. Marks read 'T' or 'F' for a
// stored logical and '-' for an element left unset; texts read "(nil)" for
// an element left unset.
struct Row {
  char mark;
  std::string code;
  std::string prompt;
  std::string value;
  bool operator==(const Row&) const = default;
};

// Cases that start from a record, unpacked as a host does.
struct RecordCase {
  const char* name;
  std::string record;
  std::vector<Item> work;
  std::vector<Row> rows;  // the result is their number
};

// Cases on hand-made arrays: codes that no unpacked record holds.
struct ArrayCase {
  const char* name;
  std::vector<Item> record;
  std::vector<Item> work;
  std::vector<Row> rows;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.mark << ", \"" << row.code << "\", \"" << row.prompt
             << "\", \"" << row.value << "\"}";
}

inline std::string text_of(const Value& v) {
  return v.is_string() ? std::string(v.text())
         : v.is_nil()  ? "(nil)"
                       : "(other)";
}

inline char mark_of(const Value& v) {
  if (v.is_nil()) return '-';
  if (v.is_logical()) return v.truth() ? 'T' : 'F';
  return '?';
}

struct Output {
  Value marks;
  Value codes;
  Value prompts;
  Value values;

  explicit Output(std::size_t size)
      : marks(Value::array(size)),
        codes(Value::array(size)),
        prompts(Value::array(size)),
        values(Value::array(size)) {}

  Row row(std::size_t r) const {
    return {mark_of(marks.at(r)), text_of(codes.at(r)), text_of(prompts.at(r)),
            text_of(values.at(r))};
  }

  // Rows up to the last one that holds anything: gaps show as unset rows.
  std::vector<Row> rows() const {
    std::vector<Row> all;
    const Row unset{'-', "(nil)", "(nil)", "(nil)"};
    for (std::size_t r = 1; r <= marks.length(); ++r) all.push_back(row(r));
    while (!all.empty() && all.back() == unset) all.pop_back();
    return all;
  }
};

// A listing that wrote `rows` and returned their number.
inline void expect_listed(const Value& result, const Output& out,
                          const std::vector<Row>& rows) {
  EXPECT_EQ(result.number_value(), static_cast<double>(rows.size()));
  EXPECT_EQ(out.rows(), rows);
}

// A listing that gave its neutral result 0 and wrote nothing.
inline void expect_nothing_listed(const Value& result, const Output& out) {
  EXPECT_TRUE(result.is_numeric());
  EXPECT_EQ(result.number_value(), 0);
  EXPECT_EQ(out.rows(), std::vector<Row>{});
}

// Runs `list(out)` with each allocation of the call failed in turn, up to
// the first call that needs no more than the failed one: each call that
// failed lists nothing; the first whole one returns `result` and writes
// `rows` into output arrays of `size` elements.
template <typename List>
void expect_failed_allocations_list_nothing(Allocator& allocator,
                                            std::size_t size, List list,
                                            int result,
                                            const std::vector<Row>& rows) {
  for (std::size_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 10u);
    Output out(size);
    allocator.fail_nth(k);
    const std::size_t before = allocator.allocations();
    const Value value = list(out);
    const bool failed = allocator.allocations() - before >= k;
    allocator.fail_nth(0);
    if (!failed) {
      EXPECT_EQ(value.number_value(), result);
      EXPECT_EQ(out.rows(), rows);
      break;
    }
    expect_nothing_listed(value, out);
  }
}

}  // namespace talvik::testing
