// The appraisal: what a relying party's policy makes of a verified token,
// as a trust tier with its reasons (the attestation-results model of RATS,
// as EAR reports it: affirming, warning, contraindicated).
#include "verifier/verify_parts.h"

namespace lt {
namespace {

// Keeps every reason in the order found, while the status only moves to a larger enum value. A
// warning added after a contraindication is listed but does not soften the result, so the checks
// may run in any order.
void Add(Appraisal *a, TrustTier tier, const std::string &text) {
  a->reasons.push_back({tier, text});
  if (static_cast<int>(tier) > static_cast<int>(a->status)) a->status = tier;
}

// In production a published key or test data is a reason to distrust; else a warning.
TrustTier Insecure(const AppraisalPolicy &p) {
  return p.production ? TrustTier::kContraindicated : TrustTier::kWarning;
}

// The client's item "Nonce": in group 1, or in group 3 where a TA caller
// puts its items; never one of the TA's claims.
const ClaimEntry *ClientNonce(const Verification &v) {
  // The first of the two groups takes precedence. Within a group the scan runs backwards, so the
  // last matching entry is the one returned. The pointer refers into v and must not outlive it.
  for (const ClaimGroup *g : {&v.groups[0], &v.groups[1]}) {
    for (size_t i = g->entries.size(); i > 0; i--) {
      const ClaimEntry &e = g->entries[i - 1];
      if (!e.ta_claim && e.label.tags.empty() && e.label.IsText("Nonce")) return &e;
    }
  }
  return nullptr;
}

// Adds at most one reason. A missing time is only a warning unless the policy sets a maximum age,
// because then the age cannot be shown to be within it.
void AppraiseFreshness(const Verification &v, const AppraisalPolicy &p, Appraisal *a) {
  const ClaimEntry *time = v.groups[0].TaClaim("Time");
  if (time == nullptr) {
    Add(a, p.max_age ? TrustTier::kContraindicated : TrustTier::kWarning,
        "the token carries no \"Time\" of the TA: its age is unknown");
    return;
  }
  const uint64_t t = time->value.u;
  // A negative clock counts as 0: cast directly, -1 would become 2^64 - 1 and make tokens look
  // immensely old.
  const uint64_t now = p.now < 0 ? 0 : static_cast<uint64_t>(p.now);
  // The order is tested before the subtraction because both numbers are unsigned: with t = 90 and
  // now = 100, t - now would wrap to a huge value. A lead of exactly the allowed skew still
  // passes.
  if (t > now && t - now > static_cast<uint64_t>(kAppraisalFutureSkew)) {
    Add(a, TrustTier::kContraindicated,
        "\"Time\" is " + std::to_string(t - now) + " s in the future");
    return;
  }
  // The limit itself is allowed: with now = 1000 and a maximum age of 300, a time of 700 passes
  // and 699 does not.
  if (p.max_age && now > t && now - t > *p.max_age)
    Add(a, TrustTier::kContraindicated,
        "\"Time\" is " + std::to_string(now - t) + " s old, older than the " +
            std::to_string(*p.max_age) + " s allowed");
}

// The value of a text key of a claim map when it occurs exactly once:
// decoders differ on a repeated key (the first value or the last), so a
// repeated one reads as none and *repeated says so.
const CborNode *Single(const CborNode &map, const char *key, bool *repeated) {
  // A null result means absent when *repeated is false and ambiguous when it is true, so callers
  // test the flag first. A node that is not a map has no entries and reads as absent.
  const CborNode *found = nullptr;
  *repeated = false;
  for (const auto &[k, value] : map.entries) {
    // A tagged key is a different key and does not count as a repeat.
    if (!k.tags.empty() || !k.IsText(key)) continue;
    if (found != nullptr) {
      *repeated = true;
      return nullptr;
    }
    found = &value;
  }
  return found;
}

std::string Repeats(const char *what, const char *key) {
  return std::string(what) + " repeats \"" + key +
         "\": decoders differ on which of its values counts";
}

// A TA label where the TA does not put its claims: nobody but the TA writes
// these labels, so the token is not as the TA made it.
void AppraiseTaLabels(const Verification &v, Appraisal *a) {
  for (const ClaimGroup *g : {&v.groups[0], &v.groups[1]})
    for (const ClaimEntry &e : g->entries)
      if (!e.ta_claim && IsTaLabel(g->key, e.label)) {
        Add(a, TrustTier::kContraindicated,
            "group " + std::to_string(g->key) + " holds " + LabelText(e.label) +
                ", a label of the TA's own claims, where the TA does not put its claims");
        return;
      }
}

// A label the TA's claims use, or "Nonce", that occurs more than once:
// readers differ on which of the entries counts (the first or the last),
// so the token says two things at once.
void AppraiseRepeats(const Verification &v, Appraisal *a) {
  auto repeats = [&](const char *label) {
    size_t n = 0;
    for (const ClaimGroup *g : {&v.groups[0], &v.groups[1]})
      for (const ClaimEntry &e : g->entries) n += e.label.tags.empty() && e.label.IsText(label);
    if (n > 1)
      Add(a, TrustTier::kContraindicated,
          "the claims repeat \"" + std::string(label) + "\" (" + std::to_string(n) +
              " entries): readers differ on which of them counts");
  };
  repeats("Time");
  for (const char *label : kTaGroup3Labels) repeats(label);
  repeats("Nonce");
  // Group 4 holds only the TA's claims: no label twice.
  const ClaimGroup &g4 = v.groups[2];
  for (size_t i = 0; i < g4.entries.size(); i++)
    for (size_t j = 0; j < i; j++)
      if (SameItem(g4.entries[i].label, g4.entries[j].label)) {
        Add(a, TrustTier::kContraindicated,
            "the device identity claims repeat the label " + LabelText(g4.entries[i].label) +
                ": readers differ on which of them counts");
        return;
      }
}

// A missing report is only a warning, but a report that is present and does not clearly say true
// is contraindicated.
void AppraiseIntegrity(const Verification &v, Appraisal *a) {
  const ClaimEntry *rtic = v.groups[1].TaClaim("RTIC");
  if (rtic == nullptr) {
    Add(a, TrustTier::kWarning, "the token carries no runtime-integrity report (\"RTIC\")");
    return;
  }
  // Does not return: the content is still judged, so a report that says false is contraindicated
  // whoever supplied it.
  if (CallerItemsMayPass(v))
    Add(a, TrustTier::kWarning,
        "the runtime-integrity report (\"RTIC\") of a TA caller's COSE-path token may be the "
        "caller's own item: nothing signed says whether the TA left its report out");
  bool repeated = false;
  const CborNode *integrity = Single(rtic->value, "integrity", &repeated);
  // Only the CBOR value true passes; the integer 1 or the text "true" falls into the same branch
  // as a missing key, with its own wording for an explicit false.
  if (repeated)
    Add(a, TrustTier::kContraindicated, Repeats("the runtime-integrity report", "integrity"));
  else if (integrity == nullptr || integrity->kind != CborNode::kTrue)
    Add(a, TrustTier::kContraindicated,
        integrity != nullptr && integrity->kind == CborNode::kFalse
            ? "the runtime-integrity report says the integrity check failed (\"integrity\": false)"
            : "the runtime-integrity report has no \"integrity\": true");
}

// Compares the caller named in the token with the policy. Name and certificate hash are judged
// separately, so one token can collect a reason for each.
void AppraiseCaller(const Verification &v, const AppraisalPolicy &p, Appraisal *a) {
  // With no expectation set, even a token that names no caller gets no reason here.
  if (!p.app_name && !p.app_cert_hash) return;
  const ClaimEntry *app = v.groups[1].TaClaim("AndroidApp");
  // "TA" is consulted only when "AndroidApp" is absent; an "AndroidApp" that is not a map is
  // refused below without trying "TA".
  if (app == nullptr) app = v.groups[1].TaClaim("TA");
  if (app == nullptr || app->value.kind != CborNode::kMap) {
    Add(a, TrustTier::kContraindicated,
        "the token names no calling application (\"AndroidApp\" or \"TA\")");
    return;
  }
  // Shared by both checks; Single resets it at the start of each call.
  bool repeated = false;
  if (p.app_name) {
    const CborNode *name = Single(app->value, "Name", &repeated);
    if (repeated)
      Add(a, TrustTier::kContraindicated, Repeats("the calling application's claim", "Name"));
    else if (name == nullptr || name->kind != CborNode::kText || name->text() != *p.app_name)
      Add(a, TrustTier::kContraindicated,
          "the calling application is " +
              (name != nullptr && name->kind == CborNode::kText ? "\"" + name->text() + "\""
                                                                : std::string("unnamed")) +
              ", not the expected \"" + *p.app_name + "\"");
  }
  if (p.app_cert_hash) {
    const CborNode *hash = Single(app->value, "CertHash", &repeated);
    // The null tests come before each dereference of BytesOf, and the reason text repeats them to
    // tell a wrong hash from one that is absent or not bytes.
    if (repeated)
      Add(a, TrustTier::kContraindicated, Repeats("the calling application's claim", "CertHash"));
    else if (hash == nullptr || BytesOf(*hash) == nullptr || *BytesOf(*hash) != *p.app_cert_hash)
      Add(a, TrustTier::kContraindicated,
          hash != nullptr && BytesOf(*hash) != nullptr
              ? "the calling application's certificate hash is " + Hex(*BytesOf(*hash)) +
                    ", not the expected " + Hex(*p.app_cert_hash)
              : "the token carries no certificate hash of the calling application");
  }
}

}  // namespace

const char *TrustTierName(TrustTier t) {
  switch (t) {
    case TrustTier::kAffirming:
      return "affirming";
    case TrustTier::kWarning:
      return "warning";
    case TrustTier::kContraindicated:
      return "contraindicated";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a tier is added without a name.
  return "?";
}

Appraisal AppraiseToken(const Verification &v, const AppraisalPolicy &p) {
  Appraisal a;
  if (v.error) {
    Add(&a, TrustTier::kContraindicated, "the token did not verify: " + *v.error);
    return a;
  }
  if (v.signature == SignatureStatus::kPublishedKey)
    Add(&a, Insecure(p), "signed by a published key (" + v.signer + "): it proves nothing");
  else if (v.signature == SignatureStatus::kTestValue)
    Add(&a, Insecure(p), "not signed: the test value of test mode stands in for the signature");
  else if (v.signature != SignatureStatus::kVerified)
    Add(&a, TrustTier::kContraindicated, "the signature was not verified");
  if (v.test_envelope)
    Add(&a, Insecure(p), "encrypted with the fixed test-mode keys: anyone can read it");
  if (v.binding == BindingStatus::kUnchecked)
    Add(&a, TrustTier::kWarning,
        "the recipient binding is unchecked (no recipient certificate given)");
  else if (v.binding != BindingStatus::kVerified)
    Add(&a, TrustTier::kContraindicated, "the token is not bound to this recipient");
  if (v.groups[2].TaClaim("Warn1") != nullptr)
    Add(&a, Insecure(p), "the claims are simulated sample values (\"Warn1\")");
  if (v.groups[2].TaClaim("Warn2") != nullptr)
    Add(&a, Insecure(p), "signed and encrypted with insecure test keys (\"Warn2\")");

  if (p.nonce) {
    const ClaimEntry *n = ClientNonce(v);
    if (n == nullptr)
      Add(&a, TrustTier::kContraindicated, "the token carries no \"Nonce\"");
    else if (BytesOf(n->value) == nullptr || *BytesOf(n->value) != *p.nonce)
      Add(&a, TrustTier::kContraindicated, "the token's \"Nonce\" is not the one expected");
  }
  AppraiseRepeats(v, &a);
  AppraiseTaLabels(v, &a);
  AppraiseFreshness(v, p, &a);
  AppraiseIntegrity(v, &a);
  AppraiseCaller(v, p, &a);
  return a;
}

}  // namespace lt
