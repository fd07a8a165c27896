// KV3_DSMARC(record, values, codes, starts) -> true once the record is
// unpacked into the three arrays: per field its control-field content or its
// two indicators, then its non-empty subfields, each with its four-character
// code; true marks only on field starts. Neutral result false.
#include <algorithm>
#include <bit>
#include <cstring>

#include "host/element_stores.h"
#include "parameters.h"
#include "records/marc.h"
#include "talvik/extend.h"
#include "talvik/marc.h"
#include "talvik/module.h"
#include "working_memory.h"

namespace talvik {

namespace {

using marc::kFieldEnd;
using marc::kSubfieldMark;
using records::directory_entry_at;
using records::kEveryByte;
using records::kMaxElements;
using records::load8;
using records::matching_bytes;
using records::parse_digits;

constexpr int kRecordParam = 1;
constexpr int kValues = 2;
constexpr int kCodes = 3;
constexpr int kStarts = 4;

constexpr unsigned kParamTypes[] = {ext::kString, ext::kArray, ext::kArray,
                                    ext::kArray};

// Stores of one element; elements past the largest index are not written.
// The stores into the three arrays are inlined here: they are most of the
// entry's work.
class Unpacker {
 public:
  Unpacker(const ext::Text& record, char* code)
      : record_(record),
        code_(code),
        values_(kValues),
        codes_(kCodes),
        starts_(kStarts) {}

  long next() const { return k_; }

  void code() {
    if (k_ <= kMaxElements) {
      codes_.counted(k_, code_, marc::kCodeSize);
    }
  }
  void start() {
    if (k_ <= kMaxElements) starts_.logical(k_, 1);
  }
  // Stores the characters from..from+count of the record (those inside it)
  // as the element's value and moves to the next element.
  [[gnu::always_inline]] void value(std::size_t from, long count) {
    const std::size_t begin = std::min(from, record_.size);
    const std::size_t end =
        count > 0
            ? std::min(from + static_cast<std::size_t>(count), record_.size)
            : begin;
    if (k_ <= kMaxElements) {
      values_.counted(k_, record_.chars + begin, std::max(begin, end) - begin);
    }
    ++k_;
  }

 private:
  const ext::Text& record_;
  char* code_;
  host::ElementStores values_;
  host::ElementStores codes_;
  host::ElementStores starts_;
  long k_ = 1;
};

// The number that the n characters from position p give.
std::int16_t digits_at(const ext::Text& record, std::size_t p, std::size_t n) {
  return parse_digits(record.chars + p, static_cast<int>(n));
}

// The first 0x1E or 0x1F in p..end, or end. Eight bytes at a time: both
// marks are 0x1E once their low bit is cleared.
const char* next_mark(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t marks =
        matching_bytes(load8(p) & ~kEveryByte(0x01), kEveryByte(kFieldEnd));
    if (marks != 0) return p + std::countr_zero(marks) / 8;
    p += 8;
  }
  while (p < end && (*p & 0xFE) != kFieldEnd) ++p;
  return p;
}

// Subfields of a data field, scanned from `from` up to its first 0x1E (or
// the end of the record): each 0x1F opens a subfield coded by the character
// after it; empty subfields leave no element.
void unpack_subfields(const ext::Text& record, std::size_t from, char* code,
                      Unpacker& out) {
  if (from >= record.size) return;
  const char* const chars = record.chars;
  const char* const end = chars + record.size;
  const char* p = next_mark(chars + from, end);
  bool open = false;
  const char* data = p;
  while (p < end && *p == kSubfieldMark) {
    if (open && p > data) {
      out.value(static_cast<std::size_t>(data - chars), p - data);
    }
    open = false;
    // A 0x1F with no code character before the field's end opens nothing.
    if (p + 1 >= end || p[1] == kFieldEnd) return;
    code[marc::kTagSize] = p[1];
    out.code();
    open = true;
    data = p + 2;
    p = next_mark(data, end);
  }
  if (open && p > data) {
    out.value(static_cast<std::size_t>(data - chars), p - data);
  }
}

}  // namespace

void kv3_dsmarc() {
  if (!parameters_are(kParamTypes)) {
    ext::return_logical(0);
    return;
  }
  const WorkingMemory code_buffer = WorkingMemory::take(marc::kCodeSize);
  if (!code_buffer) {
    ext::return_logical(0);
    return;
  }
  char* const code = code_buffer.chars();
  const ext::Text record = ext::fetch_string(kRecordParam);
  Unpacker out(record, code);

  if (directory_entry_at(record, marc::kDirectoryStart)) {
    // A directory of n entries and its terminator end at 24 + 12n, so the
    // data of a sound record begins at an odd position: an even base
    // address is read as the odd one below it (49 and 50 both give 49).
    int base =
        digits_at(record, marc::kBaseAddressAt, marc::kBaseAddressDigits);
    if (base % 2 == 0) base -= 1;
    // A swapped directory's first entry holds the first field's start,
    // 00000, where a standard entry holds its length and start.
    const marc::EntryLayout layout =
        digits_at(record, marc::kDirectoryStart + marc::kSwappedEntry.start_at,
                  marc::kStartDigits) == 0
            ? marc::kSwappedEntry
            : marc::kStandardEntry;

    for (std::size_t p = marc::kDirectoryStart; directory_entry_at(record, p);
         p += marc::kEntrySize) {
      const std::int16_t tag = digits_at(record, p, marc::kTagSize);
      const std::int16_t length =
          digits_at(record, p + layout.length_at, marc::kLengthDigits);
      const std::int16_t start =
          digits_at(record, p + layout.start_at, marc::kStartDigits);
      const std::size_t f = static_cast<std::uint16_t>(base + start);
      std::memcpy(code, record.chars + p, marc::kTagSize);

      if (tag < marc::kFirstDataTag) {
        code[marc::kTagSize] = marc::kControlFieldCode;
        out.code();
        out.start();
        // The value leaves out the field's last character; a long 008 also
        // its first four.
        if (tag == 8 && length > 41) {
          out.value(f + 4, length - 5);
        } else {
          out.value(f, length - 1);
        }
        continue;
      }
      code[marc::kTagSize] = marc::kFirstIndicatorCode;
      out.start();
      out.code();
      out.value(f, 1);
      code[marc::kTagSize] = marc::kSecondIndicatorCode;
      out.code();
      out.value(f + 1, 1);
      unpack_subfields(record, f + 2, code, out);
      if (out.next() > kMaxElements) break;
    }
  }

  ext::return_logical(1);
}

}  // namespace talvik
