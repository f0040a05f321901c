/*
 * Chooses how a token is verified from its first byte and turns result codes into fixed strings.
 * VerifyToken passes one Verification to either VerifyCose or VerifyCms, which fills it in step by
 * step, and returns it with warnings added even when a check failed.
 */
#include "verifier/verify_parts.h"

namespace lt {
namespace {

constexpr uint8_t kMajorTagFirst = 0xC0;  // RFC 8949 major type 6, every head form
// A tag head has 110 in its top three bits and 0 to 27 in the low five, so the last one is 0xC0 +
// 27 = 0xDB.
constexpr uint8_t kMajorTagLast = 0xDB;
constexpr uint8_t kDerSequence = 0x30;

}  // namespace

const char *SignatureStatusName(SignatureStatus s) {
  switch (s) {
    case SignatureStatus::kNotChecked:
      return "not-checked";
    case SignatureStatus::kVerified:
      return "verified";
    case SignatureStatus::kPublishedKey:
      return "published-key";
    case SignatureStatus::kTestValue:
      return "test-value";
    case SignatureStatus::kUnknownKey:
      return "unknown-key";
    case SignatureStatus::kBad:
      return "bad";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

const char *BindingStatusName(BindingStatus s) {
  switch (s) {
    case BindingStatus::kNotChecked:
      return "not-checked";
    case BindingStatus::kVerified:
      return "verified";
    case BindingStatus::kUnchecked:
      return "unchecked";
    case BindingStatus::kMismatch:
      return "mismatch";
  }
  return "?";
}

const char *VerifyStepName(VerifyStep s) {
  switch (s) {
    case VerifyStep::kEnvelope:
      return "envelope";
    case VerifyStep::kDecode:
      return "decode";
    case VerifyStep::kHeaders:
      return "headers";
    case VerifyStep::kSignature:
      return "signature";
    case VerifyStep::kClaims:
      return "claims";
    case VerifyStep::kBinding:
      return "binding";
  }
  return "?";
}

Verification VerifyToken(const VerifyInput &in) {
  Verification v;
  // Set before the checks, so that an early failure also returns groups with their keys.
  for (size_t i = 0; i < 3; i++) v.groups[i].key = kPayloadKeys[i];
  const Bytes &t = in.token;
  // The order matters: both paths dereference in.trust, and t[0] may be read only once the token
  // is known not to be empty.
  if (in.recipient_key == nullptr || in.trust == nullptr) {
    Fail(&v, VerifyStep::kEnvelope, "no recipient key or no trust store given");
  } else if (t.empty()) {
    Fail(&v, VerifyStep::kEnvelope, "the token is empty");
  } else if (t[0] >= kMajorTagFirst && t[0] <= kMajorTagLast) {
    VerifyCose(in, &v);
  } else if (t[0] == kDerSequence) {
    VerifyCms(in, &v);
  } else {
    Fail(&v, VerifyStep::kEnvelope,
         "neither a COSE_Encrypt (a CBOR tag, D8 60 ...) nor a CMS EnvelopedData (30 ...)");
  }
  AddWarnings(&v);
  return v;
}

}  // namespace lt
