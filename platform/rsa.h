// RSA public-key encryption and the platform's big integers. The key record
// and the numbers cross the platform boundary, so their layouts are fixed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/invoke.h"

constexpr uint32_t VAEL_BIGINT_MAX_OCTETS = 516;
constexpr uint32_t VAEL_BIGINT_MAX_WORDS = VAEL_BIGINT_MAX_OCTETS / 4;
constexpr uint32_t VAEL_RSA_KEY_NUMBERS = 8;
// Number slots of a public key; the other six are allocated and left zero.
constexpr uint32_t VAEL_RSA_SLOT_EXPONENT = 0;
constexpr uint32_t VAEL_RSA_SLOT_MODULUS = 2;

// Padding types of vael_rsa_encrypt.
constexpr uint32_t VAEL_RSA_PAD_OAEP = 3;

extern "C" {

// A platform big integer: the magnitude least significant octet first, the
// count of 32-bit words in use, and the sign (0: non-negative).
struct VaelSBigInt {
  uint8_t magnitude[VAEL_BIGINT_MAX_OCTETS];
  uint32_t words;
  uint32_t sign;
};

// The platform's RSA key record.
struct VAELRSAKey {
  uint32_t type;  // 0: public key
  uint32_t bits;  // modulus length in octets * 8
  VaelSBigInt *numbers[VAEL_RSA_KEY_NUMBERS];
};

// OAEP parameters: the hash for both OAEP and MGF1 (VAEL_HASH_SHA1 or
// VAEL_HASH_SHA256, platform/hash.h) and an optional label.
struct VaelRsaOaepInfo {
  uint32_t hashAlgorithm;
  const uint8_t *label;
  uint32_t labelLen;
};

// Hands out a zero-filled number in *out; 0 on success (*out untouched on failure).
int vael_util_init_s_bigint(VaelSBigInt **out);
// Returns a number obtained from vael_util_init_s_bigint (null: nothing).
void vael_util_free_s_bigint(VaelSBigInt *number);

// Encrypts in with the public key (exponent and modulus slots). padding must
// be VAEL_RSA_PAD_OAEP with oaep given. *outLen is the capacity of out on
// entry and the ciphertext length (the modulus length) on success. 0 on success.
int vael_rsa_encrypt(const VAELRSAKey *key, uint32_t padding, const VaelRsaOaepInfo *oaep,
                     const uint8_t *in, uint32_t inLen, uint8_t *out, uint32_t *outLen);

}  // extern "C"

static_assert(sizeof(VaelSBigInt) == 524, "a platform big integer is 524 octets");
static_assert(offsetof(VaelSBigInt, words) == 516 && offsetof(VaelSBigInt, sign) == 520,
              "big integer layout");
static_assert(sizeof(VAELRSAKey) == 72, "the RSA key record is 72 octets");
static_assert(offsetof(VAELRSAKey, bits) == 4 && offsetof(VAELRSAKey, numbers) == 8,
              "RSA key record layout");
