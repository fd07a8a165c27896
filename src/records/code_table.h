// Working copies of a codes array and the searches over them.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // Copies elements 1..count of array parameter `param`. False when the
  // allocator has no memory; the table is then empty and holds nothing.
  bool build(int param, std::int16_t count, std::size_t trailer);
  void release();

  std::int16_t count() const { return count_; }
  const char* slots() const { return bytes_; }
  const Slot* states() const { return states_; }

  const char* slot(std::int16_t k) const { return bytes_ + (k - 1) * 4; }
  Slot state(std::int16_t k) const { return states_[k - 1]; }
  // The slot as a search key, or null when it matches nothing.
  const char* key(std::int16_t k) const {
    return state(k) == Slot::code ? slot(k) : nullptr;
  }
  char code_char(std::int16_t k) const { return slot(k)[3]; }
  // Marks element k used: '*' over the slot's first character.
  void mark_used(std::int16_t k);

 private:
  WorkingMemory memory_;
  char* bytes_ = nullptr;
  Slot* states_ = nullptr;
  std::int16_t count_ = 0;
};

// The first slot k in from..to (a from below 1 counts as 1) whose first n
// bytes equal those of key; 0 when none matches, when from > to or when the
// key is null. Slots with a state other than Slot::code never match; with
// no states every slot may. n is 3 or 4.
std::int16_t find_code(const char* slots, const Slot* states,
                       std::int16_t count, const char* key, std::int16_t from,
                       std::int16_t to, std::int16_t n);
std::int16_t find_code(const CodeTable& table, const char* key,
                       std::int16_t from, std::int16_t to, std::int16_t n);
// find_code over slots from..to of the table with the bounds taken as int:
// they are brought into 1..count before they are narrowed, so that a bound
// past the count, such as count + 1 for a count of 32767, never wraps into a
// valid index.
std::int16_t find_code_in(const CodeTable& table, const char* key, int from,
                          int to, int n);

// 1 when the first n bytes of a and b are equal, zero bytes included; 1 when
// n <= 0.
int codes_equal(const char* a, const char* b, std::int16_t n);

}  // namespace talvik::records
