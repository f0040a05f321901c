// The two ports of COSE_Encrypt to the platform's cryptography.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

struct VAELRSAKey;

// AES-256-GCM of plaintext under key and the 12-byte iv with aad; out
// (capacity in, length out) receives the ciphertext followed by the 16-byte
// tag. 0, or 7 (logged) if a platform step failed.
uint32_t SymmetricEncryptPort(UsefulBuf key, UsefulBuf iv, UsefulBuf plaintext, UsefulBuf aad,
                              UsefulBuf *out);

// RSAES-OAEP with SHA-256 of data under the public key; out (capacity in,
// length out) receives the ciphertext. 0, or 4 if the data is too long for
// the modulus or the platform failed.
uint32_t PubKeyEncryptPort(const VAELRSAKey *key, UsefulBuf data, UsefulBuf *out);
