// The emulated secure channel against OpenSSL directly: the sealed form is
// IV || AES-256-GCM ciphertext || tag over the documented associated data.
#include "platform/host/services/secure_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/control/control.h"
#include "platform/secure_channel.h"
#include "tests/support/certs.h"

namespace {

// Builds the associated data: the 25 label characters without a terminating zero, both ids as four
// big-endian bytes, then the direction byte, 34 bytes in all. Aad(1, 3, 0) ends in 00 00 00 01, 00
// 00 00 03, 00.
std::vector<uint8_t> Aad(uint32_t ss, uint32_t cid, uint8_t dir) {
  std::string label = "lumiotoken secure channel";
  std::vector<uint8_t> aad(label.begin(), label.end());
  for (uint32_t v : {ss, cid})
    for (int s = 24; s >= 0; s -= 8) aad.push_back(static_cast<uint8_t>(v >> s));
  aad.push_back(dir);
  return aad;
}

// Independent opening with OpenSSL: IV (12) || ciphertext || tag (16).
bool OpenWithOpenSsl(const std::vector<uint8_t> &key, const std::vector<uint8_t> &aad,
                     const uint8_t *in, size_t len, std::vector<uint8_t> *out) {
  // 12 bytes of IV and 16 of tag make 28. With less than 12 bytes the ranges below would run
  // backwards. Exactly 28 is let through and stands for an empty message.
  if (len < 28) return false;
  const auto plain =
      lt_test::GcmOpen(key, lt_test::Bytes(in, in + 12), aad, lt_test::Bytes(in + 12, in + len));
  // On a failed opening the caller's vector keeps its old content.
  if (plain) *out = *plain;
  return plain.has_value();
}

class SecureChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    // The key is kept so that the tests can open sealed bytes without the channel and install the
    // same key again later.
    key_ = host::secure_channel_random_key();
    ASSERT_TRUE(host::install_secure_channel({key_}));
  }
  void TearDown() override { host::remove_secure_channel(); }
  std::vector<uint8_t> key_;
};

TEST_F(SecureChannel, SealedForThePeer) {
  const uint8_t msg[] = "where am I";
  uint8_t out[128];
  uint32_t out_len = sizeof out;
  ASSERT_EQ(
      vael_secure_message(VAEL_SC_SSID_APPS, VAEL_SC_CID_TLOC, msg, sizeof msg, out, &out_len), 0);
  // The message is sent with its terminating zero, so 11 bytes go in and 11 plus the overhead come
  // out.
  ASSERT_EQ(out_len, sizeof msg + host::kScOverhead);
  std::vector<uint8_t> plain;
  ASSERT_TRUE(OpenWithOpenSsl(key_, Aad(1, 3, 0), out, out_len, &plain));
  EXPECT_EQ(plain, std::vector<uint8_t>(msg, msg + sizeof msg));
  // Bound to subsystem, client and direction.
  EXPECT_FALSE(OpenWithOpenSsl(key_, Aad(1, 4, 0), out, out_len, &plain));
  EXPECT_FALSE(OpenWithOpenSsl(key_, Aad(1, 3, 1), out, out_len, &plain));
  // The TA cannot take its own sealed request for the peer's answer.
  uint8_t back[128];
  uint32_t back_len = sizeof back;
  EXPECT_NE(vael_authenticate_decrypt_message(1, 3, out, out_len, back, &back_len), 0);
  // A refused call sets the length to 0, so a caller that overlooks the result finds no bytes to
  // use.
  EXPECT_EQ(back_len, 0u);
}

TEST_F(SecureChannel, PeerAnswerOpens) {
  const std::vector<uint8_t> msg = {1, 2, 3, 4, 5};
  auto sealed = host::secure_channel_peer_seal(1, 3, msg.data(), msg.size());
  ASSERT_TRUE(sealed);
  uint8_t out[16];
  uint32_t out_len = sizeof out;
  ASSERT_EQ(vael_authenticate_decrypt_message(1, 3, sealed->data(),
                                              static_cast<uint32_t>(sealed->size()), out, &out_len),
            0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), msg);
  // Too small an area: refused, nothing written.
  uint8_t small[4] = {9, 9, 9, 9};
  // The answer opens to five bytes and there is room for four. The 9s show whether part of it was
  // written before the refusal.
  uint32_t small_len = sizeof small;
  EXPECT_NE(vael_authenticate_decrypt_message(
                1, 3, sealed->data(), static_cast<uint32_t>(sealed->size()), small, &small_len),
            0);
  EXPECT_EQ(small_len, 0u);
  EXPECT_EQ(small[0], 9);
}

TEST_F(SecureChannel, RefusesWithoutKeyOrUnderFault) {
  uint8_t out[64];
  uint32_t out_len = sizeof out;
  host::faults().fail("vael_secure_message");
  EXPECT_NE(vael_secure_message(1, 3, out, 4, out, &out_len), 0);
  EXPECT_EQ(out_len, 0u);
  // The refusal has just set the length to 0. Without a new value the next call could fail for
  // lack of room and prove nothing about the missing key.
  out_len = sizeof out;
  host::remove_secure_channel();
  EXPECT_NE(vael_secure_message(1, 3, out, 4, out, &out_len), 0);
  EXPECT_FALSE(host::install_secure_channel({std::vector<uint8_t>(16, 1)}));  // not an AES-256 key
  // Too small an output area.
  ASSERT_TRUE(host::install_secure_channel({key_}));
  // Four message bytes need four plus the overhead of IV and tag, 32 in all, so 20 is too small
  // even though the message itself would fit.
  out_len = 20;
  EXPECT_NE(vael_secure_message(1, 3, out, 4, out, &out_len), 0);
  EXPECT_EQ(out_len, 0u);
}

}  // namespace
