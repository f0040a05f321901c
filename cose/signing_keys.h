// The signing-key table: where the key of each signing key ID comes from and
// which form its key identifier takes.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

enum SigningKeySource : uint8_t {
  SIGNING_KEY_REFUSED = 0,
  SIGNING_KEY_DEMO = 1,       // the demo key pair of the build configuration
  SIGNING_KEY_NULL_TEST = 2,  // zero scalar, the fixed test value as public key
  SIGNING_KEY_MODULE = 3,     // released by the key service for a key module
};

enum KeyIdForm : uint8_t {
  KEY_ID_PUBLIC_KEY_HASH = 0,  // 0x00 || SHA-1(0x04 || public key)
  KEY_ID_DEVICE_ID = 1,        // signing key ID || 8-byte device ID
};

struct SigningKeyEntry {
  SigningKeySource source;
  KeyIdForm kidForm;
  uint32_t moduleId;  // SIGNING_KEY_MODULE only
};

// The only signing key ID that test mode accepts (the null test key).
constexpr uint32_t SIGNING_KEY_ID_TEST_MODE = 5;

// The entry of a signing key ID; false (and *entry untouched) for a refused ID.
bool SigningKey_Lookup(uint32_t signingKeyId, SigningKeyEntry *entry);

// Key areas of a signing operation (96 bytes each).
constexpr uint32_t SIGNING_KEY_AREA_CAP = 96;

// Fills privKey and pubKey (capacities in, lengths out) with the key of the
// entry: the demo key pair, the null test key, or the key service's key for
// the entry's module. 0; 43 without a module sequence; 44 if the key service
// or the key object failed.
uint32_t SigningKey_Load(const SigningKeyEntry *entry, UsefulBuf *privKey, UsefulBuf *pubKey);
