// Opening a token as its recipient does: tell the two forms apart, decrypt,
// check the signature, decode the payload groups.
#pragma once
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/cbor_view.h"
#include "tools/crypto.h"
#include "tools/util.h"

namespace lt {

// A public key a signature may be checked against.
struct SignerKey {
  std::string label;  // who holds it, in words
  Bytes point;        // P-256 X || Y
};

// The keys a verifier knows, by the role they play in a token.
struct KeyRing {
  std::optional<SignerKey> demo;              // signing key IDs 1 and 11
  std::optional<SignerKey> null_test;         // signing key ID 5
  std::map<uint32_t, SignerKey> key_service;  // signing key ID -> the device's key-service key
  std::optional<SignerKey> token_signing;     // the device's token signing service
  std::optional<uint64_t> device_id;          // the device those keys belong to
  std::vector<SignerKey> trusted;             // --trust
};

struct InspectInput {
  Bytes token;
  EVP_PKEY *recipient_key = nullptr;
  std::optional<Bytes> recipient_cert;  // DER; picks the CMS recipient and names the subject
  KeyRing keys;
};

struct PayloadGroup {
  bool present = false;
  Bytes encoded;
  CborNode map;
};

struct Inspection {
  std::string format;  // "cose", "cms", or empty when the bytes are neither
  bool decrypted = false;
  bool verified = false;
  bool test_envelope = false;              // encrypted with the fixed test-mode keys
  Bytes kid;                               // the signer's key identifier
  std::string signer;                      // who signed, when verified
  std::vector<std::string> envelope;       // how it was opened, in words
  std::vector<std::string> problems;       // why it is not verified (or not opened)
  std::optional<uint64_t> signed_options;  // CMS: from the protected header
  std::optional<uint32_t> signed_key_id;
  std::optional<Bytes> signed_subject;  // CMS: the recipient subject the signature covers
  PayloadGroup groups[3];               // payload keys 1, 3 and 4
};

constexpr uint64_t kPayloadKeys[3] = {1, 3, 4};

Inspection InspectToken(const InspectInput &in);

}  // namespace lt
