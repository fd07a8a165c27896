// The search over a table of four-byte slots that the record listings, the
// card and the hyphenation patterns share.
#pragma once

#include <algorithm>
#include <cstring>

namespace talvik {

// Slots are numbered from 1, slot k holding bytes (k - 1) * 4 to k * 4 - 1.
// Gives the first slot k in from..to, the bounds first brought into
// 1..count, for which `eligible(k)` holds and whose first n bytes (n taken
// in 0..4) equal those of key, byte by byte, zero bytes included; 0 when
// none does, when the range is empty, or when the key is null.
template <typename Eligible>
int find_slot(const char* slots, int count, const char* key, int from, int to,
              int n, Eligible eligible) {
  if (key == nullptr) return 0;
  from = std::max(from, 1);
  to = std::min(to, count);
  const auto width = static_cast<std::size_t>(std::clamp(n, 0, 4));
  // The widths of a tag and of a code compare without a library call.
  const auto same = [key, width](const char* slot) {
    if (width == 4) return std::memcmp(slot, key, 4) == 0;
    if (width == 3) return std::memcmp(slot, key, 3) == 0;
    return std::memcmp(slot, key, width) == 0;
  };
  for (int k = from; k <= to; ++k) {
    if (eligible(k) && same(slots + (k - 1) * 4)) return k;
  }
  return 0;
}

// Every slot may match.
inline int find_slot(const char* slots, int count, const char* key, int from,
                     int to, int n) {
  return find_slot(slots, count, key, from, to, n, [](int) { return true; });
}

}  // namespace talvik
