// The shared blocks behind long strings and arrays, for the host's own
// files.
#pragma once

#include <atomic>
#include <cstddef>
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

struct Value::ArrayBlock {
  std::atomic<long> refs{1};
  Elements items;
};

// Copies up to 22 bytes with fixed-size moves (two that may overlap), which
// the compiler inlines; the source may lie inside the destination.
inline void copy_short(char* to, const char* from, std::size_t size) {
  char buffer[24];
  if (size >= 16) {
    std::memcpy(buffer, from, 16);
    std::memcpy(buffer + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(buffer, from, 8);
    std::memcpy(buffer + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(buffer, from, 4);
    std::memcpy(buffer + size - 4, from + size - 4, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) buffer[i] = from[i];
  }
  std::memcpy(to, buffer, size);
}

inline void Value::assign_text(const char* chars, std::size_t size) {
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
inline void Value::replace_text(const char* chars, std::size_t size) {
  if (kind_ == Kind::long_text || kind_ == Kind::array) {
    Value old;
    old.move_from(*this);
    assign_text(chars, size);
    return;
  }
  assign_text(chars, size);
}

}  // namespace talvik
