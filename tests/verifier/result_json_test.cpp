// The typed JSON of CBOR values (verifier/result_json.h) and which trusted
// key a key identifier selects.
#include "verifier/result_json.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

CborNode D(const std::string &hex) {
  CborNode n;
  std::string why;
  EXPECT_TRUE(DecodeCbor(lt_test::Hex(hex), &n, &why)) << hex << ": " << why;
  return n;
}

TEST(CborJson, EveryTypeKeepsItsForm) {
  struct Case {
    // Integers up to 2^53 - 1 = 9007199254740991 in either direction stay JSON numbers, since a
    // double holds them exactly; from 2^53 on they become decimal strings under "int". A negative
    // CBOR integer is -1 - n, so "3b001ffffffffffffe" is the last to stay a number.
    const char *cbor, *json;
  } cases[] = {
      {"6461626364", R"("abcd")"},
      {"42abcd", R"({"bytes":"abcd"})"},
      {"1b001fffffffffffff", "9007199254740991"},
      {"1b0020000000000000", R"({"int":"9007199254740992"})"},
      {"1bffffffffffffffff", R"({"int":"18446744073709551615"})"},
      {"3b001ffffffffffffe", "-9007199254740991"},
      {"3b001fffffffffffff", R"({"int":"-9007199254740992"})"},
      {"3bffffffffffffffff", R"({"int":"-18446744073709551616"})"},
      {"f97e00", R"({"float":"NaN"})"},
      {"f97c00", R"({"float":"Infinity"})"},
      {"fbfff0000000000000", R"({"float":"-Infinity"})"},
      {"f93e00", R"({"float":1.5})"},
      {"f7", R"({"simple":"undefined"})"},
      {"f0", R"({"simple":16})"},
      {"f6", "null"},
      {"f5", "true"},
      {"c11a6b2b4d80", R"({"tag":1,"value":1798000000})"},
      {"d818c24101", R"({"tag":24,"value":{"tag":2,"value":{"bytes":"01"}}})"},
      {"a2016161016162", R"({"map":[[1,"a"],[1,"b"]]})"},
      {"a1a10102f4", R"({"map":[[{"map":[[1,2]]},false]]})"},
      {"9f0102ff", "[1,2]"},
  };
  for (const Case &c : cases) EXPECT_EQ(CborJson(D(c.cbor)).dump(), c.json) << c.cbor;
}

TEST(KeyForKid, SelectsExactlyOneKey) {
  const Bytes a = RandomBytes(64), b = RandomBytes(64);  // points need not be valid to be named
  TrustStore store;
  // Key "a" answers to the full identifier listed here; key "b" has no list and answers to the
  // number 11, the leading byte 0b in the lookups below.
  store.keys.push_back({"a", a, false, {lt_test::Hex("090102030405060708")}, std::nullopt});
  store.keys.push_back({"b", b, true, {}, uint8_t{11}});
  Bytes hashKid = PointKeyId(b);
  // The COSE form of a point's identifier has 00 in front; the CMS form is the bare value, which
  // the COSE lookup below does not accept.
  hashKid.insert(hashKid.begin(), 0x00);
  // Starts true so that the check below proves the call cleared it.
  bool ambiguous = true;
  EXPECT_EQ(KeyForKid(store, lt_test::Hex("090102030405060708"), KidForm::kCose, &ambiguous),
            &store.keys[0]);
  EXPECT_FALSE(ambiguous);
  // Differs from the listed identifier in the last byte only, so a partial match is not enough.
  EXPECT_EQ(KeyForKid(store, lt_test::Hex("090102030405060709"), KidForm::kCose, &ambiguous),
            nullptr);
  EXPECT_EQ(KeyForKid(store, lt_test::Hex("0b0102030405060709"), KidForm::kCose, &ambiguous),
            &store.keys[1]);
  EXPECT_EQ(KeyForKid(store, hashKid, KidForm::kCose, &ambiguous), &store.keys[1]);
  EXPECT_EQ(KeyForKid(store, PointKeyId(b), KidForm::kCms, &ambiguous), &store.keys[1]);
  EXPECT_EQ(KeyForKid(store, PointKeyId(b), KidForm::kCose, &ambiguous), nullptr);
  // Two different keys answering to one identifier: neither is chosen.
  store.keys.push_back({"c", a, false, {}, uint8_t{11}});
  // Gives "c" a point of its own, unlike those of "a" and "b", so 11 now names two distinct keys.
  store.keys[2].point = RandomBytes(64);
  EXPECT_EQ(KeyForKid(store, lt_test::Hex("0b0102030405060709"), KidForm::kCose, &ambiguous),
            nullptr);
  EXPECT_TRUE(ambiguous);
}

}  // namespace
}  // namespace lt
