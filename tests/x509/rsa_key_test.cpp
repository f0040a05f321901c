// The recipient RSA key record, its release, and the host's RSA-OAEP against
// OpenSSL's own decryption.
#include "x509/rsa_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "platform/hash.h"
#include "platform/host/control/control.h"
#include "tests/support/certs.h"
#include "tests/support/der.h"

using lt_test::Bytes;

namespace {

// Base for both the record tests and the host encryption tests. A test that builds a key has to
// release it before its end, because TearDown fails on a single live block.
class RsaKey : public ::testing::Test {
 protected:
  void SetUp() override { host::reset_all(); }
  void TearDown() override {
    EXPECT_EQ(host::heap().live_blocks(), 0u) << "nothing may stay allocated";
  }
};

Bytes Reversed(Bytes b) {
  return Bytes(b.rbegin(), b.rend());
}

TEST_F(RsaKey, Layout) {
  Bytes mod = lt_test::Magnitude(256);
  Bytes exp = {0x01, 0x00, 0x01};
  VAELRSAKey *key = nullptr;
  ASSERT_EQ(
      SubjectPublicKeyInfo_to_VAELRSAKey(mod.data(), mod.size(), exp.data(), exp.size(), &key),
      RSA_KEY_OK);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, 0u);
  EXPECT_EQ(key->bits, 2048u);
  for (VaelSBigInt *n : key->numbers) ASSERT_NE(n, nullptr) << "all eight slots are allocated";
  const VaelSBigInt *e = key->numbers[VAEL_RSA_SLOT_EXPONENT];
  const VaelSBigInt *m = key->numbers[VAEL_RSA_SLOT_MODULUS];
  EXPECT_EQ(e->words, 64u) << "the exponent gets the modulus's word count";
  EXPECT_EQ(m->words, 64u);
  EXPECT_EQ(e->sign, 0u);
  EXPECT_EQ(Bytes(e->magnitude, e->magnitude + 3), Reversed(exp));
  EXPECT_EQ(Bytes(e->magnitude + 3, e->magnitude + 516), Bytes(513, 0));
  EXPECT_EQ(Bytes(m->magnitude, m->magnitude + 256), Reversed(mod));
  EXPECT_EQ(Bytes(m->magnitude + 256, m->magnitude + 516), Bytes(260, 0));
  for (uint32_t slot : {1u, 3u, 4u, 5u, 6u, 7u}) {
    const VaelSBigInt *z = key->numbers[slot];
    EXPECT_EQ(Bytes(z->magnitude, z->magnitude + 516), Bytes(516, 0));
    EXPECT_EQ(z->words, 0u);
  }
  EXPECT_EQ(host::heap().live_blocks(), 9u);
  vael_rsa_deinit(key);
}

TEST_F(RsaKey, WordCountCoversEveryOctet) {
  struct Case {
    size_t modLen, expLen;
    uint32_t result, words, bits;
  } cases[] = {
      {256, 3, RSA_KEY_OK, 64, 2048},
      {257, 3, RSA_KEY_OK, 65, 2056},  // rounded up, not truncated
      {255, 3, RSA_KEY_OK, 64, 2040},
      {1, 1, RSA_KEY_OK, 1, 8},
      {516, 3, RSA_KEY_OK, 129, 4128},
      {517, 3, RSA_KEY_TOO_LONG, 0, 0},
      {256, 517, RSA_KEY_TOO_LONG, 0, 0},
      {4, 5, RSA_KEY_TOO_LONG, 0, 0},  // an exponent the word count would cut
      {5, 8, RSA_KEY_OK, 2, 40},
  };
  for (const Case &c : cases) {
    Bytes mod = lt_test::Magnitude(c.modLen);
    Bytes exp(c.expLen, 0x07);
    VAELRSAKey *key = nullptr;
    uint32_t r =
        SubjectPublicKeyInfo_to_VAELRSAKey(mod.data(), mod.size(), exp.data(), exp.size(), &key);
    EXPECT_EQ(r, c.result) << c.modLen << "/" << c.expLen;
    if (r == RSA_KEY_OK) {
      EXPECT_EQ(key->numbers[VAEL_RSA_SLOT_MODULUS]->words, c.words);
      EXPECT_EQ(key->numbers[VAEL_RSA_SLOT_EXPONENT]->words, c.words);
      EXPECT_EQ(key->bits, c.bits);
      const uint8_t *top = key->numbers[VAEL_RSA_SLOT_MODULUS]->magnitude + c.modLen - 1;
      EXPECT_EQ(*top, 0xC1) << "the most significant octet is inside the number";
      vael_rsa_deinit(key);
    } else {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(host::heap().live_blocks(), 0u);
    }
  }
}

