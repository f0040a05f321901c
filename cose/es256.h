// ECDSA P-256 signing of a SHA-256 digest through the platform.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

constexpr uint32_t ES256_SIGNATURE_LEN = 64;  // r || s, 32 bytes each, big-endian

// Signs digest (at least 32 bytes) with the big-endian private scalar (its
// last 36 bytes at most are used). 0; 1 for a missing or short digest; 36 if
// the platform's signing failed. Every copy of the scalar is wiped.
uint32_t ES256_SignDigest(UsefulBuf digest, UsefulBuf privKey,
                          uint8_t signature[ES256_SIGNATURE_LEN]);
