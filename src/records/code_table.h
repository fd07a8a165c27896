// Working copies of a codes array and the searches over them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/code_index.h"
#include "working_memory.h"

namespace talvik::records {

// State of one slot of a code table.
enum class Slot : std::uint8_t {
  none,  // the element holds no string: its slot matches no key
  code,  // the element's first four characters
  used,  // taken by a listing: matches no key, its code character stays
};

// One four-byte slot per element of a codes array, slot k (from 1) holding
// the first four characters of element k's code, zero bytes in place of
// missing ones, followed by `trailer` zero bytes. The buffer comes from the
// host allocator and goes back with `release` or with the table.
class CodeTable {
 public:
  // Copies elements 1..count of array parameter `param` (a count below 1
  // gives no slots). False when the allocator has no memory; the table is
  // then empty and holds nothing.
  bool build(int param, int count, std::size_t trailer);
  // As build, with a CodeIndex in the same block, so that find() visits no
  // slot that cannot match. With a `starts_param` other than 0 the index
  // is a listing's (searches by tag as well, used slots passed over, the
  // field starts of that array).
  bool build_indexed(int param, int count, std::size_t trailer,
                     int starts_param = 0);
  void release();

  int count() const { return count_; }
  const char* slots() const { return bytes_; }
  const Slot* states() const { return states_; }
  // Null unless built with build_indexed.
  const CodeIndex* index() const { return indexed_ ? &index_ : nullptr; }

  const char* slot(int k) const { return bytes_ + (k - 1) * 4; }
  Slot state(int k) const { return states_[k - 1]; }
  // The slot as a search key, or null when it matches nothing.
  const char* key(int k) const {
    return state(k) == Slot::code ? slot(k) : nullptr;
  }
  char code_char(int k) const { return slot(k)[3]; }
  // Marks element k used: '*' over the slot's first character.
  void mark_used(int k);

  // find_code over the table's slots and states.
  int find(const char* key, int from, int to, int n) const;

 private:
  bool take(int param, int count, std::size_t trailer, std::size_t extra);

  WorkingMemory memory_;
  char* bytes_ = nullptr;
  Slot* states_ = nullptr;
  int count_ = 0;
  bool indexed_ = false;
  CodeIndex index_;
};

// The first slot k in from..to, the bounds brought into 1..count first (so
// that a bound such as count + 1 never wraps into a valid index), whose
// first n bytes equal those of key; 0 when none matches, when from > to or
// when the key is null. Slots with a state other than Slot::code never
// match; with no states every slot may. n is 3 or 4.
int find_code(const char* slots, const Slot* states, int count, const char* key,
              int from, int to, int n);

// True when the first n bytes of a and b are equal, zero bytes included;
// true when n <= 0.
bool codes_equal(const char* a, const char* b, int n);

}  // namespace talvik::records
