#include "cose/es256.h"

#include <string.h>

#include "base/secure_zero.h"
#include "context/digest.h"
#include "context/result.h"
#include "platform/ecc.h"

namespace {

constexpr uint32_t ES256_SCALAR_LEN = 32;

// Big-endian bytes -> platform big number (36-byte little-endian), keeping
// the last VAEL_BIGVAL_BYTES bytes at most.
void ToBigVal(const uint8_t *be, size_t len, VaelBigVal *out) {
  // The zeroed buffer pads short input: a 32-byte scalar fills le[0] to le[31], last byte first,
  // and the remaining high bytes stay zero.
  uint8_t le[VAEL_BIGVAL_BYTES] = {};
  size_t n = len < VAEL_BIGVAL_BYTES ? len : VAEL_BIGVAL_BYTES;
  for (size_t i = 0; i < n; i++) le[i] = be[len - 1 - i];
  for (uint32_t w = 0; w < VAEL_BIGVAL_WORDS; w++) {
    const uint8_t *p = le + 4 * w;
    out->data[w] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  SecureZero(le, sizeof le);
}

// The low 32 bytes of a platform big number, big-endian.
void FromBigVal(const VaelBigVal *v, uint8_t *be) {
  for (uint32_t i = 0; i < ES256_SCALAR_LEN; i++) {
    const uint32_t word = v->data[i / 4];
    // The lowest byte of word 0 lands in be[31], the highest byte of word 7 in be[0].
    be[ES256_SCALAR_LEN - 1 - i] = static_cast<uint8_t>(word >> (8 * (i % 4)));
  }
}

}  // namespace

uint32_t ES256_SignDigest(UsefulBuf digest, UsefulBuf privKey,
                          uint8_t signature[ES256_SIGNATURE_LEN]) {
  if (digest.ptr == nullptr || digest.len < SHA256_DIGEST_LEN) return LUMIO_ERR_GENERAL;
  VaelBigVal priv, hash;
  VaelECDSASig sig;
  memset(&sig, 0, sizeof sig);
  ToBigVal(privKey.ptr, privKey.ptr == nullptr ? 0 : privKey.len, &priv);
  uint32_t result = LUMIO_OK;
  if (vael_ECC_hash_to_bigval(&hash, digest.ptr, static_cast<uint32_t>(digest.len)) != 0 ||
      vael_SW_ECDSA_Sign(&hash, &priv, &sig) != 0) {
    result = LUMIO_ERR_ECDSA;
  } else {
    FromBigVal(&sig.r, signature);
    FromBigVal(&sig.s, signature + ES256_SCALAR_LEN);
  }
  // Reached after success and after a platform failure alike.
  SecureZero(&priv, sizeof priv);
  return result;
}
