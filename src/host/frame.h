// The call frame: what an entry's extend operations work on, and the
// thread's current frame. For the host's own files and for the inline
// element stores of host/element_stores.h.
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "host/value_blocks.h"
#include "talvik/host.h"

namespace talvik {

// What a parameter past the count, or an element past an array's end,
// reads as.
inline const Value kNil;

// One call: its parameters, its result, and the strings the entry fetched,
// which stay valid until it returns even when a store replaces them. Short
// ones are copied into the frame's arena, long ones are held by a
// reference to their block (a parameter's block is held by the call's
// arguments already); a long one that is part of a block, with no zero
// byte after it, is copied once into a block of its own.
//
// The frame with no host is the idle frame: no parameters, no memory.
class Frame {
 public:
  Frame() = default;
  Frame(Host& host, const Arg* args, std::size_t count)
      : host_(&host), args_(args), count_(static_cast<int>(count)) {
    // The elements of the first array parameters, looked up once: entries
    // store into them element by element, and no array changes its length
    // during a call.
    for (int n = 1; n <= std::min(count_, kCachedArrays); ++n) {
      arrays_[n - 1] = lookup_array(n);
    }
    ASAN_POISON_MEMORY_REGION(first_chunk_, sizeof first_chunk_);
  }
  ~Frame() {
    for (const Pin& pin : pins_) {
      if (pin.owned) pin.block->drop();
    }
    ASAN_UNPOISON_MEMORY_REGION(first_chunk_, sizeof first_chunk_);
    for (const std::unique_ptr<char[]>& chunk : chunks_) {
      ASAN_UNPOISON_MEMORY_REGION(chunk.get(), kChunk);
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  int count() const { return count_; }
  // The result, for an entry to set; call_result() for the host to read.
  Value& result() {
    count_store();
    return result_;
  }
  Value& call_result() { return result_; }

  const Value& param(int n) const {
    return n >= 1 && n <= count_ ? args_[n - 1].value : kNil;
  }
  bool by_ref(int n) const {
    return n >= 1 && n <= count_ && args_[n - 1].by_ref;
  }

  // Array parameter n: its elements and its block; none and null when it
  // is no array.
  struct Array {
    std::span<Value> items;
    Value::ArrayBlock* block = nullptr;
  };
  Array array(int n) const {
    if (n >= 1 && n <= kCachedArrays) return arrays_[n - 1];
    return lookup_array(n);
  }
  std::span<Value> elements(int n) const { return array(n).items; }

  const Value& element(int n, long i) const {
    const std::span<Value> items = elements(n);
    if (i < 1 || static_cast<unsigned long>(i) > items.size()) return kNil;
    return items[static_cast<std::size_t>(i - 1)];
  }

  // The element a store writes, or null when the store is dropped.
  Value* target(int n, long i) { return target(elements(n), i); }
  [[gnu::always_inline]] Value* target(std::span<Value> items, long i) {
    count_store();
    if (i < 1 || static_cast<unsigned long>(i) > items.size()) return nullptr;
    return &items[static_cast<std::size_t>(i - 1)];
  }

  // Makes the element of `array` the string: a part of the block of a
  // string fetched in this call when the characters lie in one, else a
  // copy. Written in place; what the element held is given up only
  // afterwards, since the characters may come from it.
  [[gnu::always_inline]] void put_text(Value::ArrayBlock& array, Value& element,
                                       const char* chars,
                                       std::size_t size) const {
    if (size > Value::kShortCapacity) array.may_hold_blocks();
    if (element.kind_ == Value::Kind::long_text ||
        element.kind_ == Value::Kind::array) {
      Value old(std::move(element));
      write_text(element, chars, size);
      return;
    }
    write_text(element, chars, size);
  }

  static void put_logical(Value& element, bool truth) {
    if (element.kind_ == Value::Kind::long_text ||
        element.kind_ == Value::Kind::array) {
      element = Value::logical(truth);
      return;
    }
    element.logical_ = truth;
    element.kind_ = Value::Kind::logical;
  }

  // `held` says whether the value stays as it is until the call ends, as a
  // parameter does.
  ext::Text pin(const Value& value, bool held) {
    if (value.kind_ == Value::Kind::short_text) {
      return {keep_short(value.short_, value.short_size_), value.short_size_};
    }
    if (value.kind_ != Value::Kind::long_text) return {};
    const Value::Range& range = value.long_;
    Value::LongText* block = range.block;
    if (range.chars + range.size == block->chars() + block->size) {
      hold(block, held);
      return {range.chars, range.size};
    }
    // A part that ends before its block does: copied, once per call. Its
    // block is held too, so that no other block takes its place (and its
    // address, the copy's key) before the call ends.
    Value::LongText*& copy = copies_[{range.chars, range.size}];
    if (copy == nullptr) {
      hold(block, held);
      copy = Value::LongText::make(range.chars, range.size);
      pins_.push_back({copy, true});
    }
    return {copy->chars(), copy->size};
  }

  static const long long* whole_number(const Value& value) {
    return value.kind_ == Value::Kind::integer ? &value.integer_ : nullptr;
  }

  void* allocate(std::size_t bytes) {
    return host_ != nullptr ? host_->allocator_.allocate(bytes) : nullptr;
  }
  void release(void* block) {
    if (host_ != nullptr) host_->allocator_.release(block);
  }

 private:
  static constexpr int kCachedArrays = 12;
  static constexpr std::size_t kChunk = 4096;
  // Each kept short string starts at a multiple of this, so that under
  // AddressSanitizer the bytes after its zero byte stay poisoned.
  static constexpr std::size_t kKeptAlign = 8;
  // A store is looked up among this many of the latest pins: an entry
  // stores a fetched string's characters soon after it fetches it.
  static constexpr std::size_t kPinsSearched = 8;

  // Writes into an element that holds nothing to give up.
  [[gnu::always_inline]] void write_text(Value& element, const char* chars,
                                         std::size_t size) const {
    if (size > Value::kShortCapacity) {
      if (Value::LongText* block = pinned_block_holding(chars, size)) {
        block->acquire();
        element.long_ = {block, chars, size};
        element.kind_ = Value::Kind::long_text;
        return;
      }
    }
    element.assign_text(chars, size);
  }

  // Where a test has told the host to fail a store, throws as a store does
  // when no memory is left.
  void count_store() {
    if (host_ != nullptr && host_->store_failure_countdown_ > 0 &&
        --host_->store_failure_countdown_ == 0) {
      throw std::bad_alloc();
    }
  }

  Array lookup_array(int n) const {
    const Value& value = param(n);
    if (value.kind_ != Value::Kind::array) return {};
    return {{value.array_->items(), value.array_->count}, value.array_};
  }

  // Keeps a block among the pins; one that the call's arguments do not
  // hold already is held by the frame until the call ends.
  void hold(Value::LongText* block, bool held) {
    if (!held) block->acquire();
    pins_.push_back({block, !held});
  }

  Value::LongText* pinned_block_holding(const char* chars,
                                        std::size_t size) const {
    const std::size_t searched = std::min(pins_.size(), kPinsSearched);
    for (std::size_t k = 1; k <= searched; ++k) {
      Value::LongText* block = pins_[pins_.size() - k].block;
      if (block->holds(chars, size)) return block;
    }
    return nullptr;
  }

  // Copies a short string and its zero byte into the frame's arena.
  const char* keep_short(const char* chars, std::size_t size) {
    const std::size_t need = size + 1;
    const std::size_t taken = (need + kKeptAlign - 1) / kKeptAlign * kKeptAlign;
    if (room_ < taken) {
      chunks_.push_back(std::make_unique<char[]>(kChunk));
      free_ = chunks_.back().get();
      room_ = kChunk;
      ASAN_POISON_MEMORY_REGION(free_, kChunk);
    }
    char* kept = free_;
    ASAN_UNPOISON_MEMORY_REGION(kept, need);
    std::memcpy(kept, chars, need);
    free_ += taken;
    room_ -= taken;
    return kept;
  }

  Host* host_ = nullptr;
  const Arg* args_ = nullptr;
  int count_ = 0;
  Array arrays_[kCachedArrays];
  Value result_;
  struct Pin {
    Value::LongText* block;
    bool owned;  // dropped when the call ends
  };
  std::vector<Pin> pins_;
  std::map<std::pair<const char*, std::size_t>, Value::LongText*> copies_;
  alignas(kKeptAlign) char first_chunk_[512];
  char* free_ = first_chunk_;
  std::size_t room_ = sizeof first_chunk_;
  std::vector<std::unique_ptr<char[]>> chunks_;
};

namespace host {

// The frame of the call that runs in this thread, null when none runs.
inline thread_local Frame* current = nullptr;

// The frame of the call that runs in this thread, or the idle frame.
inline Frame& frame() {
  if (current != nullptr) return *current;
  thread_local Frame idle;
  return idle;
}

}  // namespace host

}  // namespace talvik
