// KV3_DSMARC(record, values, codes, starts) -> true once the record is
// unpacked into the three arrays: per field its control-field content or its
// two indicators, then its non-empty subfields, each with its four-character
// code; true marks only on field starts. Neutral result false.
#include <algorithm>
#include <bit>
#include <cstring>

#include "parameters.h"
#include "records/marc.h"
#include "talvik/extend.h"
#include "talvik/module.h"
#include "working_memory.h"

namespace talvik {

using namespace records;

namespace {

constexpr int kRecordParam = 1;
constexpr int kValues = 2;
constexpr int kCodes = 3;
constexpr int kStarts = 4;

constexpr unsigned kParamTypes[] = {ext::kString, ext::kArray, ext::kArray,
                                    ext::kArray};

// Stores of one element; elements past the largest index are not written.
class Unpacker {
 public:
  Unpacker(const ext::Text& record, char* code)
      : record_(record), code_(code) {}

  long next() const { return k_; }

  void code() const {
    if (k_ <= kMaxElements) ext::store_counted(kCodes, k_, code_, 4);
  }
  void start() const {
    if (k_ <= kMaxElements) ext::store_logical(kStarts, k_, 1);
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
      ext::store_counted(kValues, k_, record_.chars + begin,
                         std::max(begin, end) - begin);
    }
    ++k_;
  }

 private:
  const ext::Text& record_;
  char* code_;
  long k_ = 1;
};

std::int16_t digits_at(const ext::Text& record, std::size_t p, int n) {
  return parse_digits(record.chars + p, n);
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
    code[3] = p[1];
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
  const WorkingMemory code_buffer = WorkingMemory::take(4);
  if (!code_buffer) {
    ext::return_logical(0);
    return;
  }
  char* const code = code_buffer.chars();
  const ext::Text record = ext::fetch_string(kRecordParam);
  Unpacker out(record, code);

  if (directory_entry_at(record, kDirectoryStart)) {
    int base = digits_at(record, 12, 5);
    if (base % 2 == 0) base -= 1;
    // Positions 3 to 7 of the first entry hold 00000 in the swapped layout.
    const bool swapped = digits_at(record, kDirectoryStart + 3, 5) == 0;

    for (std::size_t p = kDirectoryStart; directory_entry_at(record, p);
         p += kEntrySize) {
      const std::int16_t tag = digits_at(record, p, 3);
      const std::int16_t length = digits_at(record, p + (swapped ? 8 : 3), 4);
      const std::int16_t start = digits_at(record, p + (swapped ? 3 : 7), 5);
      const std::size_t f = static_cast<std::uint16_t>(base + start);
      std::memcpy(code, record.chars + p, 3);

      if (tag < 10) {
        code[3] = '7';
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
      code[3] = '8';
      out.start();
      out.code();
      out.value(f, 1);
      code[3] = '9';
      out.code();
      out.value(f + 1, 1);
      unpack_subfields(record, f + 2, code, out);
      if (out.next() > kMaxElements) break;
    }
  }

  ext::return_logical(1);
}

}  // namespace talvik
