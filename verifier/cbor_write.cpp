/*
 * Appends definite-length CBOR to the end of the caller's buffer: one routine writes the head in
 * its shortest form, and the string writers put the byte count in such a head and copy the content
 * behind it.
 */
#include "verifier/cbor_write.h"

namespace lt {

void CborHead(Bytes *out, uint8_t major, uint64_t v) {
  const uint8_t m = static_cast<uint8_t>(major << 5);
  if (v < 24) {
    out->push_back(static_cast<uint8_t>(m | v));
    return;
  }
  // RFC 8949 section 3: additional information 24..27 for 1, 2, 4, 8 bytes.
  const int n = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFull ? 4 : 8;
  out->push_back(static_cast<uint8_t>(m | (n == 1 ? 24 : n == 2 ? 25 : n == 4 ? 26 : 27)));
  // Most significant byte first: major 2 with v = 500 gives 59 01 F4.
  for (int i = n - 1; i >= 0; i--) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void CborBytes(Bytes *out, const Bytes &b) {
  CborHead(out, kMajorBytes, b.size());
  out->insert(out->end(), b.begin(), b.end());
}

void CborText(Bytes *out, const std::string &s) {
  CborHead(out, kMajorText, s.size());
  out->insert(out->end(), s.begin(), s.end());
}

}  // namespace lt
