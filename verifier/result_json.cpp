/*
 * Writes a verification, and optionally its appraisal, as one JSON object. VerificationToJson
 * builds the top level and leaves each section to a helper that reads the same record and changes
 * nothing. Claim labels and values go through CborJson, which wraps tags around what Untagged
 * returns; Untagged calls CborJson again for nested items, so the recursion is as deep as the CBOR
 * value. Values that plain JSON would blur or lose are put in small one-member objects that name
 * their type.
 */
#include "verifier/result_json.h"

#include <cmath>
#include <cstdio>

#include "verifier/crypto.h"

namespace lt {
namespace {

using json = nlohmann::ordered_json;

// JSON readers keep integers exactly up to 2^53 - 1 (RFC 8259 section 6).
constexpr uint64_t kJsonExactMax = (uint64_t{1} << 53) - 1;

// 9007199254740991 stays a number; 9007199254740992 becomes {"int": "9007199254740992"}.
json Unsigned(uint64_t u) {
  if (u <= kJsonExactMax) return json(u);
  return json{{"int", std::to_string(u)}};
}

// -1 - u.
json Negative(uint64_t u) {
  // The test is strict because the value is one further from zero than u: u = 2^53 - 2 gives
  // -(2^53 - 1), the last exact one, and u = 2^53 - 1 already becomes a string.
  if (u < kJsonExactMax) return json(-1 - static_cast<int64_t>(u));
  // For the largest u, u + 1 would wrap to 0, so the lowest CBOR integer, -2^64, is spelled out.
  return json{{"int", u == UINT64_MAX ? std::string("-18446744073709551616")
                                      : "-" + std::to_string(u + 1)}};
}

// JSON has no NaN or infinity, so these go out as strings. Finite values are wrapped too, which
// keeps the float 1.0 apart from the integer 1.
json Float(double f) {
  if (std::isnan(f)) return json{{"float", "NaN"}};
  if (std::isinf(f)) return json{{"float", f < 0 ? "-Infinity" : "Infinity"}};
  return json{{"float", f}};
}

json Untagged(const CborNode &n) {
  switch (n.kind) {
    case CborNode::kUInt:
      return Unsigned(n.u);
    case CborNode::kNInt:
      return Negative(n.u);
    case CborNode::kBytes:
      // The wrapper keeps a byte string apart from a text that happens to be hex digits.
      return json{{"bytes", Hex(n.bytes)}};
    case CborNode::kText:
      return json(n.text());
    case CborNode::kFalse:
      return json(false);
    case CborNode::kTrue:
      return json(true);
    case CborNode::kNull:
      return json(nullptr);
    case CborNode::kUndefined:
      return json{{"simple", "undefined"}};
    case CborNode::kSimple:
      return json{{"simple", n.u}};
    case CborNode::kFloat:
      return Float(n.f);
    case CborNode::kArray: {
      json a = json::array();
      for (const CborNode &i : n.items) a.push_back(CborJson(i));
      return a;
    }
    case CborNode::kMap: {
      json entries = json::array();
      // Pairs, not object members, because CBOR keys need not be text and may repeat. The explicit
      // json::array matters: a bare list whose key and value are both two-element arrays starting
      // with text would be read as an object.
      for (const auto &[k, v] : n.entries)
        entries.push_back(json::array({CborJson(k), CborJson(v)}));
      return json{{"map", entries}};
    }
  }
  return json(nullptr);
}

std::string HexWord(uint64_t v) {
  // Room for "0x", 16 digits and the end mark: 19 bytes at most.
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// An empty string in the record means nothing was found, which null says plainly.
json OrNull(const std::string &s) {
  return s.empty() ? json(nullptr) : json(s);
}

json EnvelopeJson(const Verification &v) {
  json env = json::object();
  env["opened"] = v.opened;
  env["test_mode"] = v.test_envelope;
  env["content_algorithm"] = OrNull(v.content_algorithm);
  env["key_transport"] = OrNull(v.key_transport);
  env["facts"] = v.envelope;
  return env;
}

json SignatureJson(const Verification &v) {
  json sig = json::object();
  sig["status"] = SignatureStatusName(v.signature);
  sig["kid"] = v.kid.empty() ? json(nullptr) : json(Hex(v.kid));
  sig["signer"] = OrNull(v.signer);
  sig["signer_key"] = v.signer_point.empty() ? json(nullptr) : json(Hex(v.signer_point));
  // Also true for the fixed test value of test mode, not just for a published key; status tells
  // the two apart.
  sig["published_key"] =
      v.signature == SignatureStatus::kPublishedKey || v.signature == SignatureStatus::kTestValue;
  sig["signed_options"] = v.signed_options ? json(HexWord(*v.signed_options)) : json(nullptr);
  sig["signed_key_id"] = v.signed_key_id ? json(*v.signed_key_id) : json(nullptr);
  return sig;
}

json BindingJson(const Verification &v) {
  json bind = json::object();
  bind["status"] = BindingStatusName(v.binding);
  bind["detail"] = OrNull(v.binding_detail);
  std::optional<std::string> subject;
  if (v.signed_subject) subject = NameText(*v.signed_subject);
  // Null when no subject was signed, its text when NameText can read it, and otherwise the raw DER
  // in hex, so an unreadable name still shows.
  bind["signed_subject"] = !v.signed_subject ? json(nullptr)
                           : subject         ? json(*subject)
                                             : json(Hex(*v.signed_subject));
  return bind;
}

json ClaimsJson(const Verification &v) {
  json claims = json::object();
  for (const ClaimGroup &g : v.groups) {
    const std::string key = std::to_string(g.key);
    // Null means the group is absent or the claims were not read; a group that is present but has
    // no entries gives an empty array.
    if (!g.present || !v.claims_read) {
      claims[key] = nullptr;
      continue;
    }
    json entries = json::array();
    for (const ClaimEntry &e : g.entries)
      entries.push_back(json{
          {"label", CborJson(e.label)}, {"ta_claim", e.ta_claim}, {"value", CborJson(e.value)}});
    claims[key] = entries;
  }
  return claims;
}

json AppraisalJson(const Appraisal &appraisal) {
  json a = json::object();
  a["status"] = TrustTierName(appraisal.status);
  json reasons = json::array();
  for (const AppraisalReason &r : appraisal.reasons)
    reasons.push_back(json{{"tier", TrustTierName(r.tier)}, {"reason", r.text}});
  a["reasons"] = reasons;
  return a;
}

}  // namespace

json CborJson(const CborNode &n) {
  json out = Untagged(n);
  // Tags are stored outermost first, so wrapping starts from the last: tags 1, 2 give {"tag": 1,
  // "value": {"tag": 2, "value": ...}}. Counting from size down to 1 keeps the unsigned index from
  // passing below zero.
  for (size_t i = n.tags.size(); i > 0; i--)
    out = json{{"tag", Unsigned(n.tags[i - 1])}, {"value", out}};
  return out;
}

// Members without a value are written as null, so the top-level shape stays the same; only
// "appraisal" can be left out.
json VerificationToJson(const Verification &v, const Appraisal *appraisal) {
  json j = json::object();
  j["version"] = kVerificationJsonVersion;
  j["format"] = OrNull(v.format);
  j["verified"] = v.verified();
  j["error"] = v.error ? json(*v.error) : json(nullptr);
  // error_step starts out as kEnvelope, so without an error it would name a step that did not
  // fail.
  j["error_step"] = v.error ? json(VerifyStepName(v.error_step)) : json(nullptr);
  j["envelope"] = EnvelopeJson(v);
  j["signature"] = SignatureJson(v);
  j["binding"] = BindingJson(v);
  j["warnings"] = v.warnings;
  j["claims"] = ClaimsJson(v);
  if (appraisal != nullptr) j["appraisal"] = AppraisalJson(*appraisal);
  return j;
}

}  // namespace lt
