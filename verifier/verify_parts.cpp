#include <set>

#include "context/options.h"
#include "verifier/crypto.h"
#include "verifier/verify_parts.h"

namespace lt {
namespace {

// The TA appends its group-3 claims after a TA caller's items, in this order
// (the last first here, as they are matched from the end of the map).
struct TaClaimRule {
  const char *label;
  uint64_t absent_with;  // a signed options bit that leaves this claim out
  uint64_t needs;        // a signed options bit without which it is never there
};
constexpr TaClaimRule kGroup3FromEnd[] = {
    {"TA", LUMIO_OPT_MINIMAL, 0},          {"AndroidApp", LUMIO_OPT_MINIMAL, 0},
    {"Loc", LUMIO_OPT_MINIMAL, LUMIO_OPT_LOCATION}, {"FeatureConfig", LUMIO_OPT_MINIMAL, 0},
    {"RTIC", LUMIO_OPT_NO_RTIC, 0},
};
constexpr uint64_t kTagEpoch = 1;

bool LabelIs(const ClaimEntry &e, const char *s) {
  return e.label.tags.empty() && e.label.IsText(s);
}

// Marks the TA's claims of a group: from the end of the map, as long as the
// entries follow the order in which the TA appends them.
void MarkTaClaims(ClaimGroup *g, bool cose, std::optional<uint64_t> options) {
  std::vector<ClaimEntry> &e = g->entries;
  if (g->key == 4) {
    for (ClaimEntry &c : e) c.ta_claim = true;
    return;
  }
  if (e.empty()) return;
  if (g->key == 1) {
    // The time claim is the pair "Time": 1(uint) the TA adds last.
    ClaimEntry &last = e.back();
    if (LabelIs(last, "Time") && last.value.kind == CborNode::kUInt &&
        last.value.tags == std::vector<uint64_t>{kTagEpoch})
      last.ta_claim = true;
    return;
  }
  size_t i = e.size();
  if (cose) {
    if (!LabelIs(e[i - 1], "LicenseeSKID")) return;
    e[--i].ta_claim = true;
  }
  bool callerClaim = false;  // "TA" and "AndroidApp" exclude each other
  for (const TaClaimRule &r : kGroup3FromEnd) {
    if (i == 0) return;
    if (options && ((*options & r.absent_with) != 0 || (r.needs != 0 && (*options & r.needs) == 0)))
      continue;
    const bool isCaller = std::string(r.label) == "TA" || std::string(r.label) == "AndroidApp";
    if (isCaller && callerClaim) continue;
    if (LabelIs(e[i - 1], r.label)) {
      e[--i].ta_claim = true;
      if (isCaller) callerClaim = true;
    }
  }
}

std::string Dec(uint64_t v) {
  return std::to_string(v);
}

}  // namespace

void Fail(Verification *v, const std::string &why) {
  if (!v->error) v->error = why;
}

std::optional<CborInt> IntOf(const CborNode *n) {
  if (n == nullptr || !n->tags.empty()) return std::nullopt;
  if (n->kind == CborNode::kUInt) return CborInt{false, n->u};
  if (n->kind == CborNode::kNInt) return CborInt{true, n->u};
  return std::nullopt;
}

bool IsInt(const CborNode &n, int64_t v) {
  std::optional<CborInt> i = IntOf(&n);
  if (!i) return false;
  if (v >= 0) return !i->negative && i->magnitude == static_cast<uint64_t>(v);
  return i->negative && i->magnitude == static_cast<uint64_t>(-(v + 1));
}

const Bytes *BytesOf(const CborNode &n) {
  return n.kind == CborNode::kBytes && n.tags.empty() ? &n.bytes : nullptr;
}

std::string LabelText(const CborNode &label) {
  if (std::optional<CborInt> i = IntOf(&label))
    return i->negative ? "-" + (i->magnitude == UINT64_MAX ? std::string("18446744073709551616")
                                                           : Dec(i->magnitude + 1))
                       : Dec(i->magnitude);
  if (label.kind == CborNode::kText && label.tags.empty()) return "\"" + label.text() + "\"";
  return "of another type";
}

bool DecodeHeaderMap(const Bytes &encoded, CborNode *out, std::string *why) {
  // RFC 9052 section 3: an empty protected bucket is the zero-length string.
  if (encoded.empty()) {
    *out = CborNode();
    out->kind = CborNode::kMap;
    return true;
  }
  if (!DecodeCbor(encoded, out, why)) return false;
  if (out->kind != CborNode::kMap || !out->tags.empty()) {
    *why = "not a map";
    return false;
  }
  return true;
}

bool CheckHeaderBuckets(const CborNode &prot, const CborNode &unprot, const std::string &layer,
                        std::string *why) {
  if (unprot.kind != CborNode::kMap || !unprot.tags.empty()) {
    *why = "the " + layer + " unprotected header is not a map";
    return false;
  }
  std::set<std::pair<int, std::string>> seen;  // (kind, canonical text)
  auto key = [](const CborNode &l) {
    return std::make_pair(static_cast<int>(l.kind == CborNode::kText ? 0 : 1), LabelText(l));
  };
  for (const CborNode *bucket : {&prot, &unprot}) {
    std::set<std::pair<int, std::string>> mine;
    const char *name = bucket == &prot ? "protected" : "unprotected";
    for (const auto &[label, value] : bucket->entries) {
      const bool intLabel = IntOf(&label).has_value();
      const bool textLabel = label.kind == CborNode::kText && label.tags.empty();
      // RFC 9052 section 3: label = int / tstr.
      if (!intLabel && !textLabel) {
        *why = "the " + layer + " " + name + " header has a label " + LabelText(label) +
               " (RFC 9052 section 3: labels are integers or text strings)";
        return false;
      }
      // RFC 9052 section 3: labels are unique within a map and occur in one bucket only.
      if (!mine.insert(key(label)).second) {
        *why = "the " + layer + " " + name + " header repeats label " + LabelText(label) +
               " (RFC 9052 section 3: labels are unique): malformed";
        return false;
      }
      if (bucket == &unprot && seen.count(key(label)) != 0) {
        *why = "the " + layer + " header has label " + LabelText(label) +
               " in both the protected and the unprotected bucket (RFC 9052 section 3): malformed";
        return false;
      }
    }
    seen.insert(mine.begin(), mine.end());
  }
  return true;
}

const CborNode *HeaderValue(const CborNode &bucket, int64_t label) {
  for (const auto &[k, v] : bucket.entries)
    if (IsInt(k, label)) return &v;
  return nullptr;
}

bool ReadPayload(const CborNode &payload, bool cose, std::optional<uint64_t> options,
                 Verification *v) {
  if (payload.kind != CborNode::kMap || !payload.tags.empty()) {
    Fail(v, "the payload is not a map");
    return false;
  }
  for (size_t i = 0; i < 3; i++) v->groups[i].key = kPayloadKeys[i];
  for (const auto &[k, val] : payload.entries) {
    ClaimGroup *g = nullptr;
    for (ClaimGroup &c : v->groups)
      if (IsInt(k, static_cast<int64_t>(c.key))) g = &c;
    if (g == nullptr) {
      Fail(v, "the payload has an unexpected entry with label " + LabelText(k));
      return false;
    }
    const Bytes *b = BytesOf(val);
    if (b == nullptr) {
      Fail(v, "payload entry " + Dec(g->key) + " is not a byte string");
      return false;
    }
    if (g->present) {
      Fail(v, "payload entry " + Dec(g->key) + " occurs twice");
      return false;
    }
    g->present = true;
    g->encoded = *b;
    CborNode map;
    std::string why;
    if (!DecodeCbor(*b, &map, &why)) {
      Fail(v, "payload group " + Dec(g->key) + " is not one CBOR item: " + why);
      return false;
    }
    if (map.kind != CborNode::kMap || !map.tags.empty()) {
      Fail(v, "payload group " + Dec(g->key) + " is not a map");
      return false;
    }
    for (auto &[label, value] : map.entries)
      g->entries.push_back(ClaimEntry{std::move(label), std::move(value), false});
    MarkTaClaims(g, cose, options);
  }
  return true;
}

const ClaimEntry *ClaimGroup::TaClaim(const std::string &label) const {
  for (size_t i = entries.size(); i > 0; i--) {
    const ClaimEntry &e = entries[i - 1];
    if (e.ta_claim && e.label.tags.empty() && e.label.IsText(label)) return &e;
  }
  return nullptr;
}

bool VerifyBy(const std::vector<const SignerKey *> &candidates, const Bytes &msg, const Bytes &sig,
              Verification *v) {
  for (const SignerKey *k : candidates) {
    if (Es256Verify(k->point, msg, sig)) {
      v->signature = k->published ? SignatureStatus::kPublishedKey : SignatureStatus::kVerified;
      v->signer = k->label;
      return true;
    }
  }
  v->signature = candidates.empty() ? SignatureStatus::kUnknownKey : SignatureStatus::kBad;
  return false;
}

std::string KeyLabels(const std::vector<const SignerKey *> &keys) {
  std::string s;
  for (size_t i = 0; i < keys.size(); i++) s += (i ? "; " : "") + keys[i]->label;
  return s;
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
  if (v->binding == BindingStatus::kUnchecked)
    v->warnings.push_back(v->binding_detail);
  for (const char *label : {"Warn1", "Warn2"}) {
    const ClaimEntry *e = v->groups[2].TaClaim(label);
    if (e != nullptr)
      v->warnings.push_back(std::string("the token says (") + label + "): " +
                            (e->value.kind == CborNode::kText ? e->value.text() : "(not a text)"));
  }
}

}  // namespace lt
