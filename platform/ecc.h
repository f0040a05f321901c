// Elliptic-curve operations of the platform: ECDSA over a digest on the
// platform's curve (NIST P-256).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/invoke.h"

// A platform big number: 36 bytes as nine 32-bit words, least significant
// word first, each word little-endian in memory (a 288-bit little-endian
// number).
constexpr uint32_t VAEL_BIGVAL_WORDS = 9;
constexpr uint32_t VAEL_BIGVAL_BYTES = 36;

extern "C" {
struct VaelBigVal {
  uint32_t data[VAEL_BIGVAL_WORDS];
};

struct VaelECDSASig {
  VaelBigVal r;
  VaelBigVal s;
};

// Turns a message digest into the number ECDSA signs (its leftmost bits, as
// many as the group order has); 0 on success.
int32_t vael_ECC_hash_to_bigval(VaelBigVal *out, const uint8_t *digest, uint32_t digestLen);
// ECDSA signature of the digest number with the private scalar; 0 on success.
// A scalar of 0 or not below the group order fails.
int32_t vael_SW_ECDSA_Sign(const VaelBigVal *digest, const VaelBigVal *privateKey,
                           VaelECDSASig *signature);
}

static_assert(sizeof(VaelBigVal) == VAEL_BIGVAL_BYTES, "a platform big number is 36 bytes");
