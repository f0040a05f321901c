#include "cose/little_cipher.h"

#include "base/secure_zero.h"
#include "cose/cose_defs.h"
#include "cose/cose_encrypt.h"
#include "cose/fill_bytes.h"

uint32_t LittleCipherObject_Init(LittleCipherObject *cipher, int32_t algorithm,
                                 uint8_t fixedBytes) {
  // Wiping first means a refused algorithm leaves the field zero, and the key size then reads as
  // 0.
  SecureZero(cipher, sizeof *cipher);
  if (algorithm != COSE_ALG_A256GCM) return COSE_ENC_ERR_CONTENT_ALG;
  cipher->algorithm = algorithm;
  cipher->fixedBytes = fixedBytes;
  // The view points into the object itself, so a plain struct copy would still refer to the
  // original's IV.
  cipher->iv = UsefulBuf{cipher->ivArea, sizeof cipher->ivArea};
  const uint32_t rc =
      fixedBytes ? FillwithNONRandomBytes(cipher->iv) : FillwithRandomBytes(cipher->iv);
  return rc == COSE_ENC_OK ? COSE_ENC_OK : COSE_ENC_ERR_RANDOM;
}

uint32_t LittleCipherObject_GetEncryptionKeySize(const LittleCipherObject *cipher) {
  return cipher->algorithm == COSE_ALG_A256GCM ? LITTLE_CIPHER_A256GCM_KEY_LEN : 0;
}

uint64_t LittleCipherObject_GetCipherTextSize(const LittleCipherObject *cipher,
                                              uint64_t plaintextLen) {
  // For example, 100 bytes of plaintext need 116 bytes of output.
  return cipher->algorithm == COSE_ALG_A256GCM ? plaintextLen + LITTLE_CIPHER_A256GCM_TAG_LEN
                                               : plaintextLen;
}

void LittleCipherObject_Clear(LittleCipherObject *cipher) {
  SecureZero(cipher, sizeof *cipher);
}
