// What the two listing entries, KV3_SRMARC and KV3_SRMS, share: the
// positions of their first eight parameters, the code tables of the record
// and of the work list, and the row count as their result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "counts.h"
#include "records/code_table.h"
#include "talvik/extend.h"

namespace talvik::records::listing {

inline constexpr int kRecordCodes = 1;
inline constexpr int kRecordValues = 2;
inline constexpr int kWorkCodes = 3;
inline constexpr int kWorkPrompts = 4;
inline constexpr int kOutMarks = 5;
inline constexpr int kOutCodes = 6;
inline constexpr int kOutPrompts = 7;
inline constexpr int kOutValues = 8;

// The code tables of the record's codes and of the work list's codes, each
// as long as its array reads as a 16-bit count.
struct Tables {
  CodeTable record;
  CodeTable work;

  // Builds both, each followed by `trailer` zero bytes; false, with nothing
  // held, when the allocator runs out. With a `record_starts` parameter
  // other than 0 the record's table is indexed, with the field starts of
  // that array.
  bool build(std::size_t trailer, int record_starts = 0) {
    const int records = count16(ext::array_length(kRecordCodes));
    const bool built = record_starts != 0
                           ? record.build_indexed(kRecordCodes, records,
                                                  trailer, record_starts)
                           : record.build(kRecordCodes, records, trailer);
    if (!built) return false;
    if (!work.build(kWorkCodes, count16(ext::array_length(kWorkCodes)),
                    trailer)) {
      record.release();
      return false;
    }
    return true;
  }

  void release() {
    work.release();
    record.release();
  }

  // Slot k as a search key; null when it matches nothing (no string, or
  // used).
  const char* record_key(int k) const { return record.key(k); }
  const char* work_key(int k) const { return work.key(k); }
};

// The number of rows written as the integer result carries it: rows past
// the largest 16-bit count still count, the result stays at that count.
inline std::int16_t rows_result(int rows) {
  return static_cast<std::int16_t>(std::min(rows, int{INT16_MAX}));
}

}  // namespace talvik::records::listing
