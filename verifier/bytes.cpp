/*
 * Writes bytes as lower-case hex, high half first: 0x0A 0xFF gives "0aff", no bytes give an empty
 * string.
 */
#include "verifier/bytes.h"

namespace lt {

std::string Hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; i++) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

}  // namespace lt
