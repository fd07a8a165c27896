// Counts, lengths and indexes are signed 16-bit numbers in the module.
#pragma once

#include <cstdint>

namespace talvik {

// The low 16 bits of a number, read as signed: 32768 to 65535 read
// negative, 65536 reads as 0.
inline std::int16_t count16(long long value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace talvik
