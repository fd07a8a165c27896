// The four output arrays of a listing and the rows they hold, for the
// listing tests.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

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

}  // namespace talvik::testing
