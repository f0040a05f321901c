// COSE header buckets and crit (RFC 9052 section 3) and which entries of a
// payload group are the TA's own claims.
#include <gtest/gtest.h>

#include "context/options.h"
#include "tests/support/bytes.h"
#include "verifier/verify_parts.h"

namespace lt {
namespace {

Bytes H(const std::string &hex) {
  return lt_test::Hex(hex);
}

// EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a failed
// decode the test goes on with whatever n holds.
CborNode D(const std::string &hex) {
  CborNode n;
  std::string why;
  EXPECT_TRUE(DecodeCbor(H(hex), &n, &why)) << hex << ": " << why;
  return n;
}

TEST(HeaderBuckets, Table) {
  struct Case {
    // CBOR maps in hex: "a10126" is {1: -7}, and "a201260126" holds label 1 twice. In
    // "a13a0001116f01" the label is -1 - 69999 = -70000.
    const char *prot, *unprot;
    const char *needle;  // null: accepted
  } cases[] = {
      {"a10126", "a10442abcd", nullptr},
      {"a0", "a0", nullptr},
      {"a201260126", "a0", "protected header repeats label 1"},
      {"a10126", "a2044100044101", "unprotected header repeats label 4"},
      {"a10126", "a10126", "label 1 in both"},
      {"a1616101", "a1616102", "label \"a\" in both"},
      {"a1016161", "a1616101", nullptr},  // 1 and "a" are different labels
      {"a13a0001116f01", "a13a0001116f02", "label -70000 in both"},
      {"a1410101", "a0", "labels are integers or text strings"},
      {"a10126", "80", "unprotected header is not a map"},
  };
  for (const Case &c : cases) {
    std::string why;
    const bool ok = CheckHeaderBuckets(D(c.prot), D(c.unprot), "COSE_Sign1", &why);
    if (c.needle == nullptr) {
      EXPECT_TRUE(ok) << c.prot << " " << c.unprot << ": " << why;
    } else {
      EXPECT_FALSE(ok) << c.prot << " " << c.unprot;
      EXPECT_NE(why.find(c.needle), std::string::npos) << why;
    }
  }
}

TEST(Crit, Rfc9052Section31) {
  struct Case {
    // Label 2 is crit. "a3012602811863186301" is {1: -7, 2: [99], 99: 1}: label 99 is present, so
    // the refusal comes from its not being understood. "a20126028104" lists 4, which is understood
    // but absent.
    const char *prot, *unprot;
    const char *needle;  // null: accepted
  } cases[] = {
      {"a10126", "a0", nullptr},
      {"a201260281 01", "a0", nullptr},
      {"a3012602811863186301", "a0", "marks label 99 critical"},
      {"a20126028104", "a0", "lists label 4, which is not in the protected header"},
      {"a10126", "a1028104", "unprotected header has crit"},
      {"a201260280", "a0", "not a non-empty array"},
      {"a20126020a", "a0", "not a non-empty array"},
      {"a2012602814100", "a0", "neither an integer nor a text string"},
  };
  for (const Case &c : cases) {
    std::string why;
    // {1, 4} are the labels this layer understands, and "layer" is the name given to it.
    const bool ok = CheckCrit(D(c.prot), D(c.unprot), {1, 4}, "layer", &why);
    if (c.needle == nullptr) {
      EXPECT_TRUE(ok) << c.prot << ": " << why;
    } else {
      EXPECT_FALSE(ok) << c.prot;
      EXPECT_NE(why.find(c.needle), std::string::npos) << c.prot << ": " << why;
    }
  }
}

// Payload {1: group1, 3: group3} from the two groups' hex.
CborNode Payload(const std::string &g1, const std::string &g3) {
  CborNode p;
  p.kind = CborNode::kMap;
  // The first pair spells out its type so the list's element type can be deduced; {3, g3} then
  // converts to it.
  for (auto [key, hex] : {std::pair<uint64_t, std::string>{1, g1}, {3, g3}}) {
    // An empty string leaves the group out altogether, which is not the same as an empty map,
    // "a0".
    if (hex.empty()) continue;
    CborNode k, v;
    k.kind = CborNode::kUInt;
    k.u = key;
    v.kind = CborNode::kBytes;
    // A group is CBOR inside a byte string, so ReadClaims has to decode a second time.
    v.bytes = H(hex);
    p.entries.emplace_back(k, v);
  }
  return p;
}

// Flags in entry order, so a test compares a whole group at once and catches a wrongly marked
// entry as well as a missed one.
std::vector<bool> Marks(const ClaimGroup &g) {
  std::vector<bool> m;
  for (const ClaimEntry &e : g.entries) m.push_back(e.ta_claim);
  return m;
}

TEST(TaClaims, MarkedFromTheEndInTheTasOrder) {
  // Group 1: {"Time": 1(5), "Time": 1(7)} - only the last is the TA's.
  const std::string g1 = "a26454696d65c1056454696d65c107";
  // Group 3 of a TA caller: {"RTIC": 1, "TA": 2, "RTIC": 3, "TA": 4, "LicenseeSKID": h''}
  const std::string g3 =
      "a5645254494301625441026452544943036254410"
      "46c4c6963656e736565534b494440";
  Verification v;
  // The error is read only if the call fails, which is when it is set.
  ASSERT_TRUE(ReadClaims(Payload(g1, g3), true, std::nullopt, &v)) << *v.error;
  EXPECT_EQ(Marks(v.groups[0]), (std::vector<bool>{false, true}));
  // Read from the end, LicenseeSKID, "TA" 4 and "RTIC" 3 fit the TA's order. The next entry back,
  // "TA" 2, does not, so it and everything before it stay the client's.
  EXPECT_EQ(Marks(v.groups[1]), (std::vector<bool>{false, false, true, true, true}));
  // The lookup returns the marked entry with value 3, not the client's earlier "RTIC" with value
  // 1.
  EXPECT_EQ(v.groups[1].TaClaim("RTIC")->value.u, 3u);
  EXPECT_EQ(v.groups[1].TaClaim("TA")->value.u, 4u);

  // A client "Time" that is no epoch date is never the TA's.
  Verification w;
  // The value is a bare 05; the groups above have c1, tag 1, in front of it.
  ASSERT_TRUE(ReadClaims(Payload("a16454696d6505", ""), true, std::nullopt, &w));
  EXPECT_EQ(Marks(w.groups[0]), (std::vector<bool>{false}));
  EXPECT_EQ(w.groups[0].TaClaim("Time"), nullptr);

  // COSE path without LicenseeSKID at the end: nothing of group 3 is the TA's.
  Verification x;
  ASSERT_TRUE(ReadClaims(Payload("", "a1645254494301"), true, std::nullopt, &x));
  EXPECT_EQ(Marks(x.groups[1]), (std::vector<bool>{false}));

  // CMS path: signed options 31 and 60 say the TA added nothing to group 3.
  Verification y;
  ASSERT_TRUE(ReadClaims(Payload("",
                                 "a26452544943016254410"
                                 "2"),
                         false, LUMIO_OPT_MINIMAL | LUMIO_OPT_NO_RTIC, &y));
  EXPECT_EQ(Marks(y.groups[1]), (std::vector<bool>{false, false}));
  Verification z;
  // The same bytes as for y with no option set: now both entries are marked, so the options alone
  // decide.
  ASSERT_TRUE(ReadClaims(Payload("",
                                 "a26452544943016254410"
                                 "2"),
                         false, 0, &z));
  EXPECT_EQ(Marks(z.groups[1]), (std::vector<bool>{true, true}));
}

TEST(TaClaims, PayloadRefusals) {
  // In "a20141a00141a0" both copies of group 1 are valid empty maps, so the repeat is the only
  // thing wrong. In "a101420001" the group's bytes 00 01 are two complete items, the integers 0
  // and 1.
  const std::pair<std::string, const char *> cases[] = {
      {"a1024100", "unexpected entry with label 2"},
      {"a10101", "payload entry 1 is not a byte string"},
      {"a20141a00141a0", "occurs twice"},
      {"a1014180", "payload group 1 is not a map"},
      {"a101420001", "not one CBOR item"},
  };
  for (const auto &[hex, needle] : cases) {
    Verification v;
    EXPECT_FALSE(ReadClaims(D(hex), true, std::nullopt, &v)) << hex;
    // Fatal, because the next line dereferences the error.
    ASSERT_TRUE(v.error.has_value());
    EXPECT_NE(v.error->find(needle), std::string::npos) << *v.error;
  }
}

}  // namespace
}  // namespace lt
