// The content cipher of a COSE_Encrypt: algorithm, key view and IV.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

constexpr uint32_t LITTLE_CIPHER_IV_LEN = 12;
constexpr uint32_t LITTLE_CIPHER_A256GCM_KEY_LEN = 32;
constexpr uint32_t LITTLE_CIPHER_A256GCM_TAG_LEN = 16;

struct LittleCipherObject {
  UsefulBuf key;       // the CEK (a view into the recipient object)
  int32_t algorithm;   // COSE content algorithm
  uint8_t fixedBytes;  // 1: IV of the fixed test byte instead of random bytes
  UsefulBuf iv;        // ivArea, 12 bytes
  uint8_t ivArea[LITTLE_CIPHER_IV_LEN];
};

// Sets the algorithm and fills the IV. 0; 8 for an unsupported algorithm; 10
// if the random generator failed.
uint32_t LittleCipherObject_Init(LittleCipherObject *cipher, int32_t algorithm, uint8_t fixedBytes);
// Key length of the algorithm (32 for A256GCM), 0 if unsupported.
uint32_t LittleCipherObject_GetEncryptionKeySize(const LittleCipherObject *cipher);
// Ciphertext length for a plaintext length: plaintext + 16-byte tag for A256GCM.
uint64_t LittleCipherObject_GetCipherTextSize(const LittleCipherObject *cipher,
                                              uint64_t plaintextLen);
// Wipes the object (IV and key view).
void LittleCipherObject_Clear(LittleCipherObject *cipher);
