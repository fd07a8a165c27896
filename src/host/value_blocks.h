// The shared blocks behind long strings and arrays, for the host's own
// files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "talvik/host.h"

namespace talvik {

// A string's characters and a zero byte, right behind the header in one
// block, shared by the values that hold the string or a part of it.
struct Value::LongText {
  std::atomic<long> refs;
  std::size_t size;

  char* chars() { return reinterpret_cast<char*>(this + 1); }

  static LongText* make(const char* from, std::size_t size) {
    static_assert(alignof(LongText) <= alignof(std::max_align_t));
    if (size > SIZE_MAX - sizeof(LongText) - 1) throw std::bad_alloc();
    void* block = std::malloc(sizeof(LongText) + size + 1);
    if (block == nullptr) throw std::bad_alloc();
    auto* text = new (block) LongText{{1}, size};
    if (size > 0) std::memcpy(text->chars(), from, size);
    text->chars()[size] = '\0';
    return text;
  }
  // Whether `count` characters at `from` lie inside the string. Compared as
  // addresses, since `from` may point into any object.
  bool holds(const char* from, std::size_t count) {
    const auto begin = reinterpret_cast<std::uintptr_t>(chars());
    const auto at = reinterpret_cast<std::uintptr_t>(from);
    return at >= begin && at - begin <= size && count <= size - (at - begin);
  }
  void acquire() { refs.fetch_add(1, std::memory_order_relaxed); }
  void drop() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      this->~LongText();
      std::free(this);
    }
  }
};

// An array's elements, right behind its header in one block.
struct Value::ArrayBlock {
  std::atomic<long> refs;
  std::size_t count;
  // Whether an element may hold a string block or an array: set by what
  // can put one there, so that an array of short values and logicals is
  // given up without a look at its elements. Atomic, since handing out an
  // element of an array that threads share sets it.
  std::atomic<bool> holds_blocks;

  void may_hold_blocks() {
    if (!holds_blocks.load(std::memory_order_relaxed)) {
      holds_blocks.store(true, std::memory_order_relaxed);
    }
  }

  Value* items() { return reinterpret_cast<Value*>(this + 1); }

  static ArrayBlock* make(std::size_t count, const Value& preset) {
    static_assert(sizeof(ArrayBlock) % alignof(Value) == 0);
    if (count > (SIZE_MAX - sizeof(ArrayBlock)) / sizeof(Value)) {
      throw std::bad_alloc();
    }
    void* block = std::malloc(sizeof(ArrayBlock) + count * sizeof(Value));
    if (block == nullptr) throw std::bad_alloc();
    const bool shared =
        preset.kind_ == Kind::long_text || preset.kind_ == Kind::array;
    auto* array = new (block) ArrayBlock{{1}, count, shared};
    Value* items = array->items();
    if (shared) {
      for (std::size_t i = 0; i < count; ++i) new (items + i) Value(preset);
    } else {
      // Nothing shared: each element is the preset's bytes.
      for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(static_cast<void*>(items + i), &preset, sizeof(Value));
      }
    }
    return array;
  }

  void acquire() { refs.fetch_add(1, std::memory_order_relaxed); }
  void drop() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (holds_blocks.load(std::memory_order_relaxed)) {
      Value* all = items();
      for (std::size_t i = 0; i < count; ++i) all[i].~Value();
    }
    this->~ArrayBlock();
    std::free(this);
  }
};

// Copies up to 22 bytes with two fixed-size moves that may overlap, both
// loaded before either is stored; the compiler inlines them, where a copy of
// variable size would be a call.
template <std::size_t kWidth>
inline void copy_pair(char* to, const char* from, std::size_t size) {
  char head[kWidth];
  char tail[kWidth];
  std::memcpy(head, from, kWidth);
  std::memcpy(tail, from + size - kWidth, kWidth);
  std::memcpy(to, head, kWidth);
  std::memcpy(to + size - kWidth, tail, kWidth);
}

inline void copy_short(char* to, const char* from, std::size_t size) {
  if (size >= 16) {
    copy_pair<16>(to, from, size);
  } else if (size >= 8) {
    copy_pair<8>(to, from, size);
  } else if (size >= 4) {
    copy_pair<4>(to, from, size);
  } else if (size > 0) {
    const char first = from[0];
    const char middle = from[size / 2];
    const char last = from[size - 1];
    to[0] = first;
    to[size / 2] = middle;
    to[size - 1] = last;
  }
}

inline void Value::assign_text(const char* chars, std::size_t size) {
  if (size <= kShortCapacity) {
    copy_short(short_, chars, size);
    short_[size] = '\0';
    short_size_ = static_cast<std::uint8_t>(size);
    kind_ = Kind::short_text;
  } else {
    LongText* block = LongText::make(chars, size);
    long_ = {block, block->chars(), size};
    kind_ = Kind::long_text;
  }
}

}  // namespace talvik
