// The key identifier of a COSE_Sign1: a hash of the public key, or the
// signing key ID with the device ID.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

constexpr uint32_t COSE_KID_CAP = 21;
constexpr uint32_t COSE_PUBKEY_POINT_CAP = 65;  // 0x04 || X || Y
constexpr uint8_t COSE_KID_HASH_PREFIX = 0x00;
constexpr uint8_t EC_POINT_UNCOMPRESSED = 0x04;

// kid (capacity in, length out) = 0x00 || SHA-1(0x04 || pubKey): 21 bytes.
// 0; 24 for a public key longer than 64 bytes; 1 if hashing failed; 4 if kid is too small.
uint32_t KeyId_FromPublicKey(UsefulBuf pubKey, UsefulBuf *kid);

// kid = signingKeyId (one byte) || the 8-byte big-endian device ID: 9 bytes.
// 0; the device-ID read's result (1 or 4); 4 if kid is too small.
uint32_t KeyId_FromDeviceId(uint32_t signingKeyId, UsefulBuf *kid);
