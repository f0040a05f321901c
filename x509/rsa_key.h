// The recipient's RSA public key as the platform's key record.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/rsa.h"

// Results of SubjectPublicKeyInfo_to_VAELRSAKey.
constexpr uint32_t RSA_KEY_OK = 0;
constexpr uint32_t RSA_KEY_NO_RESOURCES = 1;  // memory or a platform number not available
constexpr uint32_t RSA_KEY_TOO_LONG = 2;      // a number does not fit a platform number

// Builds a new key record from big-endian magnitudes and stores it in *out.
// Both numbers get the modulus's word count, rounded up so that every octet
// of the modulus is covered; an exponent that does not fit those words is
// refused as too long. Nothing stays allocated on failure.
uint32_t SubjectPublicKeyInfo_to_VAELRSAKey(const uint8_t *modulus, size_t modulusLen,
                                            const uint8_t *exponent, size_t exponentLen,
                                            VAELRSAKey **out);

// Wipes and returns every number of the record, then the record (null: nothing).
void vael_rsa_deinit(VAELRSAKey *key);
