#include <gtest/gtest.h>

#include "cms_device.h"
#include "der_test_util.h"
#include "token/service_signed.h"

using cmstest::Hex;
using cmstest::ToHex;

namespace {

UCBOREncoded Enc(const cmstest::Bytes &b) {
  return UCBOREncoded{{const_cast<uint8_t *>(b.data()), b.size()}, 1};
}

TEST(ServiceSigned, ArrayIsByteExact) {
  host::reset_all();
  const cmstest::Bytes prot = Hex("A1 01 26"), kid = Hex("01 02"), e1 = Hex("A0"), e3 = Hex("A1 61 61 01"),
                       claims = Hex("A0"), sig = Hex("05 06");
  // [h'A10126', {-70000: h'0102'}, {1: h'A0', 3: h'A16161 01', 4: h'A0'}, h'0506']
  const std::string want =
      "84 43 A1 01 26 A1 3A 00 01 11 6F 42 01 02 A3 01 41 A0 03 44 A1 61 61 01 04 41 A0 42 05 06";
  UsefulBuf measure = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  ASSERT_EQ(EncodeServiceSignedToken(Enc(e3), Enc(e1), claims.data(), claims.size(), prot.data(), prot.size(),
                                     sig.data(), sig.size(), kid.data(), kid.size(), &measure),
            0u);
  cmstest::Bytes out(measure.len);
  UsefulBuf ub = {out.data(), out.size()};
  ASSERT_EQ(EncodeServiceSignedToken(Enc(e3), Enc(e1), claims.data(), claims.size(), prot.data(), prot.size(),
                                     sig.data(), sig.size(), kid.data(), kid.size(), &ub),
            0u);
  EXPECT_EQ(ub.len, out.size());
  EXPECT_EQ(ToHex(out), want);

  // Nothing returned and no groups: the three always-present elements stay, the map is empty.
  UCBOREncoded none{{nullptr, 0}, 0};
  uint8_t area[32];
  ub = {area, sizeof area};
  ASSERT_EQ(EncodeServiceSignedToken(none, none, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &ub), 0u);
  EXPECT_EQ(ToHex(cmstest::Bytes(area, area + ub.len)), "84 40 A1 3A 00 01 11 6F 40 A0 40");
  // Too small an area: output full -> 4.
  ub = {area, 5};
  EXPECT_EQ(EncodeServiceSignedToken(none, none, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &ub), 4u);
}

TEST(ServiceSigned, AuthenticatorFollowsTheSecond) {
  host::reset_all();
  EXPECT_EQ(make_auth_data(1000), make_auth_data(1000));
  EXPECT_NE(make_auth_data(1000), make_auth_data(1001));
  EXPECT_NE(make_auth_data(0), make_auth_data(1ull << 32)) << "the product part sees the high bits";
  // The service's own implementation agrees, second by second.
  for (uint64_t s : {0ull, 1ull, 59ull, 86400ull, 4294967295ull, 4294967296ull, 123456789012ull})
    EXPECT_EQ(make_auth_data(s), host::token_signing_expected_auth(s)) << s;
  host::faults().fail("vael_hash");
  EXPECT_EQ(make_auth_data(5), 0u) << "no authenticator without a hash";
}

}  // namespace
