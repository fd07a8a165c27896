// What answers the searches of a code table without a scan: its slots
// grouped by tag and by whole code, each group in ascending slot order, and
// the slots that a listing has used skipped as they are used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvik::records {

enum class Slot : std::uint8_t;

// The slots of one table grouped by their first `width` bytes (3 or 4).
// Only slots whose state is Slot::code are grouped; a slot taken out is
// passed over by every later search.
class KeyGroups {
 public:
  // The bytes that build() lays its arrays in for `count` slots, on a
  // four-byte boundary.
  static std::size_t bytes_for(int count);

  void build(char* arena, const char* slots, const Slot* states, int count,
             int width);
  // The first slot k in from..to (within 1..count) that has not been taken
  // out and whose first `width` bytes equal those of key; 0 when none.
  int first(const char* key, int from, int to) const;
  void take_out(int k);

 private:
  struct Group {
    std::uint32_t key;
    std::uint16_t begin;  // into order_
    std::uint16_t end;
  };
  static constexpr std::uint16_t kNone = 0xFFFF;

  std::uint32_t key_of(const char* bytes) const;
  std::uint32_t bucket_of(std::uint32_t key) const;
  // The group holding key, or null.
  const Group* group_of(std::uint32_t key) const;
  // The first index from i on in order_ whose slot is still in.
  int next_in(int i) const;

  int width_ = 4;
  Group* groups_ = nullptr;           // at most one per slot
  std::uint16_t* buckets_ = nullptr;  // group number + 1; 0 when empty
  std::uint32_t mask_ = 0;            // buckets - 1, a power of two less 1
  int shift_ = 31;                    // 32 less the bits of a bucket number
  std::uint16_t* order_ = nullptr;    // slot numbers, group after group
  // For each index into order_ (and one past the last): itself while its
  // slot is in, else an index further on. Shortened as it is followed.
  std::uint16_t* skip_ = nullptr;
  std::uint16_t* place_ = nullptr;  // slot k's index into order_, or kNone
};

// The grouping of a code table by whole code; for a listing also the one
// by tag, the slots in record order that are not yet used, and the field
// starts of its elements.
class CodeIndex {
 public:
  static std::size_t bytes_for(int count, bool listing);

  // For a listing, the field-start marks of elements 1..count are read from
  // array parameter `starts_param`, once each.
  void build(char* arena, const char* slots, const Slot* states, int count,
             bool listing, int starts_param);

  // Whether find() answers searches with n.
  bool answers(int n) const { return n == 4 || (n == 3 && listing_); }
  // find_code's answer for an n that answers() accepts, the bounds already
  // within 1..count.
  int find(const char* key, int from, int to, int n) const {
    return n == 3 ? tags_.first(key, from, to) : codes_.first(key, from, to);
  }
  // Slot k is used: no later search finds it.
  void take_out(int k);

  // For a listing: the first slot from k on (k in 1..count + 1) that is not
  // used, or count + 1.
  int next_unused(int k) const;
  // For a listing: the first slot after k (k in 0..count) that starts a
  // field, or count + 1.
  int next_start(int k) const { return next_start_[k]; }

 private:
  bool listing_ = false;
  KeyGroups tags_;
  KeyGroups codes_;
  std::uint16_t* unused_ = nullptr;      // slots 0..count + 1, as skip_
  std::uint16_t* next_start_ = nullptr;  // slots 0..count
};

}  // namespace talvik::records
