// Serializing an ASN.1 writer for the CMS tests (their DER is shown with
// ToSpacedHex of tests/support/bytes.h).
#pragma once
#include <cstdint>
#include <string>

#include "cms/asn1_writer.h"
#include "tests/support/bytes.h"

namespace lt_test {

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

}  // namespace lt_test
