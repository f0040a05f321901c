// Pieces the two token forms share, inside the verifier.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "verifier/verifier.h"

namespace lt {

// The device form of the COSE_Sign1's key identifier: the signing key ID,
// then the 8-byte device ID (docs/token-format.md).
constexpr size_t kKidDeviceLen = 9;

// The first failure wins: later steps do not overwrite the reason.
void Fail(Verification *v, VerifyStep step, const std::string &why);
// Every failure from the content key's decryption up to what the signature
// covers: kOpenFailure, at the envelope step, whatever the cause and step
// (neither is kept, and nothing found on the way is reported).
void FailToOpen(Verification *v);
// What both paths say of an envelope made with the fixed test-mode keys.
constexpr const char kTestEnvelopeFact[] =
    "TEST MODE envelope: fixed content key and IV, readable by anyone";
// The content is opened and of its form: v->opened and v->content say so,
// and the envelope's facts, held back until now so that a failure on the
// way tells nothing, are reported.
void Opened(const Bytes &content, const std::vector<std::string> &facts, Verification *v);

// Integer value of an untagged integer node (the full u64 / negative range).
struct CborInt {
  bool negative = false;
  uint64_t magnitude = 0;  // negative: the value is -1 - magnitude
};
std::optional<CborInt> IntOf(const CborNode *n);
bool IsInt(const CborNode &n, int64_t v);
const Bytes *BytesOf(const CborNode &n);  // an untagged byte string
std::string LabelText(const CborNode &label);

// A COSE header bucket pair (RFC 9052 section 3): both maps, every label an
// integer or a text string, unique within its map and present in one bucket
// only. On failure *why names the label.
bool CheckHeaderBuckets(const CborNode &prot, const CborNode &unprot, const std::string &layer,
                        std::string *why);
// RFC 9052 section 3.1, crit (label 2): only in the protected bucket, a
// non-empty array of labels each present in the protected bucket and each
// one the layer understands. On failure *why names the label.
bool CheckCrit(const CborNode &prot, const CborNode &unprot, const std::vector<int64_t> &understood,
               const std::string &layer, std::string *why);
const CborNode *HeaderValue(const CborNode &bucket, int64_t label);

// A byte string holding a header map (an empty string is the empty map).
bool DecodeHeaderMap(const Bytes &encoded, CborNode *out, std::string *why);

// The claims step: the payload map {1: bstr, 3: bstr, 4: bstr} into
// v->groups, every group counted against kClaimItemBudget before any is
// decoded; marks the TA's claims. cose: the LicenseeSKID claim ends group 3.
// options: signed, when the token form carries them.
bool ReadClaims(const CborNode &payload, bool cose, std::optional<uint64_t> options,
                Verification *v);
// The labels of the TA's own claims in group 3 (group 1 has only "Time").
constexpr const char *kTaGroup3Labels[] = {"LicenseeSKID", "LicenseeKey", "RTIC", "FeatureConfig",
                                           "Loc",          "AndroidApp",  "TA"};
// True when label is one the TA gives its own claims in group `group` (1, 3
// or 4). Clients cannot write these labels; a claim is the TA's when its
// label says so and it stands where the TA appends its claims.
bool IsTaLabel(uint64_t group, const CborNode &label);

// The signature step's key: the one the identifier selects. On failure
// v->signature says why (unknown key) and v has failed.
const SignerKey *SelectSigner(const TrustStore &store, const Bytes &kid, KidForm form,
                              const std::string &kid_text, Verification *v);
// ES256 by that key alone: sets v->signature, v->signer and v->signer_point.
bool CheckSignature(const SignerKey &key, const Bytes &msg, const Bytes &sig, Verification *v);
// The signature holds for key: v->signature, v->signer and v->signer_point say so.
void SignedBy(const SignerKey &key, Verification *v);

// Group-3 claims the TA may leave out with nothing signed on the COSE path
// saying so: options bits 60 and 2 are not signed there, and a missing
// report or feature table is silent.
constexpr const char *kUnsignedChoiceClaims[] = {"RTIC", "FeatureConfig", "Loc"};
// A TA caller's COSE-path token: the caller's own last group-3 items cannot
// be told from the TA's claims of kUnsignedChoiceClaims.
bool CallerItemsMayPass(const Verification &v);

// The token is not bound to this recipient: binding kMismatch, with why as
// its detail and as the failure of the binding step.
void NotBound(Verification *v, const std::string &why);

// The signed "LicenseeKey" must be SHA-256 of the SubjectPublicKeyInfo of
// in.recipient_key's public half; otherwise the token is not bound: binding
// kMismatch and an error. Does nothing once v has failed.
void CheckLicenseeKey(const VerifyInput &in, Verification *v);

// The verifier's warnings that follow from what it found.
void AddWarnings(Verification *v);

void VerifyCose(const VerifyInput &in, Verification *v);
void VerifyCms(const VerifyInput &in, Verification *v);

}  // namespace lt
