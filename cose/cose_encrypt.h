// COSE_Encrypt (AES-256-GCM content, RSA-OAEP-SHA-256 key transport) of a
// signed token for the recipient certificate's key.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

struct VAELRSAKey;

// Results of UCOSEEncrypt and its parts.
constexpr uint32_t COSE_ENC_OK = 0;
constexpr uint32_t COSE_ENC_ERR_ENCODING = 1;       // CBOR error other than no room; a header
constexpr uint32_t COSE_ENC_ERR_RECIPIENT_ALG = 2;  // recipient algorithm not -41
constexpr uint32_t COSE_ENC_ERR_RECIPIENT = 3;      // recipient object not set up for RSA
constexpr uint32_t COSE_ENC_ERR_RSA = 4;            // RSA failed, or CEK too long for the modulus
constexpr uint32_t COSE_ENC_ERR_NO_MEMORY = 6;      // (the ciphertext is written in place)
constexpr uint32_t COSE_ENC_ERR_CIPHER = 7;         // an AES-GCM platform step
constexpr uint32_t COSE_ENC_ERR_CONTENT_ALG = 8;    // content algorithm not supported
constexpr uint32_t COSE_ENC_ERR_RANDOM = 10;        // random generator came back short
constexpr uint32_t COSE_ENC_ERR_OUTPUT_TOO_SMALL = 11;

// Mode bits.
constexpr uint32_t COSE_ENC_MODE_FIXED_BYTES = 0x01;  // IV and CEK of the fixed test byte
constexpr uint32_t COSE_ENC_MODE_PLACEHOLDER = 0x02;  // placeholder instead of the RSA output
constexpr uint32_t COSE_ENC_MODE_SIZE_ONLY = 0x80;    // set for a null output area
constexpr uint32_t COSE_ENC_MODE_TEST = COSE_ENC_MODE_FIXED_BYTES | COSE_ENC_MODE_PLACEHOLDER;

// COSE_Encrypt holds four items: protected, unprotected, ciphertext, recipients.
constexpr uint64_t COSE_ENCRYPT_ARRAY_ITEMS = 4;

// Encrypts the plaintext for the recipient key, named by the key identifier.
// out with a null pointer: size pass (out->len becomes the length the full
// pass writes, counting a 256-byte encrypted CEK); otherwise the message is
// written into out (capacity in, length out). The ciphertext is made in
// out, at the offset UCOSEEncrypt_Layout names: a plaintext that already
// stands there is encrypted in place, any other is moved there first (it may
// lie anywhere, inside out too). Result: COSE_ENC_*.
uint32_t UCOSEEncrypt(uint32_t mode, int32_t contentAlg, int32_t recipientAlg,
                      const uint8_t *plaintext, uint64_t plaintextLen,
                      const VAELRSAKey *recipientKey, const uint8_t *kid, uint64_t kidLen,
                      UsefulBuf *out);

// What the size pass reports for a plaintext of plaintextLen bytes (*length),
// and the offset in the message where the ciphertext begins, without any
// random, RSA or cipher work. Result: COSE_ENC_*.
uint32_t UCOSEEncrypt_Layout(int32_t contentAlg, int32_t recipientAlg, uint64_t plaintextLen,
                             const uint8_t *kid, uint64_t kidLen, size_t *length,
                             size_t *ciphertextOffset);
