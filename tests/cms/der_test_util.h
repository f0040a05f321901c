// Helpers for the CMS tests: hex vectors and serializing a writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cms/asn1_writer.h"

namespace cmstest {

using Bytes = std::vector<uint8_t>;

// "30 03 02 01 00" (spaces ignored) -> bytes.
inline Bytes Hex(const std::string &s) {
  Bytes out;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const Bytes &b) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); i++) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Two-pass serialize; the result code of the second pass (or of the first if
// it was not 2).
inline uint32_t Serialize(ASN1Writer *w, Bytes *out) {
  uint64_t len = 0;
  uint32_t r = ASN1Writer_serialize(w, nullptr, 0, &len);
  if (r != ASN1W_ERR_NO_ROOM && !(r == ASN1W_OK && len == 0)) return r;
  out->assign(len, 0);
  uint64_t len2 = 0;
  r = ASN1Writer_serialize(w, out->data(), out->size(), &len2);
  if (r == ASN1W_OK && len2 != len) return 0xDEAD;
  return r;
}

}  // namespace cmstest
