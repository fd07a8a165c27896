// How the unpacking entries read the bytes of an ISO 2709 record: numbers,
// words of eight bytes, directory entries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "talvik/extend.h"
#include "talvik/marc.h"

namespace talvik::records {

// The most elements a record unpacks into: element indexes are 16-bit.
inline constexpr long kMaxElements = 32767;

// The value of the n characters at text: each counts as its code, read as a
// signed byte, minus '0', so that any character is accepted; the exact sum
// is narrowed to 16 bits.
inline std::int16_t parse_digits(const char* text, int n) {
  long value = 0;
  for (int i = 0; i < n; ++i) {
    value = value * 10 + (static_cast<signed char>(text[i]) - '0');
  }
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// Eight record bytes as one little-endian word, for scanning.
inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

constexpr std::uint64_t kEveryByte(unsigned char byte) {
  return 0x0101010101010101ULL * byte;
}

// The high bit of every byte of word that equals the byte repeated in
// pattern, and no other bit.
inline std::uint64_t matching_bytes(std::uint64_t word, std::uint64_t pattern) {
  const std::uint64_t x = word ^ pattern;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Whether a directory entry stands at position p: the directory ends at the
// first entry position that holds 0x1E, and at one whose twelve characters
// do not all lie inside the string.
inline bool directory_entry_at(const ext::Text& record, std::size_t p) {
  return p + marc::kEntrySize <= record.size &&
         record.chars[p] != marc::kFieldEnd;
}

}  // namespace talvik::records
