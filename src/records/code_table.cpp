/*
 * Copies the codes of an array parameter into four-byte slots and searches them, by a scan or
 * through an index. One block holds, in order, the slots, the zeroed trailer, one state byte per
 * slot and, if asked for, the index. Marking a slot used updates its bytes, its state and the
 * index together, so both ways of searching pass it over.
 */
#include "records/code_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "slot_search.h"
#include "talvik/extend.h"

namespace talvik::records {

namespace {

// The index starts on a four-byte boundary after the states; the slack
// covers a block that the allocator did not align.
constexpr std::size_t kIndexSlack = 3;

char* aligned4(char* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  // The outer remainder turns a step of 4 into 0. An address one past a boundary moves by 3, the
  // most that kIndexSlack has to cover.
  return p + ((4 - address % 4) % 4);
}

}  // namespace

bool CodeTable::take(int param, int count, std::size_t trailer,
                     std::size_t extra) {
  const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
  // The states follow the slots and the trailer in the same block, then
  // whatever `extra` bytes the caller lays there.
  memory_ = WorkingMemory::take(slots * 5 + trailer + extra);
  if (!memory_) return false;
  char* const block = memory_.chars();
  bytes_ = block;
  states_ = reinterpret_cast<Slot*>(block + slots * 4 + trailer);
  count_ = static_cast<int>(slots);
  // Pads short codes with zero bytes; the states lie beyond this range and are each set in the
  // loop.
  std::memset(block, 0, slots * 4 + trailer);
  for (int k = 1; k <= count_; ++k) {
    ext::Text code = ext::fetch_string(param, k);
    std::memcpy(bytes_ + (k - 1) * 4, code.chars ? code.chars : "",
                code.chars ? std::min<std::size_t>(code.size, 4) : 0);
    states_[k - 1] = code.chars ? Slot::code : Slot::none;
  }
  return true;
}

bool CodeTable::build(int param, int count, std::size_t trailer) {
  indexed_ = false;
  return take(param, count, trailer, 0);
}

bool CodeTable::build_indexed(int param, int count, std::size_t trailer,
                              int starts_param) {
  indexed_ = false;
  const int slots = std::max(count, 0);
  const bool listing = starts_param != 0;
  if (!take(param, count, trailer,
            kIndexSlack + CodeIndex::bytes_for(slots, listing))) {
    return false;
  }
  char* arena = aligned4(reinterpret_cast<char*>(states_) + count_);
  index_.build(arena, bytes_, states_, count_, listing, starts_param);
  indexed_ = true;
  return true;
}

void CodeTable::release() {
  memory_.reset();
  bytes_ = nullptr;
  states_ = nullptr;
  count_ = 0;
  // index_ keeps its pointers into the block given back, so this flag has to keep find() away from
  // them.
  indexed_ = false;
}

void CodeTable::mark_used(int k) {
  bytes_[(k - 1) * 4] = '*';
  states_[k - 1] = Slot::used;
  // The index removes k by slot number, so the '*' already written does not disturb it.
  if (indexed_) index_.take_out(k);
}

int CodeTable::find(const char* key, int from, int to, int n) const {
  if (!indexed_ || !index_.answers(n)) {
    return find_code(bytes_, states_, count_, key, from, to, n);
  }
  if (key == nullptr) return 0;
  // The index needs bounds within 1..count_; with 5 slots, a `from` of 6 leaves an empty range and
  // gives 0.
  from = std::max(from, 1);
  to = std::min(to, count_);
  if (from > to) return 0;
  return index_.find(key, from, to, n);
}

int find_code(const char* slots, const Slot* states, int count, const char* key,
              int from, int to, int n) {
  if (states == nullptr) return find_slot(slots, count, key, from, to, n);
  return find_slot(slots, count, key, from, to, n,
                   [states](int k) { return states[k - 1] == Slot::code; });
}

bool codes_equal(const char* a, const char* b, int n) {
  // Has to precede the cast, which would turn a negative n into a huge length.
  if (n <= 0) return true;
  return std::memcmp(a, b, static_cast<std::size_t>(n)) == 0;
}

}  // namespace talvik::records
