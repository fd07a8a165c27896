// KV3_SRMS(record_codes, record_values, work_codes, work_prompts,
// out_marks, out_codes, out_prompts, out_values) -> the number of listing
// rows produced: the record elements whose codes the work list names, tag
// run by tag run with the work list's prompts, then the record's other
// subfields with the prompt "???". A row's mark is stored only when true.
// Neutral result 0, also when working memory runs out.
#include <algorithm>
#include <cstddef>
#include <cstdint>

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
using records::listing::kOutCodes;
using records::listing::kOutMarks;
using records::listing::kOutPrompts;
using records::listing::kOutValues;
using records::listing::kRecordCodes;
using records::listing::kRecordValues;
using records::listing::kWorkPrompts;
using records::listing::rows_result;
using records::listing::Tables;

// All eight parameters are arrays.
constexpr unsigned kParamTypes[] = {ext::kArray, ext::kArray, ext::kArray,
                                    ext::kArray, ext::kArray, ext::kArray,
                                    ext::kArray, ext::kArray};

// Every scan is bounded by the counts: no zero byte after the slots.
constexpr std::size_t kTableTrailer = 0;

constexpr char kLeftoverPrompt[] = "???";

// Codes compare by their tags or whole.
constexpr auto kTagWidth = static_cast<std::int16_t>(marc::kTagSize);
constexpr auto kCodeWidth = static_cast<std::int16_t>(marc::kCodeSize);

// `kept_tag` at the start of each pass: three spaces.
constexpr char kBlankTag[] = "   ";

// The working state of one call: the two tables, the listed marks and the
// rows written so far.
class Listing {
 public:
  // Takes the working state; false, with nothing held, when the allocator
  // runs out.
  bool take() {
    if (!tables_.build(kTableTrailer)) return false;
    const std::size_t marks = static_cast<std::size_t>(tables_.record.count());
    listed_memory_ = WorkingMemory::take(marks * sizeof(bool));
    listed_ = listed_memory_.as<bool>();
    if (listed_ == nullptr) {
      tables_.release();
      return false;
    }
    std::fill_n(listed_, marks, false);
    return true;
  }

  int rows() const { return rows_; }

  void list_work_runs();
  void list_leftovers();

 private:
  // Keys are null for elements that hold no string: they share no tag or
  // code with anything. So after a work-list element that holds no string,
  // `kept_tag` equals no tag and the next element begins a new tag run.
  const char* record_key(int r) const { return tables_.record_key(r); }
  const char* work_key(int k) const { return tables_.work_key(k); }
  static bool same(const char* a, const char* b, std::int16_t n) {
    return a != nullptr && b != nullptr && codes_equal(a, b, n);
  }

  void write_row(bool& mark_pending, int r, const char* prompt) {
    ++rows_;
    if (mark_pending) {
      ext::store_logical(kOutMarks, rows_, 1);
      mark_pending = false;
    }
    ext::store_string(kOutCodes, rows_,
                      ext::fetch_string(kRecordCodes, r).chars);
    ext::store_string(kOutPrompts, rows_, prompt);
    ext::store_string(kOutValues, rows_,
                      ext::fetch_string(kRecordValues, r).chars);
  }

  Tables tables_;
  WorkingMemory listed_memory_;
  bool* listed_ = nullptr;
  int rows_ = 0;
};

// Each tag run of the work list, from its first element: the record's
// elements of that tag in record order, each with the prompt of the run's
// first element of its code. A control field or an indicator 1 of the tag
// makes the next row of the run a marked one.
void Listing::list_work_runs() {
  const int n = tables_.record.count();
  const int w = tables_.work.count();
  const char* kept_tag = kBlankTag;
  for (int k = 1; k <= w; ++k) {
    const char* tag = work_key(k);
    if (same(tag, kept_tag, kTagWidth)) continue;
    bool mark_pending = true;
    for (int r = 1; r <= n; ++r) {
      const char* code = record_key(r);
      if (!same(code, tag, kTagWidth)) continue;
      if ((code[0] == '0' && code[1] == '0') ||
          code[marc::kTagSize] == marc::kFirstIndicatorCode) {
        mark_pending = true;
      }
      for (int m = k; m <= w && same(work_key(m), tag, kTagWidth); ++m) {
        if (same(work_key(m), code, kCodeWidth)) {
          write_row(mark_pending, r, ext::fetch_string(kWorkPrompts, m).chars);
          listed_[r - 1] = true;
          break;
        }
      }
    }
    kept_tag = tag;
  }
}

// The subfields that no tag run listed, in record order, with the prompt
// "???". The first row after an unlisted indicator 1 or a change of tag is
// a marked one; control-field contents and indicators get no row.
void Listing::list_leftovers() {
  const int n = tables_.record.count();
  const char* kept_tag = kBlankTag;
  bool mark_pending = true;
  for (int r = 1; r <= n; ++r) {
    const char* code = record_key(r);
    if (code == nullptr || listed_[r - 1]) continue;
    const char c = code[marc::kTagSize];
    if (c == marc::kControlFieldCode || c == marc::kSecondIndicatorCode) {
      continue;
    }
    const bool indicator = c == marc::kFirstIndicatorCode;
    if (indicator || !same(code, kept_tag, kTagWidth)) mark_pending = true;
    kept_tag = code;
    if (indicator) continue;
    write_row(mark_pending, r, kLeftoverPrompt);
  }
}

}  // namespace

void kv3_srms() {
  if (!parameters_are(kParamTypes)) {
    ext::return_int(0);
    return;
  }

  Listing listing;
  if (!listing.take()) {
    ext::return_int(0);
    return;
  }
  listing.list_work_runs();
  listing.list_leftovers();

  ext::return_int(rows_result(listing.rows()));
}

}  // namespace talvik
