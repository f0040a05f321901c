// Little-endian integers in byte buffers: the order of every multi-byte value
// that crosses the token object's boundary, the credential blobs and the
// token signing service's request.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The n (at most 8) bytes at p as an unsigned little-endian integer.
constexpr uint64_t LoadLE(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// The low n (at most 8) bytes of v at p, least significant first.
constexpr void StoreLE(uint8_t *p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