// Each of the nine allocations (record, eight numbers) can fail; every one
// ends in result 1 with the platform's messages and nothing left behind.
TEST_F(RsaKey, ResourceFailures) {
  Bytes mod = lt_test::Magnitude(128);
  Bytes exp = {0x03};
  for (uint32_t nth = 1; nth <= 9; nth++) {
    for (const char *point : {"vael_malloc", "vael_util_init_s_bigint"}) {
      if (std::string(point) == "vael_util_init_s_bigint" && nth > 8) continue;
      host::reset_all();
      host::faults().fail(point, nth);
      VAELRSAKey *key = nullptr;
      EXPECT_EQ(
          SubjectPublicKeyInfo_to_VAELRSAKey(mod.data(), mod.size(), exp.data(), exp.size(), &key),
          RSA_KEY_NO_RESOURCES)
          << point << " " << nth;
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(host::heap().live_blocks(), 0u) << point << " " << nth;
      bool recordFailed = std::string(point) == "vael_malloc" && nth == 1;
      EXPECT_EQ(host::logs().contains("vael_rsa_init["), true);
      EXPECT_EQ(host::logs().contains("lumiot_malloc key_len - 0x48"), recordFailed);
      EXPECT_EQ(host::logs().contains("]: vael_util_init_s_bigint"), !recordFailed);
      EXPECT_TRUE(host::logs().contains("SubjectPublicKeyInfo_to_VAELRSAKey[") &&
                  host::logs().contains("vael_rsa_init - Fail, status = 0x1"));
    }
  }
  host::reset_all();
  VAELRSAKey *key = nullptr;
  EXPECT_EQ(
      SubjectPublicKeyInfo_to_VAELRSAKey(mod.data(), mod.size(), exp.data(), exp.size(), &key),
      RSA_KEY_OK);
  vael_rsa_deinit(key);
}

TEST_F(RsaKey, DeinitOfNullDoesNothing) {
  // Together with the call count below, this shows that releasing null does not touch the
  // allocator for new memory.
  uint64_t before = host::heap().allocations();
  vael_rsa_deinit(nullptr);
  EXPECT_EQ(host::heap().allocations(), before);
  EXPECT_EQ(host::faults().calls("vael_malloc"), 0u);
}

// ---- Host RSA-OAEP -------------------------------------------------------------

class HostRsa : public RsaKey {
 protected:
  static void SetUpTestSuite() { key_ = lt_test::NewRsaKey(2048).release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }
  void SetUp() override {
    RsaKey::SetUp();
    Bytes n = lt_test::BnParam(key_, OSSL_PKEY_PARAM_RSA_N);
    Bytes e = lt_test::BnParam(key_, OSSL_PKEY_PARAM_RSA_E);
    ASSERT_FALSE(n.empty() || e.empty());
    ASSERT_EQ(SubjectPublicKeyInfo_to_VAELRSAKey(n.data(), n.size(), e.data(), e.size(), &rsa_),
              RSA_KEY_OK);
  }
  void TearDown() override {
    vael_rsa_deinit(rsa_);
    RsaKey::TearDown();
  }
  static EVP_PKEY *key_;
  VAELRSAKey *rsa_ = nullptr;
};
EVP_PKEY *HostRsa::key_ = nullptr;

