// KV3_SRMARC(record_codes, record_values, work_codes, work_prompts,
// out_marks, out_codes, out_prompts, out_values, record_starts, work_starts)
// -> the number of listing rows produced: each work-list field once per
// occurrence in the record (once with the value " " when the record lacks
// it), each occurrence followed by its subfields that the work list lacks,
// then the record's unlisted subfields coded 'a' to '{'. Every row gets all
// four elements. Neutral result 0, also when working memory runs out.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "parameters.h"
#include "records/code_table.h"
#include "records/listing.h"
#include "talvik/extend.h"
#include "talvik/marc.h"
#include "talvik/module.h"
#include "working_memory.h"

namespace talvik {

namespace {

using records::codes_equal;
using records::Slot;
using records::listing::kOutCodes;
using records::listing::kOutMarks;
using records::listing::kOutPrompts;
using records::listing::kOutValues;
using records::listing::kRecordCodes;
using records::listing::kRecordValues;
using records::listing::kWorkCodes;
using records::listing::kWorkPrompts;
using records::listing::rows_result;
using records::listing::Tables;

// Parameters 1 to 8 are those of both listings.
constexpr int kRecordStarts = 9;
constexpr int kWorkStarts = 10;

// All ten parameters are arrays.
constexpr unsigned kParamTypes[] = {
    ext::kArray, ext::kArray, ext::kArray, ext::kArray, ext::kArray,
    ext::kArray, ext::kArray, ext::kArray, ext::kArray, ext::kArray};

// A zero byte follows the last slot of each table.
constexpr std::size_t kTableTrailer = 1;

// The value of a work-list row that took nothing from the record.
constexpr char kNoValue[] = " ";

// "??? " + code + ": " and its zero byte fit the prompt buffer.
constexpr std::size_t kPromptSize = 16;
constexpr std::size_t kPromptLength = 10;

bool is_indicator(char c) {
  return c == marc::kFirstIndicatorCode || c == marc::kSecondIndicatorCode;
}

bool is_pseudo(char c) {
  return c == marc::kControlFieldCode || is_indicator(c);
}

bool in_range(char c, char low, char high) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= static_cast<unsigned char>(low) &&
         byte <= static_cast<unsigned char>(high);
}

// The working state of one call: the two tables, the prompt buffer and the
// rows written so far. The record's table is indexed, so that its searches
// and scans pass over no slot that cannot match.
class Listing {
 public:
  // Takes the tables and the prompt buffer; false, with nothing held, when
  // the allocator runs out.
  bool take() {
    if (!tables_.build(kTableTrailer, kRecordStarts)) return false;
    prompt_memory_ = WorkingMemory::take(kPromptSize);
    prompt_ = prompt_memory_.chars();
    if (prompt_ == nullptr) {
      tables_.release();
      return false;
    }
    std::memset(prompt_, 0, kPromptSize);
    // A row past both the largest count and every output array's length
    // changes nothing that the caller sees: neither a stored element nor
    // the result. The listing stops before such a row.
    long limit = INT16_MAX;
    for (int p : {kOutMarks, kOutCodes, kOutPrompts, kOutValues}) {
      limit = std::max(limit, ext::array_length(p));
    }
    row_limit_ = static_cast<int>(std::min(limit, long{INT_MAX}));
    return true;
  }

  int records() const { return tables_.record.count(); }
  int work_rows() const { return tables_.work.count(); }
  int rows() const { return rows_; }
  // No later row can be seen.
  bool full() const { return rows_ >= row_limit_; }

  // Searches slots from..to of the record table.
  int find(const char* key, int from, int to, int n) const {
    return tables_.record.find(key, from, to, n);
  }
  // The first element after F that starts a field; nR when there is none
  // or when F is nR.
  int next_field(int F) const {
    return std::min(index().next_start(F), records());
  }

  void list_absent_field(int g, int last);
  void list_occurrence(int g, int last, int E, int F);
  void list_leftovers(const char* tag, int E);
  void list_final_pass();

  const char* work_key(int j) const { return tables_.work_key(j); }
  const char* record_key(int k) const { return tables_.record_key(k); }

 private:
  const records::CodeIndex& index() const { return *tables_.record.index(); }
  bool is_used(int k) const { return tables_.record.state(k) == Slot::used; }
  bool is_start(int k) const { return index().next_start(k - 1) == k; }
  char code_char(int k) const { return tables_.record.code_char(k); }
  void mark_used(int k) { tables_.record.mark_used(k); }

  void write_row(bool mark, const char* code, const char* prompt,
                 const char* value) {
    ++rows_;
    ext::store_logical(kOutMarks, rows_, mark ? 1 : 0);
    ext::store_string(kOutCodes, rows_, code);
    ext::store_string(kOutPrompts, rows_, prompt);
    ext::store_string(kOutValues, rows_, value);
  }
  void write_work_row(bool mark, int j, const char* value) {
    write_row(mark, ext::fetch_string(kWorkCodes, j).chars,
              ext::fetch_string(kWorkPrompts, j).chars, value);
  }
  // A row for record element d with the prompt "??? " + its code + ": ",
  // which then counts as used. The prompt is built from the slot before
  // the '*' goes over it.
  void write_record_row(bool mark, int d) {
    std::memcpy(prompt_, "??? ", 4);
    std::memcpy(prompt_ + 4, tables_.record.slot(d), 4);
    std::memcpy(prompt_ + 8, ": ", 2);
    prompt_[kPromptLength] = '\0';
    write_row(mark, ext::fetch_string(kRecordCodes, d).chars, prompt_,
              ext::fetch_string(kRecordValues, d).chars);
    mark_used(d);
  }

