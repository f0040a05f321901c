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
// Only the keys the relying party names: nothing is implied, nothing is
// looked up elsewhere.

// A public key the relying party accepts as a token's signer.
struct SignerKey {
  std::string label;       // where the relying party got it, in words ("the trusted key a.pem")
  Bytes point;             // P-256 X || Y
  bool published = false;  // its private half is public (the demo key): a signature proves nothing
  // Key identifiers it answers to besides those made from its own point
  // (0x00 || SHA-1 of the point on the COSE path, SHA-1 of the point on the
  // CMS path): the device form, signing key ID || device ID.
  std::vector<Bytes> kids;
  // The device form with this signing key ID on any device (the demo key's ID 11).
  std::optional<uint8_t> any_device_key_id;
};

// The keys a verifier accepts. A token's key identifier selects exactly one
// of them (KeyForKid); the signature is checked against that key alone.
struct TrustStore {
  std::vector<SignerKey> keys;
};

// Which key identifier form a token carries.
enum class KidForm {
  kCose,  // the COSE_Sign1's kid: 0x00 || SHA-1(04 || point), or signing key ID || device ID
  kCms,   // the service-signed token's kid: SHA-1(04 || point)
};
// The one key the identifier names, or null. *ambiguous when it names two
// different keys (the store then gives no answer).
const SignerKey *KeyForKid(const TrustStore &store, const Bytes &kid, KidForm form,
                           bool *ambiguous);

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
  kPublishedKey,  // valid, but by a key whose private half is public: proves nothing
  kTestValue,     // test mode: the fixed test value stands where a signature would be
  kUnknownKey,    // no key of the trust store has the token's key identifier
  kBad,           // the key the identifier names does not verify the signature
};
const char *SignatureStatusName(SignatureStatus s);

enum class BindingStatus {
  kNotChecked,  // the token was not opened far enough
  kVerified,    // the signed content names this recipient
  kUnchecked,   // CMS path without the recipient's certificate: nothing to compare
  kMismatch,    // the signed content names another recipient
};
const char *BindingStatusName(BindingStatus s);

// The steps of a verification, in the order they run; a failure names its step.
enum class VerifyStep {
  kEnvelope,   // the outer structure, its algorithms, the content key and content decryption
  kDecode,     // the signed token inside
  kHeaders,    // its headers: algorithm, crit, key identifier
  kSignature,  // the key the identifier selects, and the signature over the signed bytes
  kClaims,     // the payload map and its claim groups, decoded only once the signature holds
  kBinding,    // the signed content names this recipient
};
const char *VerifyStepName(VerifyStep s);

// What every failure to open a token says, on both paths and whatever went
// wrong (key transport, content decryption, or the decrypted content's
// form): one answer, so that no failure tells a padding or a key-transport
// error from another.
constexpr const char kOpenFailure[] =
    "the token does not open with this recipient key: it was not made for this recipient, or it "
    "was damaged or altered";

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

// The decoded claims of one token hold at most this many CBOR items in all
// (labels, values and everything nested): twice what the TA's 64 KiB item
// budget lets a client send. They are counted by a pass that allocates
// nothing before any tree is built, so a token beyond it costs no more
// memory than its own bytes.
constexpr size_t kClaimItemBudget = 1u << 17;

struct Verification {
  std::string format;  // "cose", "cms", or empty when the bytes are neither
  // Envelope.
  bool opened = false;                // decrypted and authenticated
  bool test_envelope = false;         // the fixed test-mode keys: anyone can read it
  std::vector<std::string> envelope;  // how it was opened, in words
  std::string content_algorithm;      // as found: "AES-256-GCM", "AES-256-CBC"
  std::string key_transport;          // as found: "RSAES-OAEP-SHA-256", "RSAES-OAEP (SHA-1)"
  // Once opened: the decrypted content, still signed (the COSE_Sign1, or
  // the CMS path's service-signed array), for checking with other tools.
  Bytes content;
  // Signature.
  SignatureStatus signature = SignatureStatus::kNotChecked;
  Bytes kid;                               // the signer's key identifier as the token gives it
  std::string signer;                      // the key that verified (its label)
  Bytes signer_point;                      // and its point
  std::optional<uint64_t> signed_options;  // CMS: from the protected header
  std::optional<uint32_t> signed_key_id;
  std::optional<Bytes> signed_subject;  // CMS: the recipient subject the signature covers
  // Binding to the recipient.
  BindingStatus binding = BindingStatus::kNotChecked;
  std::string binding_detail;
  // Claims: payload keys 1, 3 and 4 (decoded only after the signature held).
  bool claims_read = false;
  ClaimGroup groups[3];
  // The verifier's own warnings (never taken from the payload) and the
  // payload's "Warn1"/"Warn2" texts, each said as such.
  std::vector<std::string> warnings;
  // On failure: the one reason, and the step that found it.
  std::optional<std::string> error;
  VerifyStep error_step = VerifyStep::kEnvelope;

  // Opened, signed by a trusted key whose private half is not public, bound
  // (or, without a recipient certificate on the CMS path, unchecked) and
  // well-formed throughout.
  bool verified() const { return !error && signature == SignatureStatus::kVerified; }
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
