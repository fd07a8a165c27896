#include "records/code_table.h"

#include <algorithm>
#include <cstring>

#include "talvik/extend.h"

namespace talvik::records {

bool CodeTable::build(int param, std::int16_t count, std::size_t trailer) {
  const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
  // The states follow the slots and the trailer in the same block.
  memory_ = WorkingMemory::take(slots * 5 + trailer);
  if (!memory_) return false;
  char* const block = memory_.chars();
  bytes_ = block;
  states_ = reinterpret_cast<Slot*>(block + slots * 4 + trailer);
  count_ = static_cast<std::int16_t>(slots);
  std::memset(block, 0, slots * 4 + trailer);
  for (int k = 1; k <= count_; ++k) {
    ext::Text code = ext::fetch_string(param, k);
    std::memcpy(bytes_ + (k - 1) * 4, code.chars ? code.chars : "",
                code.chars ? std::min<std::size_t>(code.size, 4) : 0);
    states_[k - 1] = code.chars ? Slot::code : Slot::none;
  }
  return true;
}

void CodeTable::release() {
  memory_.reset();
  bytes_ = nullptr;
  states_ = nullptr;
  count_ = 0;
}

void CodeTable::mark_used(std::int16_t k) {
  bytes_[(k - 1) * 4] = '*';
  states_[k - 1] = Slot::used;
}

std::int16_t find_code(const char* slots, const Slot* states,
                       std::int16_t count, const char* key, std::int16_t from,
                       std::int16_t to, std::int16_t n) {
  if (key == nullptr) return 0;
  if (from < 1) from = 1;
  if (to > count) to = count;
  const std::size_t width = static_cast<std::size_t>(std::clamp<int>(n, 0, 4));
  for (int k = from; k <= to; ++k) {
    if (states != nullptr && states[k - 1] != Slot::code) continue;
    if (std::memcmp(slots + (k - 1) * 4, key, width) == 0) {
      return static_cast<std::int16_t>(k);
    }
  }
  return 0;
}

std::int16_t find_code(const CodeTable& table, const char* key,
                       std::int16_t from, std::int16_t to, std::int16_t n) {
  return find_code(table.slots(), table.states(), table.count(), key, from, to,
                   n);
}

std::int16_t find_code_in(const CodeTable& table, const char* key, int from,
                          int to, int n) {
  from = std::max(from, 1);
  to = std::min(to, static_cast<int>(table.count()));
  if (from > to) return 0;
  return find_code(table, key, static_cast<std::int16_t>(from),
                   static_cast<std::int16_t>(to), static_cast<std::int16_t>(n));
}

int codes_equal(const char* a, const char* b, std::int16_t n) {
  if (n <= 0) return 1;
  return std::memcmp(a, b, static_cast<std::size_t>(n)) == 0 ? 1 : 0;
}

}  // namespace talvik::records
