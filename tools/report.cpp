#include "tools/report.h"

#include "tools/cbor_view.h"
#include "tools/text.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

const char *const kGroupTitles[3] = {"group 1 (client items and time)", "group 3 (the TA's claims)",
                                     "group 4 (device identity)"};

json LabelJson(const CborNode &label) {
  if (label.tags.empty() && label.kind == CborNode::kText) return json(label.text());
  if (label.tags.empty() && label.kind == CborNode::kUInt) return json(label.u);
  if (label.tags.empty() && label.kind == CborNode::kNInt && label.u <= INT64_MAX)
    return json(-1 - static_cast<int64_t>(label.u));
  return json(DiagLine(label));
}

}  // namespace

std::string VerificationReport(const Verification &v, const Appraisal *appraisal) {
  std::string s;
  std::string form = "not a token";
  if (!v.format.empty()) {
    const std::string algs = v.content_algorithm.empty()
                                 ? std::string()
                                 : " (" + v.content_algorithm + ", " + v.key_transport + ")";
    form = v.format == "cose" ? "COSE_Encrypt" + algs + " of a COSE_Sign1 (ES256)"
                              : "CMS EnvelopedData" + algs + " of a service-signed token";
  }
  s += std::string("format:    ") + (v.format.empty() ? "unknown" : v.format) + " - " + form + "\n";
  for (size_t i = 0; i < v.envelope.size(); i++)
    s += (i == 0 ? "envelope:  " : "           ") + EscapeText(v.envelope[i]) + "\n";
  if (!v.kid.empty()) s += "kid:       " + Hex(v.kid) + "\n";
  if (v.signed_options)
    s += "signed:    options " + HexWord(*v.signed_options) + ", signing key ID " +
         std::to_string(*v.signed_key_id) + "\n";
  if (v.signed_subject) s += "for:       " + EscapeText(Subject(*v.signed_subject)) + "\n";
  switch (v.signature) {
    case SignatureStatus::kVerified:
      s += "signature: VERIFIED, ES256 by " + v.signer + "\n";
      break;
    case SignatureStatus::kPublishedKey:
      s += "signature: valid, but by a PUBLISHED KEY (" + v.signer + "): it proves nothing\n";
      break;
    case SignatureStatus::kTestValue:
      s += "signature: NONE (the fixed test value of test mode)\n";
      break;
    default:
      s += "signature: NOT VERIFIED\n";
  }
  if (v.binding != BindingStatus::kNotChecked)
    s += std::string("recipient: ") + BindingStatusName(v.binding) + " - " +
         EscapeText(v.binding_detail) + "\n";
  if (v.error)
    s += std::string("  problem: (") + VerifyStepName(v.error_step) + ") " + EscapeText(*v.error) +
         "\n";
  for (const std::string &w : v.warnings) s += "!! WARNING " + EscapeText(w) + "\n";
  if (appraisal != nullptr) {
    s += std::string("appraisal: ") + TrustTierName(appraisal->status) + "\n";
    for (const AppraisalReason &r : appraisal->reasons)
      s += std::string("  ") + TrustTierName(r.tier) + ": " + EscapeText(r.text) + "\n";
  }
  if (!v.opened) return s;
  if (!v.verified()) s += "-- the claims below are NOT verified --\n";
  for (const ClaimGroup &g : v.groups) {
    const std::string title = kGroupTitles[&g - v.groups];
    if (!g.present) {
      s += title + ": (none)\n";
      continue;
    }
    s += title + ":\n";
    for (const ClaimEntry &e : g.entries) {
      CborNode one;
      one.kind = CborNode::kMap;
      one.entries.emplace_back(e.label, e.value);
      std::string line;
      PrintReadable(&line, one, 9);
      // Whose entry it is leads its first line: the TA's own claim, or the client's item.
      s += std::string(e.ta_claim ? "  TA     " : "  client ") + line.substr(9);
    }
  }
  return s;
}

std::string VerificationJson(const Verification &v, const Appraisal *appraisal) {
  json j = json::object();
  j["format"] = v.format.empty() ? json(nullptr) : json(v.format);
  j["verified"] = v.verified();
  j["error"] = v.error ? json(*v.error) : json(nullptr);
  j["error_step"] = v.error ? json(VerifyStepName(v.error_step)) : json(nullptr);
  json env = json::object();
  env["opened"] = v.opened;
  env["test_mode"] = v.test_envelope;
  env["facts"] = v.envelope;
  j["envelope"] = env;
  json sig = json::object();
  sig["status"] = SignatureStatusName(v.signature);
  sig["kid"] = v.kid.empty() ? json(nullptr) : json(Hex(v.kid));
  sig["signer"] = v.signer.empty() ? json(nullptr) : json(v.signer);
  sig["published_key"] =
      v.signature == SignatureStatus::kPublishedKey || v.signature == SignatureStatus::kTestValue;
  if (v.signed_options) {
    sig["signed_options"] = *v.signed_options;
    sig["signed_key_id"] = *v.signed_key_id;
  }
  j["signature"] = sig;
  json bind = json::object();
  bind["status"] = BindingStatusName(v.binding);
  bind["detail"] = v.binding_detail.empty() ? json(nullptr) : json(v.binding_detail);
  bind["signed_subject"] = v.signed_subject ? json(Subject(*v.signed_subject)) : json(nullptr);
  j["binding"] = bind;
  j["warnings"] = v.warnings;
  std::vector<std::string> notes;
  json claims = json::object();
  for (const ClaimGroup &g : v.groups) {
    if (!g.present) {
      claims[std::to_string(g.key)] = nullptr;
      continue;
    }
    json entries = json::array();
    for (const ClaimEntry &e : g.entries) {
      json o = json::object();
      o["label"] = LabelJson(e.label);
      o["ta_claim"] = e.ta_claim;
      o["value"] = ToJson(e.value, &notes);
      entries.push_back(o);
    }
    claims[std::to_string(g.key)] = entries;
  }
  j["claims"] = claims;
  j["notes"] = notes;
  if (appraisal != nullptr) {
    json a = json::object();
    a["status"] = TrustTierName(appraisal->status);
    json reasons = json::array();
    for (const AppraisalReason &r : appraisal->reasons)
      reasons.push_back(json{{"tier", TrustTierName(r.tier)}, {"reason", r.text}});
    a["reasons"] = reasons;
    j["appraisal"] = a;
  }
  return Dump(j);
}

}  // namespace lt
