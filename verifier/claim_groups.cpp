// The payload map and its claim groups, and which entries are the TA's own.
#include "context/options.h"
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
    {"TA", LUMIO_OPT_MINIMAL, 0},
    {"AndroidApp", LUMIO_OPT_MINIMAL, 0},
    {"Loc", LUMIO_OPT_MINIMAL, LUMIO_OPT_LOCATION},
    {"FeatureConfig", LUMIO_OPT_MINIMAL, 0},
    {"RTIC", LUMIO_OPT_NO_RTIC, 0},
};
constexpr uint64_t kTagEpoch = 1;

bool LabelIs(const ClaimEntry &e, const char *s) {
  return e.label.tags.empty() && e.label.IsText(s);
}

// The order rule: from the end of the map, as long as the entries follow the
// order in which the TA appends them.
void MarkByPosition(ClaimGroup *g, bool cose, std::optional<uint64_t> options) {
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
  // The recipient-key claim ends group 3 on both paths.
  if (LabelIs(e[i - 1], "LicenseeKey")) e[--i].ta_claim = true;
  if (i == 0) return;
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

// A claim is the TA's by its label, and only where the order rule finds it:
// an entry with a TA label elsewhere is refused by the appraisal.
void MarkTaClaims(ClaimGroup *g, bool cose, std::optional<uint64_t> options) {
  MarkByPosition(g, cose, options);
  for (ClaimEntry &e : g->entries) e.ta_claim = e.ta_claim && IsTaLabel(g->key, e.label);
}

}  // namespace

bool IsTaLabel(uint64_t group, const CborNode &label) {
  switch (group) {
    case 1:
      return label.tags.empty() && label.IsText("Time");
    case 3:
      for (const char *l : kTaGroup3Labels)
        if (label.tags.empty() && label.IsText(l)) return true;
      return false;
    case 4:
      return true;
    default:
      return false;
  }
}

bool ReadClaims(const CborNode &payload, bool cose, std::optional<uint64_t> options,
                Verification *v) {
  constexpr VerifyStep kStep = VerifyStep::kClaims;
  if (payload.kind != CborNode::kMap || !payload.tags.empty()) {
    Fail(v, kStep, "the payload is not a map");
    return false;
  }
  for (size_t i = 0; i < 3; i++) v->groups[i].key = kPayloadKeys[i];
  // Which group each entry is, and how many items all of them hold, before
  // any tree is built.
  std::vector<std::pair<ClaimGroup *, const Bytes *>> found;
  size_t total = 0;
  for (const auto &[k, val] : payload.entries) {
    ClaimGroup *g = nullptr;
    for (ClaimGroup &c : v->groups)
      if (IsInt(k, static_cast<int64_t>(c.key))) g = &c;
    if (g == nullptr) {
      Fail(v, kStep, "the payload has an unexpected entry with label " + LabelText(k));
      return false;
    }
    const Bytes *b = BytesOf(val);
    if (b == nullptr) {
      Fail(v, kStep, "payload entry " + std::to_string(g->key) + " is not a byte string");
      return false;
    }
    if (g->present) {
      Fail(v, kStep, "payload entry " + std::to_string(g->key) + " occurs twice");
      return false;
    }
    g->present = true;
    size_t items = 0;
    std::string why;
    if (!CountCborItems(*b, &items, &why)) {
      Fail(v, kStep, "payload group " + std::to_string(g->key) + " is not one CBOR item: " + why);
      return false;
    }
    total += items;
    if (total > kClaimItemBudget) {
      Fail(v, kStep,
           "the claim groups hold more than " + std::to_string(kClaimItemBudget) +
               " CBOR items, the verifier's bound (the TA's item budget allows about half as "
               "many)");
      return false;
    }
    found.emplace_back(g, b);
  }
  for (const auto &[g, b] : found) {
    g->encoded = *b;
    CborNode map;
    std::string why;
    if (!DecodeCbor(*b, &map, &why)) {
      Fail(v, kStep, "payload group " + std::to_string(g->key) + " is not one CBOR item: " + why);
      return false;
    }
    if (map.kind != CborNode::kMap || !map.tags.empty()) {
      Fail(v, kStep, "payload group " + std::to_string(g->key) + " is not a map");
      return false;
    }
    g->entries.reserve(map.entries.size());
    for (auto &[label, value] : map.entries)
      g->entries.push_back(ClaimEntry{std::move(label), std::move(value), false});
    MarkTaClaims(g, cose, options);
  }
  v->claims_read = true;
  return true;
}

const ClaimEntry *ClaimGroup::TaClaim(const std::string &label) const {
  for (size_t i = entries.size(); i > 0; i--) {
    const ClaimEntry &e = entries[i - 1];
    if (e.ta_claim && e.label.tags.empty() && e.label.IsText(label)) return &e;
  }
  return nullptr;
}

}  // namespace lt