  Tables tables_;
  WorkingMemory prompt_memory_;
  char* prompt_ = nullptr;
  int rows_ = 0;
  int row_limit_ = 0;
};

// A work-list field that the record lacks: its rows once, valued " ".
void Listing::list_absent_field(int g, int last) {
  for (int i = g; i <= last && !full(); ++i) {
    write_work_row(i == g, i, kNoValue);
  }
}

// One pass of a group over the record elements E..F. A row that takes an
// element is written again while the next element is an unused copy of
// the same code, so that adjacent repetitions each get their row.
void Listing::list_occurrence(int g, int last, int E, int F) {
  bool first = true;
  for (int j = g; j <= last; ++j) {
    const char* key = work_key(j);
    for (;;) {
      if (full()) return;
      const int k = find(key, E, F, 4);
      const char* value = kNoValue;
      if (k > 0) {
        mark_used(k);
        value = ext::fetch_string(kRecordValues, k).chars;
      }
      write_work_row(first, j, value);
      first = false;
      if (k == 0 || k + 1 > records() || record_key(k + 1) == nullptr ||
          !codes_equal(record_key(k + 1), key, 4)) {
        break;
      }
    }
  }
}

// The unused elements of the group's tag that follow a pass: from the first
// of them on, up to another tag, an indicator, or (unless the scan starts
// at E itself with a subfield) the next field start.
void Listing::list_leftovers(const char* tag, int E) {
  const int s = find(tag, E, records(), 3);
  if (s == 0) return;
  bool stop_at_starts = s != E;
  int begin = s;
  if (is_pseudo(code_char(s))) {
    stop_at_starts = true;
    begin = s + 1;
  }
  for (int d = begin; d <= records(); ++d) {
    if (stop_at_starts && is_start(d)) break;
    if (is_used(d)) {
      // Over the used run to the next unused element, unless a field start
      // on the way (that element's own included) ends the scan.
      const int next = index().next_unused(d);
      if (stop_at_starts && index().next_start(d) <= next) break;
      d = next - 1;
      continue;
    }
    // An element that holds no string has no tag: it ends the scan.
    if (record_key(d) == nullptr || !codes_equal(record_key(d), tag, 3)) {
      break;
    }
    const char c = code_char(d);
    if (c == marc::kControlFieldCode) continue;
    if (is_indicator(c)) break;
    if (full()) return;
    write_record_row(false, d);
  }
}

// The record's still unused subfields coded 'a' to '{' whose tag characters
// lie in '0' to 'a', in record order; a row is marked when a control field
// or indicator, used or not, stands between it and the previous such row.
void Listing::list_final_pass() {
  bool mark = false;
  for (int i = 1; i <= records() && !full(); ++i) {
    if (is_pseudo(code_char(i))) {
      mark = true;
      continue;
    }
    const char* slot = record_key(i);
    if (slot == nullptr) continue;  // used, or no string
    if (in_range(slot[0], '0', 'a') && in_range(slot[1], '0', 'a') &&
        in_range(slot[2], '0', 'a') && in_range(slot[3], 'a', '{')) {
      write_record_row(mark, i);
      mark = false;
    }
  }
}

}  // namespace

void kv3_srmarc() {
  if (!parameters_are(kParamTypes)) {
    ext::return_int(0);
    return;
  }

  Listing listing;
  if (!listing.take()) {
    ext::return_int(0);
    return;
  }
  const int nR = listing.records();
  const int nW = listing.work_rows();

  // Groups: a work-list field runs up to the row before the next marked
  // row; the mark of row 1 is never read.
  for (int g = 1; g <= nW && !listing.full();) {
    int last = g;
    while (last < nW && !ext::fetch_logical(kWorkStarts, last + 1)) ++last;
    const char* tag = listing.work_key(g);

    const int E = listing.find(tag, 1, nR, 3);
    if (E == 0) {
      listing.list_absent_field(g, last);
    } else {
      // One pass per unused copy of element E's code from E on.
      int passes = 1;
      int m = listing.find(listing.record_key(E), E + 1, nR, 4);
      while (m > 0) {
        ++passes;
        m = listing.find(listing.record_key(E), m + 1, nR, 4);
      }
      int F = E;
      for (int pass = 0; pass < passes && !listing.full(); ++pass) {
        F = listing.next_field(F);
        listing.list_occurrence(g, last, E, F);
        listing.list_leftovers(tag, E);
      }
    }
    g = last + 1;
  }
  listing.list_final_pass();

  ext::return_int(rows_result(listing.rows()));
}

}  // namespace talvik
