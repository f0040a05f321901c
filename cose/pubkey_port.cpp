/*
 * Checks the data length against the RSA modulus, then has the platform encrypt with OAEP and
 * passes back the resulting length.
 */
#include "cose/cose_encrypt.h"
#include "cose/crypto_ports.h"
#include "platform/hash.h"
#include "platform/rsa.h"

namespace {
constexpr uint32_t kBitsPerByte = 8;
constexpr size_t kPkcs1Overhead = 11;  // the bound the modulus check keeps
}  // namespace

uint32_t PubKeyEncryptPort(const VAELRSAKey *key, UsefulBuf data, UsefulBuf *out) {
  if (key == nullptr || out->ptr == nullptr) return COSE_ENC_ERR_RSA;
  const size_t modulusLen = key->bits / kBitsPerByte;
  // The first test keeps the subtraction from wrapping. A 2048-bit key gives 256 bytes, so data
  // over 245 bytes is refused here.
  if (modulusLen < kPkcs1Overhead || data.len > modulusLen - kPkcs1Overhead)
    return COSE_ENC_ERR_RSA;
  const VaelRsaOaepInfo oaep = {VAEL_HASH_SHA256, nullptr, 0};
  // Clamped, because a plain cast of a larger capacity would drop its high bits.
  uint32_t outLen = out->len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(out->len);
  if (vael_rsa_encrypt(key, VAEL_RSA_PAD_OAEP, &oaep, data.ptr, static_cast<uint32_t>(data.len),
                       out->ptr, &outLen) != 0)
    return COSE_ENC_ERR_RSA;
  if (outLen > out->len) return COSE_ENC_ERR_RSA;
  out->len = outLen;
  return COSE_ENC_OK;
}
