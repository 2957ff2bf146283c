// Little-endian fields of a byte block whose bytes past its held length read as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimet::archives {

/// The unsigned little-endian value of `width` bytes (at most 4) at `offset`; bytes at or past
/// `length` count as 0, so a field of a truncated header never reads beyond what is held.
inline uint32_t ReadLittleEndian(const uint8_t* bytes, size_t length, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) {
    size_t at = offset + i;
    value = (value << 8) | (at < length ? bytes[at] : 0u);
  }
  return value;
}

}  // namespace brimet::archives
