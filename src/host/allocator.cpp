/*
 * Hands out malloc blocks with their size stored in front, so that release can take from the
 * running total exactly what allocate added.
 */
#include <cstdlib>
#include <cstring>

#include "talvik/host.h"

namespace talvik {

namespace {

// Each block carries its size in front, so that release can count it.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t bytes;
};

}  // namespace

void* Allocator::allocate(std::size_t bytes) {
  ++allocations_;
  // A countdown of 3 lets two calls through and fails the third; at 0 it stays off.
  if (fail_countdown_ > 0 && --fail_countdown_ == 0) return nullptr;
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header =
      static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
  if (header == nullptr) return nullptr;
  header->bytes = bytes;
  ++blocks_;
  bytes_ += bytes;
  if (bytes_ > peak_) peak_ = bytes_;
  return header + 1;
}

void Allocator::release(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  --blocks_;
  bytes_ -= header->bytes;
  std::free(header);
}

}  // namespace talvik
