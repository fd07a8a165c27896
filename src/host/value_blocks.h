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

// A string too long for the value itself: its bytes and a zero byte in one
// block, shared by the values that copy it.
struct Value::LongText {
  std::atomic<long> refs;
  std::size_t size;
  char chars[1];  // size + 1 bytes in truth

  static LongText* make(const char* from, std::size_t size) {
    void* block = std::malloc(offsetof(LongText, chars) + size + 1);
    if (block == nullptr) throw std::bad_alloc();
    auto* text = static_cast<LongText*>(block);
    new (&text->refs) std::atomic<long>(1);
    text->size = size;
    if (size > 0) std::memcpy(text->chars, from, size);
    text->chars[size] = '\0';
    return text;
  }
  void acquire() { refs.fetch_add(1, std::memory_order_relaxed); }
  void drop() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      refs.~atomic();
      std::free(this);
    }
  }
};

// An array's elements in one block behind its reference count.
struct Value::ArrayBlock {
  std::atomic<long> refs;
  std::size_t count;

  Value* items() { return reinterpret_cast<Value*>(this + 1); }

  static ArrayBlock* make(std::size_t count, const Value& preset) {
    static_assert(sizeof(ArrayBlock) % alignof(Value) == 0);
    if (count > (SIZE_MAX - sizeof(ArrayBlock)) / sizeof(Value)) {
      throw std::bad_alloc();
    }
    void* block = std::malloc(sizeof(ArrayBlock) + count * sizeof(Value));
    if (block == nullptr) throw std::bad_alloc();
    auto* array = new (block) ArrayBlock{{1}, count};
    Value* items = array->items();
    if (preset.is_nil()) {
      for (std::size_t i = 0; i < count; ++i) new (items + i) Value();
    } else {
      for (std::size_t i = 0; i < count; ++i) new (items + i) Value(preset);
    }
    return array;
  }

  void drop() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    Value* all = items();
    for (std::size_t i = 0; i < count; ++i) all[i].~Value();
    this->~ArrayBlock();
    std::free(this);
  }
};

// Copies up to 22 bytes with two fixed-size moves that may overlap, both
// loaded before either is stored, so that the source may lie inside the
// destination; the compiler inlines them.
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

[[gnu::always_inline]] inline void Value::assign_text(const char* chars,
                                                      std::size_t size) {
  if (size <= kShortCapacity) {
    copy_short(short_, chars, size);
    short_[size] = '\0';
    short_size_ = static_cast<std::uint8_t>(size);
    kind_ = Kind::short_text;
  } else {
    long_ = LongText::make(chars, size);
    kind_ = Kind::long_text;
  }
}

// Writes the text in place; what the value held before is given up only
// afterwards, so the text may come from it.
[[gnu::always_inline]] inline void Value::replace_text(const char* chars,
                                                       std::size_t size) {
  if (kind_ == Kind::long_text || kind_ == Kind::array) {
    Value old;
    old.move_from(*this);
    assign_text(chars, size);
    return;
  }
  assign_text(chars, size);
}

}  // namespace talvik
