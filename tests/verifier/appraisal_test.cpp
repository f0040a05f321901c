// The appraisal over hand-made verification records: each reason, its tier,
// and the overall status as the worst of them.
#include <gtest/gtest.h>

#include "verifier/verifier.h"

namespace lt {
namespace {

// Creation time of the token Good() builds, and the base of the policy clock in the rows below. A
// row's offset is therefore the token's age: now = kTime + 61 means 61 s old, now = kTime - 301
// means 301 s in the future.
constexpr int64_t kTime = 1798000000;

CborNode Text(const std::string &s) {
  CborNode n;
  n.kind = CborNode::kText;
  n.bytes.assign(s.begin(), s.end());
  return n;
}
// The "Time" claim passes tag 1, CBOR's epoch-based date; other callers leave the tags empty.
CborNode UInt(uint64_t v, std::vector<uint64_t> tags = {}) {
  CborNode n;
  n.kind = CborNode::kUInt;
  n.u = v;
  n.tags = std::move(tags);
  return n;
}
CborNode Bytes_(const Bytes &b) {
  CborNode n;
  n.kind = CborNode::kBytes;
  n.bytes = b;
  return n;
}
// Keeps the pairs in the given order and does not merge equal keys, which the "integrity repeated"
// row needs to build a map with the same key twice.
CborNode Map(std::vector<std::pair<std::string, CborNode>> e) {
  CborNode n;
  n.kind = CborNode::kMap;
  for (auto &[k, v] : e) n.entries.emplace_back(Text(k), v);
  return n;
}
CborNode Bool(bool b) {
  CborNode n;
  n.kind = b ? CborNode::kTrue : CborNode::kFalse;
  return n;
}

// A verified, bound token with a nonce, a TA time, integrity true and an app.
Verification Good() {
  Verification v;
  v.signature = SignatureStatus::kVerified;
  v.binding = BindingStatus::kVerified;
  v.opened = true;
  // Order counts: rows reach the nonce as entries[0] and the time as entries[1] or as the last
  // entry. The final flag is ta_claim, so the nonce is the client's and the time the TA's.
  v.groups[0] = {1,
                 true,
                 {},
                 {{Text("Nonce"), Bytes_({1, 2}), false}, {Text("Time"), UInt(kTime, {1}), true}}};
  // The index is not the group's number: groups[1] is group 3 and groups[2] is group 4, and
  // reasons name the number. Rows use entries[0] for the RTIC report and entries[1] for the app.
  v.groups[1] = {
      3,
      true,
      {},
      {{Text("RTIC"), Map({{"integrity", Bool(true)}}), true},
       {Text("AndroidApp"), Map({{"Name", Text("com.x")}, {"CertHash", Bytes_({9})}}), true}}};
  v.groups[2] = {4, true, {}, {}};
  return v;
}

// Agrees with Good() on nonce, app name and certificate hash, and sees an age of 10 s against a
// limit of 60, so a row's verdict comes from its own change.
AppraisalPolicy Policy() {
  AppraisalPolicy p;
  p.now = kTime + 10;
  p.nonce = Bytes{1, 2};
  p.max_age = 60;
  p.app_name = "com.x";
  // A single byte, so the "other cert hash" row, whose policy wants {8}, can look for the token's
  // own hash printed as 09.
  p.app_cert_hash = Bytes{9};
  return p;
}

TEST(Appraisal, Table) {
  struct Case {
    const char *what;
    // A plain function pointer, which a lambda converts to only if it captures nothing: a row
    // works on its two arguments and on constants.
    void (*change)(Verification *, AppraisalPolicy *);
    TrustTier status;
    // Searched for in all the reasons joined together, so further reasons do not fail a row. Null
    // is stricter: there must be no reason at all.
    const char *needle;
  } cases[] = {
      {"all as expected", [](Verification *, AppraisalPolicy *) {}, TrustTier::kAffirming, nullptr},
      {"did not verify", [](Verification *v, AppraisalPolicy *) { v->error = "bad"; },
       TrustTier::kContraindicated, "did not verify: bad"},
      {"published key",
       [](Verification *v, AppraisalPolicy *) {
         v->signature = SignatureStatus::kPublishedKey;
         v->signer = "demo";
       },
       TrustTier::kWarning, "published key (demo)"},
      {"published key, production",
       [](Verification *v, AppraisalPolicy *p) {
         // Same signature status as the row above; production raises the tier from warning to
         // contraindicated.
         v->signature = SignatureStatus::kPublishedKey;
         p->production = true;
       },
       TrustTier::kContraindicated, "published key"},
      {"test value",
       [](Verification *v, AppraisalPolicy *) { v->signature = SignatureStatus::kTestValue; },
       TrustTier::kWarning, "not signed"},
      {"binding unchecked",
       [](Verification *v, AppraisalPolicy *) { v->binding = BindingStatus::kUnchecked; },
       TrustTier::kWarning, "binding is unchecked"},
      {"nonce different",
       [](Verification *, AppraisalPolicy *p) {
         p->nonce = Bytes{1, 3};
       },
       TrustTier::kContraindicated, "not the one expected"},
      {"nonce absent",
       [](Verification *v, AppraisalPolicy *) {
         v->groups[0].entries.erase(v->groups[0].entries.begin());
       },
       TrustTier::kContraindicated, "no \"Nonce\""},
      {"a TA-claim nonce is no client nonce",
       [](Verification *v, AppraisalPolicy *) { v->groups[0].entries[0].ta_claim = true; },
       TrustTier::kContraindicated, "no \"Nonce\""},
      {"time absent",
       [](Verification *v, AppraisalPolicy *p) {
         // The age limit has to go too: with max_age still set, a missing time is contraindicated,
         // as the next row shows.
         v->groups[0].entries.pop_back();
         p->max_age.reset();
       },
       TrustTier::kWarning, "no \"Time\""},
      {"time absent, max age",
       [](Verification *v, AppraisalPolicy *) { v->groups[0].entries.pop_back(); },
       TrustTier::kContraindicated, "no \"Time\""},
      {"a client's time only",
       [](Verification *v, AppraisalPolicy *) { v->groups[0].entries[1].ta_claim = false; },
       TrustTier::kContraindicated, "no \"Time\""},
      {"a TA label before the TA's claims",
       [](Verification *v, AppraisalPolicy *) {
         auto &e = v->groups[1].entries;
         e.insert(e.begin(), {Text("Loc"), Map({{"lat", UInt(1)}}), false});
       },
       TrustTier::kContraindicated, "group 3 holds \"Loc\", a label of the TA's own claims"},
      {"a client item's label may look like a TA label in another group",
       [](Verification *v, AppraisalPolicy *) {
         // This pushes the nonce from entries[0] to entries[1]; the row still affirms, so the
         // appraisal must find it by label and not by position.
         v->groups[0].entries.insert(v->groups[0].entries.begin(), {Text("Loc"), UInt(1), false});
       },
       TrustTier::kAffirming, nullptr},
      {"too old", [](Verification *, AppraisalPolicy *p) { p->now = kTime + 61; },
       TrustTier::kContraindicated, "61 s old"},
      {"in the future", [](Verification *, AppraisalPolicy *p) { p->now = kTime - 301; },
       TrustTier::kContraindicated, "301 s in the future"},
      {"within the skew", [](Verification *, AppraisalPolicy *p) { p->now = kTime - 300; },
       TrustTier::kAffirming, nullptr},
      {"simulated",
       [](Verification *v, AppraisalPolicy *) {
         v->groups[2].entries.push_back({Text("Warn1"), Text("sim"), true});
       },
       TrustTier::kWarning, "Warn1"},
      {"test keys, production",
       [](Verification *v, AppraisalPolicy *p) {
         v->groups[2].entries.push_back({Text("Warn2"), Text("t"), true});
         p->production = true;
       },
       TrustTier::kContraindicated, "Warn2"},
      {"integrity false",
       [](Verification *v, AppraisalPolicy *) {
         v->groups[1].entries[0].value = Map({{"integrity", Bool(false)}});
       },
       TrustTier::kContraindicated, "integrity check failed"},
      {"integrity repeated, the last false",
       [](Verification *v, AppraisalPolicy *) {
         // The first value is true, so a reader that stopped at the first match would miss the
         // false one.
         v->groups[1].entries[0].value =
             Map({{"integrity", Bool(true)}, {"integrity", Bool(false)}});
       },
       TrustTier::kContraindicated, "repeats \"integrity\""},
      {"app name repeated",
       [](Verification *v, AppraisalPolicy *) {
         v->groups[1].entries[1].value.entries.push_back({Text("Name"), Text("com.y")});
       },
       TrustTier::kContraindicated, "repeats \"Name\""},
      {"cert hash repeated",
       [](Verification *v, AppraisalPolicy *) {
         // The copy equals the first hash and the policy's; the repeat alone is the reason.
         v->groups[1].entries[1].value.entries.push_back({Text("CertHash"), Bytes_({9})});
       },
       TrustTier::kContraindicated, "repeats \"CertHash\""},
      {"no RTIC",
       [](Verification *v, AppraisalPolicy *) {
         v->groups[1].entries.erase(v->groups[1].entries.begin());
       },
       TrustTier::kWarning, "no runtime-integrity report"},
      {"a TA caller's COSE-path report",
       [](Verification *v, AppraisalPolicy *p) {
         // Turns the app entry into a "TA" entry but keeps its map, so the "Name" still matches
         // the policy. This row and the next differ only in format: "cose" warns, "cms" affirms.
         v->format = "cose";
         v->groups[1].entries[1].label = Text("TA");
         p->app_cert_hash.reset();
       },
       TrustTier::kWarning, "may be the caller's own item"},
      {"a TA caller's CMS-path report",
       [](Verification *v, AppraisalPolicy *p) {
         v->format = "cms";
         v->groups[1].entries[1].label = Text("TA");
         p->app_cert_hash.reset();
       },
       TrustTier::kAffirming, nullptr},
      {"other app", [](Verification *, AppraisalPolicy *p) { p->app_name = "com.bank.app"; },
       TrustTier::kContraindicated, "not the expected \"com.bank.app\""},
      {"other cert hash", [](Verification *, AppraisalPolicy *p) { p->app_cert_hash = Bytes{8}; },
       TrustTier::kContraindicated, "certificate hash is 09"},
  };
  for (const Case &c : cases) {
    // Fresh copies for each row, so one row's change cannot reach the next.
    Verification v = Good();
    AppraisalPolicy p = Policy();
    c.change(&v, &p);
    const Appraisal a = AppraiseToken(v, p);
    EXPECT_EQ(a.status, c.status) << c.what;
    std::string all;
    for (const AppraisalReason &r : a.reasons) all += r.text + "; ";
    if (c.needle == nullptr)
      EXPECT_TRUE(a.reasons.empty()) << c.what << ": " << all;
    else
      EXPECT_NE(all.find(c.needle), std::string::npos) << c.what << ": " << all;
  }
}

}  // namespace
}  // namespace lt
