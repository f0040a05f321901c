/*
 * Steps shared by the COSE and CMS paths: reading CBOR nodes, picking the signer and recording
 * outcomes. The recording functions write into the one Verification that the caller passes along,
 * where the first error stands. They do not end the verification themselves, so callers return on
 * false or null. AddWarnings has to run last because it reads the state the others left.
 */
#include "verifier/verify_parts.h"

#include "verifier/crypto.h"

namespace lt {

// Keeps only the first reason: both paths go on to CheckLicenseeKey after a failed binding, and a
// later failure must not replace that error.
void Fail(Verification *v, VerifyStep step, const std::string &why) {
  if (v->error) return;
  v->error = why;
  v->error_step = step;
}

// Decode failures, and header failures on the CMS path, get this same step and text, so the error
// does not tell a wrong key from wrong content.
void FailToOpen(Verification *v) {
  Fail(v, VerifyStep::kEnvelope, kOpenFailure);
}

void Opened(const Bytes &content, const std::vector<std::string> &facts, Verification *v) {
  v->opened = true;
  v->content = content;
  v->envelope.insert(v->envelope.end(), facts.begin(), facts.end());
}

std::optional<CborInt> IntOf(const CborNode *n) {
  if (n == nullptr || !n->tags.empty()) return std::nullopt;
  if (n->kind == CborNode::kUInt) return CborInt{false, n->u};
  // The magnitude of a negative integer is the CBOR argument n, standing for -1 - n: -7 is held as
  // 6.
  if (n->kind == CborNode::kNInt) return CborInt{true, n->u};
  return std::nullopt;
}

bool IsInt(const CborNode &n, int64_t v) {
  std::optional<CborInt> i = IntOf(&n);
  if (!i) return false;
  if (v >= 0) return !i->negative && i->magnitude == static_cast<uint64_t>(v);
  // Adding 1 before negating avoids overflow for INT64_MIN; v = -7 gives 6.
  return i->negative && i->magnitude == static_cast<uint64_t>(-(v + 1));
}

// The result points into the node, so it is valid only while that node lives unchanged; an empty
// byte string still gives a non-null pointer.
const Bytes *BytesOf(const CborNode &n) {
  return n.kind == CborNode::kBytes && n.tags.empty() ? &n.bytes : nullptr;
}

std::string LabelText(const CborNode &label) {
  // A negative label prints n + 1, so 6 becomes "-7"; for UINT64_MAX the sum would wrap to 0,
  // hence the literal.
  if (std::optional<CborInt> i = IntOf(&label))
    return i->negative ? "-" + (i->magnitude == UINT64_MAX ? std::string("18446744073709551616")
                                                           : std::to_string(i->magnitude + 1))
                       : std::to_string(i->magnitude);
  if (label.kind == CborNode::kText && label.tags.empty()) return "\"" + label.text() + "\"";
  return "of another type";
}

const SignerKey *SelectSigner(const TrustStore &store, const Bytes &kid, KidForm form,
                              const std::string &kid_text, Verification *v) {
  bool ambiguous = false;
  const SignerKey *key = KeyForKid(store, kid, form, &ambiguous);
  if (key != nullptr) return key;
  v->signature = SignatureStatus::kUnknownKey;
  Fail(v, VerifyStep::kSignature,
       ambiguous ? "the key identifier " + Hex(kid) + " names more than one trusted key"
                 : "no trusted key has the key identifier " + Hex(kid) + kid_text +
                       ": name the signer's public key with --trust (or --trust-kid), or its "
                       "emulated device with --device");
  return nullptr;
}

bool CheckSignature(const SignerKey &key, const Bytes &msg, const Bytes &sig, Verification *v) {
  if (!Es256Verify(key.point, msg, sig)) {
    v->signature = SignatureStatus::kBad;
    Fail(v, VerifyStep::kSignature,
         "the signature does not verify against " + key.label +
             ", the key its identifier names: the token was altered, or signed by another key");
    return false;
  }
  SignedBy(key, v);
  return true;
}

// Call only after the signature has held. The CMS path calls it directly because it tries several
// subjects before it can call a signature bad.
void SignedBy(const SignerKey &key, Verification *v) {
  v->signature = key.published ? SignatureStatus::kPublishedKey : SignatureStatus::kVerified;
  v->signer = key.label;
  v->signer_point = key.point;
}

// Also used when there is nothing to compare, so kMismatch covers a missing LicenseeSKID as well
// as a different one.
void NotBound(Verification *v, const std::string &why) {
  v->binding = BindingStatus::kMismatch;
  v->binding_detail = why;
  Fail(v, VerifyStep::kBinding, why);
}

bool CallerItemsMayPass(const Verification &v) {
  return v.format == "cose" && v.groups[1].TaClaim("TA") != nullptr;
}

void AddWarnings(Verification *v) {
  if (v->signature == SignatureStatus::kPublishedKey)
    v->warnings.push_back("signed by a published key (" + v->signer +
                          "): anyone can make such a token, its claims prove nothing");
  if (v->signature == SignatureStatus::kTestValue)
    v->warnings.push_back(
        "not signed: test mode puts a fixed test value where the signature goes, so anyone can "
        "make such a token");
  if (v->test_envelope)
    v->warnings.push_back(
        "the envelope uses the fixed test-mode keys: anyone can read, and re-make, this token");
  if (v->binding == BindingStatus::kUnchecked) v->warnings.push_back(v->binding_detail);
  if (CallerItemsMayPass(*v)) {
    std::string labels;
    for (const char *label : kUnsignedChoiceClaims)
      if (v->groups[1].TaClaim(label) != nullptr)
        labels += (labels.empty() ? "\"" : ", \"") + std::string(label) + "\"";
    // An empty string means that no listed claim was found; two labels are joined as "A", "B".
    if (!labels.empty())
      v->warnings.push_back("a TA caller's COSE-path token: its " + labels +
                            " may come from the caller rather than the TA (the caller's items "
                            "come just before the TA's claims, and this form signs no options "
                            "word telling whether the TA left a claim out)");
  }
  // These come from the third payload group; a value that is not text still gives a warning.
  for (const char *label : {"Warn1", "Warn2"}) {
    const ClaimEntry *e = v->groups[2].TaClaim(label);
    if (e != nullptr)
      v->warnings.push_back(std::string("the token says (") + label + "): " +
                            (e->value.kind == CborNode::kText ? e->value.text() : "(not a text)"));
  }
}

}  // namespace lt
