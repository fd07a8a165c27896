/*
 * Finds slots by their first three or four bytes through a hash table with linear probing, whose
 * groups point to runs of ascending slot numbers. build lays the arrays in an arena that the
 * caller sizes with bytes_for, and must run before any search. A search picks the group, bisects
 * its run and follows skip links over removed slots. Removal only redirects links, so groups and
 * buckets stay as built.
 */
#include "records/code_index.h"

#include <algorithm>
#include <cstring>

#include "records/code_table.h"
#include "talvik/extend.h"

namespace talvik::records {

namespace {

// At least twice as many buckets as slots, a power of two.
std::uint32_t bucket_count(int count) {
  // At most half the buckets fill up, so a probe for a missing key always reaches an empty one;
  // five slots give 16 buckets. Starting at 2 keeps shift_ at 31 or less, as shifting a 32-bit
  // number by 32 is undefined.
  std::uint32_t buckets = 2;
  while (buckets < 2 * static_cast<std::uint32_t>(count)) buckets *= 2;
  return buckets;
}

std::size_t round4(std::size_t bytes) { return (bytes + 3) / 4 * 4; }

// Arrays of 16-bit numbers, each on a four-byte boundary.
std::size_t numbers(std::size_t n) { return round4(n * 2); }

// Follows the chain from i to an index that is its own skip, halving the
// path on the way.
int follow(std::uint16_t* skip, int i) {
  // Links only lead upward and the last entry links to itself, so this ends. With 3 -> 4 -> 5, a
  // call for 3 stores 5 in skip[3] and returns 5. The const searches therefore write to the arena
  // too.
  while (skip[i] != i) {
    skip[i] = skip[skip[i]];
    i = skip[i];
  }
  return i;
}

}  // namespace

std::size_t KeyGroups::bytes_for(int count) {
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  // The terms follow the order and sizes of the arrays in build, and must change with them; three
  // slots need 24 + 16 + 8 + 8 + 8 = 64 bytes.
  return n * sizeof(Group) + numbers(bucket_count(count)) + numbers(n) +
         numbers(n + 1) + numbers(n);
}

std::uint32_t KeyGroups::key_of(const char* bytes) const {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  std::uint32_t key =
      b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
  if (width_ == 4) key |= std::uint32_t{b[3]} << 24;
  return key;
}

// The top bits of the product, which every byte of the key reaches.
std::uint32_t KeyGroups::bucket_of(std::uint32_t key) const {
  return (key * 0x9E3779B1u) >> shift_;
}

const KeyGroups::Group* KeyGroups::group_of(std::uint32_t key) const {
  for (std::uint32_t b = bucket_of(key);; b = (b + 1) & mask_) {
    if (buckets_[b] == 0) return nullptr;
    const Group& g = groups_[buckets_[b] - 1];
    if (g.key == key) return &g;
  }
}

void KeyGroups::build(char* arena, const char* slots, const Slot* states,
                      int count, int width) {
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  width_ = width;
  const std::uint32_t buckets = bucket_count(count);
  mask_ = buckets - 1;
  // Ends as 32 less the bits of a bucket number: 16 buckets give a shift of 28.
  shift_ = 32;
  for (std::uint32_t b = buckets; b > 1; b /= 2) --shift_;
  groups_ = reinterpret_cast<Group*>(arena);
  arena += n * sizeof(Group);
  buckets_ = reinterpret_cast<std::uint16_t*>(arena);
  arena += numbers(buckets);
  order_ = reinterpret_cast<std::uint16_t*>(arena);
  arena += numbers(n);
  skip_ = reinterpret_cast<std::uint16_t*>(arena);
  arena += numbers(n + 1);
  place_ = reinterpret_cast<std::uint16_t*>(arena);
  // Zero marks an empty bucket; the other arrays are written before they are read.
  std::memset(buckets_, 0, buckets * sizeof *buckets_);

  // Each slot's group, counting the group's slots in `end`.
  int group_total = 0;
  for (int k = 1; k <= count; ++k) {
    if (states[k - 1] != Slot::code) {
      place_[k - 1] = kNone;
      continue;
    }
    const std::uint32_t key = key_of(slots + (k - 1) * 4);
    std::uint32_t b = bucket_of(key);
    while (buckets_[b] != 0 && groups_[buckets_[b] - 1].key != key) {
      b = (b + 1) & mask_;
    }
    if (buckets_[b] == 0) {
      groups_[group_total] = {key, 0, 0};
      buckets_[b] = static_cast<std::uint16_t>(++group_total);
    }
    Group& g = groups_[buckets_[b] - 1];
    ++g.end;
    // Holds the group number for now; the last pass over the slots replaces it with the index into
    // order_.
    place_[k - 1] = static_cast<std::uint16_t>(buckets_[b] - 1);
  }
  // The groups one after another in order_; then the slots into them in
  // ascending order, `end` moving up from `begin` to its final place.
  int placed = 0;
  for (int g = 0; g < group_total; ++g) {
    const int size = groups_[g].end;
    groups_[g].begin = groups_[g].end = static_cast<std::uint16_t>(placed);
    placed += size;
  }
  // Codes A, B, A in slots 1 to 3 give order_ 1, 3, 2 and place_ 0, 2, 1.
  for (int k = 1; k <= count; ++k) {
    if (place_[k - 1] == kNone) continue;
    Group& g = groups_[place_[k - 1]];
    order_[g.end] = static_cast<std::uint16_t>(k);
    place_[k - 1] = g.end++;
  }
  for (int i = 0; i <= placed; ++i) skip_[i] = static_cast<std::uint16_t>(i);
}

int KeyGroups::next_in(int i) const { return follow(skip_, i); }

int KeyGroups::first(const char* key, int from, int to) const {
  const Group* g = group_of(key_of(key));
  if (g == nullptr) return 0;
  const std::uint16_t* begin = order_ + g->begin;
  const std::uint16_t* end = order_ + g->end;
  const auto at = static_cast<int>(
      std::lower_bound(begin, end, static_cast<std::uint16_t>(from)) - order_);
  // The links may lead past this group into the next, hence the test against g->end, which also
  // keeps the unfilled entry after the last slot from being read.
  const int i = next_in(at);
  if (i < g->end && order_[i] <= to) return order_[i];
  return 0;
}

void KeyGroups::take_out(int k) {
  const std::uint16_t i = place_[k - 1];
  if (i == kNone) return;
  skip_[i] = static_cast<std::uint16_t>(i + 1);
}

std::size_t CodeIndex::bytes_for(int count, bool listing) {
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  if (!listing) return KeyGroups::bytes_for(count);
  return 2 * KeyGroups::bytes_for(count) + numbers(n + 2) + numbers(n + 1);
}

void CodeIndex::build(char* arena, const char* slots, const Slot* states,
                      int count, bool listing, int starts_param) {
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  listing_ = listing;
  codes_.build(arena, slots, states, count, 4);
  if (!listing) return;
  arena += KeyGroups::bytes_for(count);
  tags_.build(arena, slots, states, count, 3);
  arena += KeyGroups::bytes_for(count);
  unused_ = reinterpret_cast<std::uint16_t*>(arena);
  arena += numbers(n + 2);
  next_start_ = reinterpret_cast<std::uint16_t*>(arena);

  for (int k = 0; k <= count + 1; ++k) {
    unused_[k] = static_cast<std::uint16_t>(k);
  }
  // Slots whose element holds no string stay in the chain of unused ones; only the used state
  // takes a slot out.
  for (int k = 1; k <= count; ++k) {
    if (states[k - 1] == Slot::used)
      unused_[k] = static_cast<std::uint16_t>(k + 1);
  }
  std::uint16_t next = static_cast<std::uint16_t>(count + 1);
  for (int k = count; k >= 0; --k) {
    // Stored before slot k's own mark is read, so the answer lies strictly after k. With 3 slots
    // and starts at 1 and 3, entries 0 to 3 become 1, 3, 3, 4.
    next_start_[k] = next;
    if (k >= 1 && ext::fetch_logical(starts_param, k)) {
      next = static_cast<std::uint16_t>(k);
    }
  }
}

void CodeIndex::take_out(int k) {
  codes_.take_out(k);
  if (!listing_) return;
  tags_.take_out(k);
  unused_[k] = static_cast<std::uint16_t>(k + 1);
}

int CodeIndex::next_unused(int k) const { return follow(unused_, k); }

}  // namespace talvik::records
