// The call frame: what an entry's extend operations work on, and the
// thread's current frame. For the host's own files and for the inline
// element stores of host/element_stores.h.
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
// ones are copied into the frame's arena, once per parameter or element
// while it holds the same string; long ones are held by a reference to
// their block, once per call (a parameter's block is held by the call's
// arguments already); a long one that is part of a block, with no zero
// byte after it, is copied once per call into a block of its own.
//
// What the frame holds is bounded by the distinct strings fetched, not by
// the number of fetches, and nothing of it outlives the call: a store from
// a copy's characters shares the copy's source instead.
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
    for (const auto& [chars, held] : held_) held.block->drop();
    ASAN_UNPOISON_MEMORY_REGION(first_chunk_, sizeof first_chunk_);
    for (const std::unique_ptr<char[]>& chunk : chunks_) {
      ASAN_UNPOISON_MEMORY_REGION(chunk.get(), kChunk);
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  int count() const { return count_; }
  // Sets the result; the idle frame drops it, since no call will read it.
  void set_result(Value&& value) {
    count_store();
    if (host_ != nullptr) result_ = std::move(value);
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
                                       const char* chars, std::size_t size) {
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
      return {kept_short(value), value.short_size_};
    }
    if (value.kind_ != Value::Kind::long_text) return {};
    const Value::Range& range = value.long_;
    Value::LongText* block = range.block;
    // The block is held even when only a part of it is handed out, so that
    // no other block takes its place (and its address, a copy's key)
    // before the call ends.
    hold(block, held);
    if (range.chars + range.size == block->chars() + block->size) {
      return {range.chars, range.size};
    }
    // A part that ends before its block does: copied, once per call.
    Value::LongText*& copy = copies_[{range.chars, range.size}];
    if (copy == nullptr) copy = keep_copy(range);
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
  static constexpr std::size_t kCopiedShortFetches = 2048;
  // A block the frame holds: a fetched string's own, or a copy of a part
  // of `source` that starts at `source_chars`.
  struct Held {
    Value::LongText* block = nullptr;
    Value::LongText* source = nullptr;
    const char* source_chars = nullptr;
  };

  // Writes into an element that holds nothing to give up. Characters in a
  // copy are shared from the copy's source, so that the element does not
  // keep the copy after the call.
  [[gnu::always_inline]] void write_text(Value& element, const char* chars,
                                         std::size_t size) {
    if (size > Value::kShortCapacity) {
      if (const Held* held = held_holding(chars, size)) {
        Value::LongText* block = held->block;
        if (held->source != nullptr) {
          chars = held->source_chars + (chars - block->chars());
          block = held->source;
        }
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

  // Holds a block until the call ends. A parameter's block is held by
  // the call's arguments already; any other is listed once per call and
  // held by a reference, taken once the block is listed, so that a failure
  // to list it loses nothing.
  void hold(Value::LongText* block, bool held) {
    if (last_.block == block) return;
    if (held) {
      last_ = {block};
      return;
    }
    const auto [at, listed] = held_.try_emplace(block->chars(), Held{block});
    if (listed) block->acquire();
    last_ = at->second;
  }

  // Copies a part of a block, listed as a copy of it.
  Value::LongText* keep_copy(const Value::Range& range) {
    struct Drop {
      void operator()(Value::LongText* text) const { text->drop(); }
    };
    std::unique_ptr<Value::LongText, Drop> copy(
        Value::LongText::make(range.chars, range.size));
    const auto at = held_.try_emplace(
        copy->chars(), Held{copy.get(), range.block, range.chars});
    last_ = at.first->second;
    return copy.release();
  }

  // The held block whose characters hold `size` characters at `chars`:
  // the latest one fetched or found (an entry mostly stores from the
  // string it fetched last), else the listed one that starts nearest
  // before them, else a parameter's.
  [[gnu::always_inline]] const Held* held_holding(const char* chars,
                                                  std::size_t size) {
    if (last_.block != nullptr && last_.block->holds(chars, size)) {
      return &last_;
    }
    return find_held(chars, size);
  }
  [[gnu::noinline]] const Held* find_held(const char* chars, std::size_t size) {
    const auto after = held_.upper_bound(chars);
    if (after != held_.begin() &&
        std::prev(after)->second.block->holds(chars, size)) {
      last_ = std::prev(after)->second;
      return &last_;
    }
    for (int n = 1; n <= count_; ++n) {
      const Value& value = args_[n - 1].value;
      if (value.kind_ == Value::Kind::long_text &&
          value.long_.block->holds(chars, size)) {
        last_ = {value.long_.block};
        return &last_;
      }
    }
    return nullptr;
  }

  // A short string the frame has kept for an element.
  struct Kept {
    const char* chars = nullptr;
    std::uint8_t size = 0;
  };

  // The frame's copy of a short string. Most calls fetch a few hundred: a
  // copy each is the cheapest. A call that fetches more (a listing fetches
  // its work list once per row) keeps one copy per element of its first
  // array parameters while the element is unchanged, so that what it holds
  // does not grow with its fetches.
  const char* kept_short(const Value& value) {
    Kept* kept = nullptr;
    if (short_fetches_ < kCopiedShortFetches) {
      ++short_fetches_;
    } else {
      kept = kept_for(value);
    }
    if (kept == nullptr) return keep_short(value.short_, value.short_size_);
    if (kept->chars == nullptr || kept->size != value.short_size_ ||
        std::memcmp(kept->chars, value.short_, kept->size) != 0) {
      *kept = {keep_short(value.short_, value.short_size_), value.short_size_};
    }
    return kept->chars;
  }

  // The kept copy of an element of one of the first array parameters, by
  // its index (taken when the array is first asked for); null for any other
  // value. Compared as addresses, since `value` may be any value.
  Kept* kept_for(const Value& value) {
    const auto at = reinterpret_cast<std::uintptr_t>(&value);
    for (int k = 0; k < kCachedArrays; ++k) {
      const std::span<Value> items = arrays_[k].items;
      const auto begin = reinterpret_cast<std::uintptr_t>(items.data());
      if (items.empty() || at < begin ||
          at - begin >= items.size() * sizeof(Value)) {
        continue;
      }
      std::vector<Kept>& side = kept_[k];
      if (side.empty()) side.resize(items.size());
      return &side[(at - begin) / sizeof(Value)];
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
  // The blocks the frame holds a reference to (none of the parameters'),
  // by the address of their characters, and the block fetched or found
  // last.
  std::map<const char*, Held> held_;
  Held last_;
  // The copies of parts, by the part's characters and size.
  std::map<std::pair<const char*, std::size_t>, Value::LongText*> copies_;
  std::vector<Kept> kept_[kCachedArrays];
  std::size_t short_fetches_ = 0;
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
