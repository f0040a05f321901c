#include "x509/rsa_key.h"

#include <string.h>

#include "base/alloc.h"
#include "base/secure_zero.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kKeyType = 0;
constexpr uint32_t kSign = 0;
constexpr uint32_t kBitsPerOctet = 8;
constexpr size_t kOctetsPerWord = 4;
constexpr uint32_t kKeyRecordSize = sizeof(VAELRSAKey);
constexpr uint32_t kFailStatus = RSA_KEY_NO_RESOURCES;

// Big-endian magnitude -> least significant octet first.
void StoreReversed(VaelSBigInt *n, const uint8_t *bigEndian, size_t len, uint32_t words) {
  for (size_t i = 0; i < len; i++) n->magnitude[i] = bigEndian[len - 1 - i];
  n->words = words;
  n->sign = kSign;
}

}  // namespace

uint32_t SubjectPublicKeyInfo_to_VAELRSAKey(const uint8_t *modulus, size_t modulusLen,
                                            const uint8_t *exponent, size_t exponentLen,
                                            VAELRSAKey **out) {
  auto *key = static_cast<VAELRSAKey *>(_lumiot_malloc(kKeyRecordSize));
  if (key == nullptr) {
    LT_LOG_AS("vael_rsa_init", "lumiot_malloc key_len - 0x%x", kKeyRecordSize);
    LT_LOG("vael_rsa_init - Fail, status = 0x%x", kFailStatus);
    return RSA_KEY_NO_RESOURCES;
  }
  memset(key, 0, sizeof(*key));
  for (uint32_t i = 0; i < VAEL_RSA_KEY_NUMBERS; i++) {
    if (vael_util_init_s_bigint(&key->numbers[i]) != 0) {
      key->numbers[i] = nullptr;
      LT_LOG_AS("vael_rsa_init", "vael_util_init_s_bigint");
      vael_rsa_deinit(key);
      LT_LOG("vael_rsa_init - Fail, status = 0x%x", kFailStatus);
      return RSA_KEY_NO_RESOURCES;
    }
  }
  // Every octet of the modulus must lie inside the words in use.
  size_t words = (modulusLen + kOctetsPerWord - 1) / kOctetsPerWord;
  if (exponentLen > VAEL_BIGINT_MAX_OCTETS || exponentLen > words * kOctetsPerWord ||
      modulusLen > VAEL_BIGINT_MAX_OCTETS) {
    vael_rsa_deinit(key);
    return RSA_KEY_TOO_LONG;
  }
  key->type = kKeyType;
  key->bits = static_cast<uint32_t>(modulusLen) * kBitsPerOctet;
  StoreReversed(key->numbers[VAEL_RSA_SLOT_EXPONENT], exponent, exponentLen,
                static_cast<uint32_t>(words));
  StoreReversed(key->numbers[VAEL_RSA_SLOT_MODULUS], modulus, modulusLen,
                static_cast<uint32_t>(words));
  *out = key;
  return RSA_KEY_OK;
}

void vael_rsa_deinit(VAELRSAKey *key) {
  if (key == nullptr) return;
  for (VaelSBigInt *&n : key->numbers) {
    if (n == nullptr) continue;
    SecureZero(n, sizeof(*n));
    vael_util_free_s_bigint(n);
    n = nullptr;
  }
  SecureZero(key, sizeof(*key));
  _lumiot_free(key);
}