TEST_F(HostRsa, OaepRoundTrip) {
  const Bytes cek(32, 0x5C);
  struct Case {
    uint32_t hash;
    const EVP_MD *md;
    Bytes label;
  } cases[] = {{VAEL_HASH_SHA1, EVP_sha1(), {}},
               {VAEL_HASH_SHA256, EVP_sha256(), {}},
               {VAEL_HASH_SHA256, EVP_sha256(), {'l', 'b'}}};
  for (const Case &c : cases) {
    VaelRsaOaepInfo info{c.hash, c.label.empty() ? nullptr : c.label.data(),
                         static_cast<uint32_t>(c.label.size())};
    uint8_t out[256];
    uint32_t outLen = sizeof(out);
    ASSERT_EQ(vael_rsa_encrypt(rsa_, VAEL_RSA_PAD_OAEP, &info, cek.data(), 32, out, &outLen), 0);
    EXPECT_EQ(outLen, 256u);
    EXPECT_EQ(lt_test::OaepDecrypt(key_, Bytes(out, out + outLen), c.md, c.label), cek);
    // The other hash does not decrypt it: the hash really is the one asked for.
    EXPECT_TRUE(lt_test::OaepDecrypt(key_, Bytes(out, out + outLen),
                                     c.md == EVP_sha1() ? EVP_sha256() : EVP_sha1(), c.label)
                    .empty());
  }
}

// Each call spoils one argument and keeps the others valid, so a refusal can be put down to that
// argument.
TEST_F(HostRsa, Failures) {
  const Bytes cek(32, 1);
  VaelRsaOaepInfo sha256{VAEL_HASH_SHA256, nullptr, 0};
  uint8_t out[256];
  uint32_t len = sizeof(out);
  VaelRsaOaepInfo md5{1, nullptr, 0};
  EXPECT_NE(vael_rsa_encrypt(rsa_, VAEL_RSA_PAD_OAEP, &md5, cek.data(), 32, out, &len), 0);
  EXPECT_NE(vael_rsa_encrypt(rsa_, 1, &sha256, cek.data(), 32, out, &len), 0) << "padding type";
  EXPECT_NE(vael_rsa_encrypt(rsa_, VAEL_RSA_PAD_OAEP, nullptr, cek.data(), 32, out, &len), 0);
  EXPECT_NE(vael_rsa_encrypt(nullptr, VAEL_RSA_PAD_OAEP, &sha256, cek.data(), 32, out, &len), 0);
  // The ciphertext is as long as the modulus, 256 octets, so this is one too few.
  len = 255;
  EXPECT_NE(vael_rsa_encrypt(rsa_, VAEL_RSA_PAD_OAEP, &sha256, cek.data(), 32, out, &len), 0)
      << "output smaller than the modulus";
  // Restores the capacity; otherwise the next refusal could be due to the buffer and not the
  // plaintext.
  len = sizeof(out);
  // OAEP takes at most 256 - 2 * 32 - 2 = 190 octets here, and this makes 191.
  Bytes tooLong(256 - 2 * 32 - 1, 2);  // one more than OAEP-SHA-256 takes
  EXPECT_NE(vael_rsa_encrypt(rsa_, VAEL_RSA_PAD_OAEP, &sha256, tooLong.data(),
                             static_cast<uint32_t>(tooLong.size()), out, &len),
            0);
  // The fault strikes once: the next call fails and the same call after it succeeds, which also
  // shows that the key was good throughout.
  host::faults().fail("vael_rsa_encrypt");
  EXPECT_NE(vael_rsa_encrypt(rsa_, VAEL_RSA_PAD_OAEP, &sha256, cek.data(), 32, out, &len), 0);
  EXPECT_EQ(vael_rsa_encrypt(rsa_, VAEL_RSA_PAD_OAEP, &sha256, cek.data(), 32, out, &len), 0);
}

TEST_F(RsaKey, HostRefusesAKeyWithoutModulus) {
  Bytes exp = {0x03};
  VAELRSAKey *key = nullptr;
  // Building a record from empty numbers succeeds, so it is left to the encryption to refuse it.
  // The record still belongs to the caller and has to be released.
  ASSERT_EQ(SubjectPublicKeyInfo_to_VAELRSAKey(nullptr, 0, nullptr, 0, &key), RSA_KEY_OK);
  VaelRsaOaepInfo info{VAEL_HASH_SHA1, nullptr, 0};
  uint8_t out[256];
  uint32_t len = sizeof(out);
  EXPECT_NE(vael_rsa_encrypt(key, VAEL_RSA_PAD_OAEP, &info, exp.data(), 1, out, &len), 0);
  vael_rsa_deinit(key);
}

}  // namespace
