// Working memory of an entry: a block from the host allocator, given back
// by its owner's destructor however the entry leaves (a return, the fatal
// memory error, or an exception from a store).
#pragma once

#include <cstddef>
#include <utility>

#include "talvik/extend.h"

namespace talvik {

class WorkingMemory {
 public:
  WorkingMemory() = default;
  // A block of `bytes` in the form that gives nothing when no memory is
  // left; test it with `operator bool`.
  static WorkingMemory take(std::size_t bytes) {
    return WorkingMemory(ext::allocate(bytes));
  }
  // A block in the form that raises the fatal memory error instead.
  static WorkingMemory take_or_fail(std::size_t bytes) {
    return WorkingMemory(ext::allocate_or_fail(bytes));
  }

  ~WorkingMemory() { ext::release(block_); }
  WorkingMemory(WorkingMemory&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)) {}
  WorkingMemory& operator=(WorkingMemory&& other) noexcept {
    WorkingMemory taken(std::move(other));
    std::swap(block_, taken.block_);
    return *this;
  }
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;

  explicit operator bool() const { return block_ != nullptr; }
  char* chars() const { return static_cast<char*>(block_); }
  template <typename T>
  T* as() const {
    return static_cast<T*>(block_);
  }
  // Gives the block back now.
  void reset() { ext::release(std::exchange(block_, nullptr)); }

 private:
  explicit WorkingMemory(void* block) : block_(block) {}

  void* block_ = nullptr;
};

}  // namespace talvik
