// Byte strings for tests: hex in and out, text, concatenation, little-endian
// fields and the bytes a UsefulBuf views. Header-only and free of OpenSSL:
// the AArch64 test programs include it too.
#pragma once
#include <stdint.h>
#include <string.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/useful_buf.h"

namespace lt_test {

using Bytes = std::vector<uint8_t>;

// "30 03 02 01 00" -> bytes; whitespace anywhere is ignored.
inline Bytes Hex(std::string_view hex) {
  std::string digits;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  Bytes out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Lower-case hex, no separators.
inline std::string ToHex(const uint8_t *p, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes &b) {
  return ToHex(b.data(), b.size());
}

// Upper-case hex octets separated by spaces ("30 03 02 01 00").
inline std::string ToSpacedHex(const Bytes &b) {
  static const char *digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); i++) {
    if (i != 0) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// The bytes a buffer views; none for the null buffer.
inline Bytes BytesOf(UsefulBuf b) {
  return b.ptr == nullptr ? Bytes{} : Bytes(b.ptr, b.ptr + b.len);
}

// Lower-case hex of what a buffer views, "null" for the null buffer: an
// empty value found and a value not found read apart.
inline std::string HexOrNull(UsefulBuf b) {
  return b.ptr == nullptr ? "null" : ToHex(b.ptr, b.len);
}

// The bytes of a text, without a terminator.
inline Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Appends n bytes (vector::insert of small ranges trips a false array-bounds
// warning of this compiler).
inline void Append(Bytes &v, const void *p, size_t n) {
  const size_t old = v.size();
  v.resize(old + n);
  if (n != 0) memcpy(v.data() + old, p, n);
}
inline void Append(Bytes &v, const Bytes &w) {
  Append(v, w.data(), w.size());
}

inline Bytes &operator+=(Bytes &a, const Bytes &b) {
  Append(a, b);
  return a;
}
inline Bytes operator+(Bytes a, const Bytes &b) {
  return a += b;
}

// Writes v as n little-endian bytes at offset at, growing b as needed.
inline void PutLE(Bytes &b, size_t at, uint64_t v, int n) {
  if (b.size() < at + static_cast<size_t>(n)) b.resize(at + static_cast<size_t>(n));
  for (int i = 0; i < n; i++) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace lt_test
