// The relying party's verifier: opens a lumiotoken token as its recipient,
// checks that it was made for that recipient and signed by a known key, and
// hands back what it found as one record. Nothing here prints or reads files.
//
//   TrustStore store = ...;            // device keys, --trust keys, the demo key
//   VerifyInput in{token, key, cert, &store};
//   Verification v = VerifyToken(in);  // format, envelope, signer, binding, claims
//   Appraisal a = AppraiseToken(v, policy);   // affirming / warning / contraindicated
//
// Decoding uses libcbor (verifier/cbor_tree.h) and OpenSSL, never the TA's
// own decoder, so that the TA's encoder is checked rather than trusted.
#pragma once
#include <openssl/evp.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "verifier/bytes.h"
#include "verifier/cbor_tree.h"

namespace lt {

// ---- What the verifier trusts ----------------------------------------------

// A public key a signature may be checked against.
struct SignerKey {
  std::string label;       // who holds it, in words
  Bytes point;             // P-256 X || Y
  bool published = false;  // its private half is public (the demo key): it proves nothing
};

// The keys a verifier knows, by the role they play in a token.
struct TrustStore {
  std::optional<SignerKey> demo;              // signing key IDs 1 and 11 (published)
  std::optional<SignerKey> null_test;         // signing key ID 5 (its "key" is the test value)
  std::map<uint32_t, SignerKey> key_service;  // signing key ID -> the device's key-service key
  std::optional<SignerKey> token_signing;     // the device's token signing service
  std::optional<uint64_t> device_id;          // the device those keys belong to
  std::vector<SignerKey> trusted;             // keys given by the relying party
};

struct VerifyInput {
  Bytes token;
  EVP_PKEY *recipient_key = nullptr;    // the recipient's RSA private key (not owned)
  std::optional<Bytes> recipient_cert;  // DER: names the recipient (CMS subject, COSE SKID)
  const TrustStore *trust = nullptr;
};

// ---- What it found -----------------------------------------------------------

enum class SignatureStatus {
  kNotChecked,    // the token was not opened far enough
  kVerified,      // by a key of the trust store
  kPublishedKey,  // verified, but by a key whose private half is public
  kTestValue,     // test mode: the fixed test value stands where a signature would be
  kUnknownKey,    // no key of the trust store has the token's key identifier
  kBad,           // a candidate key exists and the signature does not verify under it
};
const char *SignatureStatusName(SignatureStatus s);

enum class BindingStatus {
  kNotChecked,  // the token was not opened far enough
  kVerified,    // the signed content names this recipient
  kUnchecked,   // CMS path without the recipient's certificate: nothing to compare
  kMismatch,    // the signed content names another recipient
};
const char *BindingStatusName(BindingStatus s);

// One entry of a claim group's map, in encoded order.
struct ClaimEntry {
  CborNode label;
  CborNode value;
  bool ta_claim = false;  // one of the TA's own claims (appended after the client's items)
};

struct ClaimGroup {
  uint64_t key = 0;  // payload key: 1, 3 or 4
  bool present = false;
  Bytes encoded;  // the group map's bytes as signed
  std::vector<ClaimEntry> entries;
  // The TA's own claim with this label: the last such entry, if it is a TA claim.
  const ClaimEntry *TaClaim(const std::string &label) const;
};

constexpr uint64_t kPayloadKeys[3] = {1, 3, 4};

struct Verification {
  std::string format;  // "cose", "cms", or empty when the bytes are neither
  // Envelope.
  bool opened = false;                // decrypted and authenticated
  bool test_envelope = false;         // the fixed test-mode keys: anyone can read it
  std::vector<std::string> envelope;  // how it was opened, in words
  // Signature.
  SignatureStatus signature = SignatureStatus::kNotChecked;
  Bytes kid;                               // the signer's key identifier as the token gives it
  std::string signer;                      // who signed, when the signature verified
  std::optional<uint64_t> signed_options;  // CMS: from the protected header
  std::optional<uint32_t> signed_key_id;
  std::optional<Bytes> signed_subject;  // CMS: the recipient subject the signature covers
  // Binding to the recipient.
  BindingStatus binding = BindingStatus::kNotChecked;
  std::string binding_detail;
  // Claims: payload keys 1, 3 and 4.
  ClaimGroup groups[3];
  // The verifier's own warnings (never taken from the payload) and the
  // payload's "Warn1"/"Warn2" texts, each said as such.
  std::vector<std::string> warnings;
  // On failure: the one reason, and the first problem found.
  std::optional<std::string> error;

  // Opened, signed by a key of the trust store (published or not), bound or
  // unchecked, and well-formed throughout.
  bool verified() const {
    return !error &&
           (signature == SignatureStatus::kVerified || signature == SignatureStatus::kPublishedKey);
  }
};

Verification VerifyToken(const VerifyInput &in);

// ---- Appraisal (after the RATS attestation-results model, as in EAR) -------

enum class TrustTier { kAffirming, kWarning, kContraindicated };
const char *TrustTierName(TrustTier t);

struct AppraisalPolicy {
  std::optional<Bytes> nonce;           // the "Nonce" item of group 1 must equal it
  std::optional<uint64_t> max_age;      // seconds: the TA's "Time" no older than this
  int64_t now = 0;                      // seconds since 1970
  bool production = false;              // simulated data and test/published keys contraindicate
  std::optional<std::string> app_name;  // "AndroidApp"/"Name" (or "TA"/"Name") must equal it
  std::optional<Bytes> app_cert_hash;   // "AndroidApp"/"CertHash" must equal it
};

// A clock more than this far ahead of the relying party is not believed.
constexpr int64_t kAppraisalFutureSkew = 300;

struct AppraisalReason {
  TrustTier tier;
  std::string text;
};

struct Appraisal {
  TrustTier status = TrustTier::kAffirming;  // the worst of the reasons
  std::vector<AppraisalReason> reasons;
};

Appraisal AppraiseToken(const Verification &v, const AppraisalPolicy &policy);

}  // namespace lt
