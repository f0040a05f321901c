// COSE_Encrypt: messages decrypted with OpenSSL (RSA-OAEP-SHA-256, then
// AES-256-GCM with the Enc_structure as AAD), size pass against full pass,
// test mode, and every platform failure.
#include "cose/cose_encrypt.h"

#include <gtest/gtest.h>

#include "tests/support/cose_checks.h"
#include "x509/rsa_key.h"

namespace {

using lt_test::Bytes;
using lt_test::Hex;
using lt_test::operator+;
using lt_test::GcmOpen;
using lt_test::OaepDecrypt;
using lt_test::RsaKey;

constexpr int32_t A256GCM = 3, RSA_OAEP_256 = -41;
// Twenty bytes keep the key id's CBOR head at one byte.
const Bytes kKid = Hex("0102030405060708090a0b0c0d0e0f1011121314");
// 83 opens an array of three: the context string "Encrypt" (67 is text of 7 bytes), the protected
// header as a 3-byte string, and 40, an empty string for the external AAD.
const Bytes kAad =
    Hex("83 67") + lt_test::Text("Encrypt") + Hex("43 a10103 40");  // Enc_structure, by definition

// Builds the recipient key from the modulus and exponent of the OpenSSL test key, so the
// encrypting side never sees the private part. The object owns the key; a copy would release it
// twice. As a local of the test body it is destroyed before the fixture's TearDown looks for live
// resources.
struct TaKey {
  VAELRSAKey *key = nullptr;
  explicit TaKey(int bits) {
    const Bytes n = lt_test::BnParam(RsaKey(bits), OSSL_PKEY_PARAM_RSA_N),
                e = lt_test::BnParam(RsaKey(bits), OSSL_PKEY_PARAM_RSA_E);
    EXPECT_EQ(SubjectPublicKeyInfo_to_VAELRSAKey(n.data(), n.size(), e.data(), e.size(), &key),
              RSA_KEY_OK);
  }
  ~TaKey() { vael_rsa_deinit(key); }
};

struct Message {
  Bytes protectedHdr, iv, ciphertext, recipientProtected, kid, encryptedCek;
};

// Takes a message apart by position: tag 96 around an array of protected header, unprotected map
// (IV under label 5), ciphertext and recipients. The single recipient is again an array of three,
// with the key id under label 4 and the encrypted CEK last.
Message Dissect(const Bytes &msg) {
  Message m;
  lt_test::Cbor c = lt_test::ParseCbor(msg);
  EXPECT_EQ(c.kind, lt_test::Cbor::Tag);
  EXPECT_EQ(c.u, 96u);
  const lt_test::Cbor &a = c.items.at(0);
  EXPECT_EQ(a.items.size(), 4u);
  m.protectedHdr = a.items.at(0).bytes;
  EXPECT_EQ(a.items.at(1).map.size(), 1u);
  m.iv = a.items.at(1).Find(5)->bytes;
  m.ciphertext = a.items.at(2).bytes;
  const lt_test::Cbor &recipients = a.items.at(3);
  EXPECT_EQ(recipients.items.size(), 1u);
  const lt_test::Cbor &r = recipients.items.at(0);
  EXPECT_EQ(r.items.size(), 3u);
  m.recipientProtected = r.items.at(0).bytes;
  m.kid = r.items.at(1).Find(4)->bytes;
  m.encryptedCek = r.items.at(2).bytes;
  return m;
}

class CoseEncrypt : public ::testing::Test {
 protected:
  void SetUp() override { host::reset_all(); }
  void TearDown() override { lt_test::ExpectNoLiveResources(); }

  // Size pass, then the full pass into an area of the measured size.
  uint32_t Encrypt(const VAELRSAKey *key, const Bytes &pt, uint32_t mode = 0,
                   size_t *sizePass = nullptr, Bytes *out = nullptr,
                   int32_t recipientAlg = RSA_OAEP_256, int32_t contentAlg = A256GCM,
                   long shrink = 0) {
    // A null pointer with this special capacity asks for the length only. An error in this pass is
    // returned at once, so callers of the helper can't tell which of the two passes refused.
    UsefulBuf size = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
    uint32_t rc = UCOSEEncrypt(mode, contentAlg, recipientAlg, pt.data(), pt.size(), key,
                               kKid.data(), kKid.size(), &size);
    if (rc != COSE_ENC_OK) return rc;
    if (sizePass) *sizePass = size.len;
    // A positive shrink makes the area that many bytes smaller than measured, to provoke the
    // output-too-small error.
    Bytes area(size.len - static_cast<size_t>(shrink));
    UsefulBuf full = {area.data(), area.size()};
    rc = UCOSEEncrypt(mode, contentAlg, recipientAlg, pt.data(), pt.size(), key, kKid.data(),
                      kKid.size(), &full);
    if (rc == COSE_ENC_OK && out)
      out->assign(area.begin(), area.begin() + static_cast<long>(full.len));
    return rc;
  }
};

TEST_F(CoseEncrypt, RecipientDecryptsAndSizePassMatchesFor2048) {
  TaKey key(2048);
  // Zero bytes still give a 16-byte ciphertext, which is the GCM tag alone. 70000 bytes need a
  // 5-byte CBOR head for the ciphertext.
  for (size_t n : {size_t{0}, size_t{1}, size_t{300}, size_t{70000}}) {
    Bytes pt(n);
    for (size_t i = 0; i < n; i++) pt[i] = static_cast<uint8_t>(i * 7 + 3);
    size_t measured = 0;
    Bytes msg;
    ASSERT_EQ(Encrypt(key.key, pt, 0, &measured, &msg), COSE_ENC_OK) << n;
    EXPECT_EQ(msg.size(), measured) << "size pass and full pass agree";
    EXPECT_EQ(lt_test::ToHex(Bytes(msg.begin(), msg.begin() + 3)), "d86084");
    const Message m = Dissect(msg);
    EXPECT_EQ(lt_test::ToHex(m.protectedHdr), "a10103");
    // The algorithm -41 is encoded as -1 - n = 40, which gives 38 28 after the label 01.
    EXPECT_EQ(lt_test::ToHex(m.recipientProtected), "a1013828");
    EXPECT_EQ(m.kid, kKid);
    EXPECT_EQ(m.iv.size(), 12u);
    EXPECT_EQ(m.ciphertext.size(), n + 16);
    EXPECT_EQ(m.encryptedCek.size(), 256u);
    const Bytes cek = OaepDecrypt(RsaKey(2048), m.encryptedCek);
    ASSERT_EQ(cek.size(), 32u);
    auto opened = GcmOpen(cek, m.iv, kAad, m.ciphertext);
    ASSERT_TRUE(opened.has_value()) << "tag over the Enc_structure AAD";
    EXPECT_EQ(*opened, pt);
    // The counter-check: the same message with a one-byte external AAD (41 00) must not open,
    // which shows that the tag really covers the structure.
    EXPECT_FALSE(GcmOpen(
        cek, m.iv, Hex("83 67") + lt_test::Text("Encrypt") + Hex("43 a10103 41 00"), m.ciphertext));
  }
}

TEST_F(CoseEncrypt, TwoPassesUseFreshKeys) {
  TaKey key(2048);
  Bytes a, b;
  ASSERT_EQ(Encrypt(key.key, Bytes(10, 1), 0, nullptr, &a), COSE_ENC_OK);
  ASSERT_EQ(Encrypt(key.key, Bytes(10, 1), 0, nullptr, &b), COSE_ENC_OK);
  EXPECT_NE(Dissect(a).iv, Dissect(b).iv);
  // The CEKs are compared after decryption because OAEP is randomised: the encrypted forms would
  // differ even if both messages shared one CEK.
  EXPECT_NE(OaepDecrypt(RsaKey(2048), Dissect(a).encryptedCek),
            OaepDecrypt(RsaKey(2048), Dissect(b).encryptedCek));
}

TEST_F(CoseEncrypt, KeySizesAroundTheEncryptedCekArea) {
  // The size pass reckons with a 256-byte encrypted CEK whatever the key, so for a smaller key the
  // measured length is only an upper bound. With 1024 bits it counts 3 + 256 where 2 + 128 are
  // written, a difference of 129. Callers must therefore take the message length from the full
  // pass.
  TaKey k1024(1024), k4096(4096);
  size_t measured = 0;
  Bytes msg;
  ASSERT_EQ(Encrypt(k1024.key, Bytes(50, 9), 0, &measured, &msg), COSE_ENC_OK);
  EXPECT_EQ(measured - msg.size(), 129u) << "128-byte CEK with a 2-byte head instead of 256 with 3";
  const Message m = Dissect(msg);
  EXPECT_EQ(m.encryptedCek.size(), 128u);
  auto opened = GcmOpen(OaepDecrypt(RsaKey(1024), m.encryptedCek), m.iv, kAad, m.ciphertext);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, Bytes(50, 9));
  EXPECT_EQ(Encrypt(k4096.key, Bytes(50, 9)), COSE_ENC_ERR_RSA)
      << "a 512-byte RSA output does not fit";
}

TEST_F(CoseEncrypt, TestModePlaceholderAndFixedBytes) {
  TaKey key(2048);
  Bytes msg;
  ASSERT_EQ(Encrypt(key.key, Bytes(33, 4), COSE_ENC_MODE_TEST, nullptr, &msg), COSE_ENC_OK);
  const Message m = Dissect(msg);
  // The 53 characters of text are padded with underscores to 256 bytes, the length of a real
  // 2048-bit RSA output, so the message keeps its normal layout.
  Bytes placeholder = lt_test::Text("This is where the output of RSA encrypt normally goes");
  ASSERT_EQ(placeholder.size(), 53u);
  placeholder.resize(256, '_');
  EXPECT_EQ(m.encryptedCek, placeholder);
  const uint8_t fixed = LT_CFG_TEST_FILL_BYTE[0];
  EXPECT_EQ(m.iv, Bytes(12, fixed));
  // The content is still really encrypted with AES-GCM; only the key and IV are fixed. That is why
  // the message opens here without any RSA decryption.
  auto opened = GcmOpen(Bytes(32, fixed), m.iv, kAad, m.ciphertext);
  ASSERT_TRUE(opened.has_value()) << "the CEK is the fixed byte too";
  EXPECT_EQ(*opened, Bytes(33, 4));
  EXPECT_EQ(host::faults().calls("vael_rsa_encrypt"), 0u);
  EXPECT_EQ(host::faults().calls("vael_prng_getdata"), 0u);
}

TEST_F(CoseEncrypt, SizePassDoesNoCryptography) {
  TaKey key(2048);
  // Clears the call counts after the key has been set up, so that only the size pass is measured.
  // Random draws are not checked here, because the size pass does make an IV and a CEK.
  host::faults().reset();
  UsefulBuf size = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  ASSERT_EQ(UCOSEEncrypt(0, A256GCM, RSA_OAEP_256, Bytes(5).data(), 5, key.key, kKid.data(),
                         kKid.size(), &size),
            COSE_ENC_OK);
  EXPECT_EQ(host::faults().calls("vael_rsa_encrypt"), 0u);
  EXPECT_EQ(host::faults().calls("vael_SW_Cipher_Init"), 0u);
  EXPECT_EQ(host::faults().calls("vael_malloc"), 0u);
}

TEST_F(CoseEncrypt, BadArgumentsAndTooSmallOutput) {
  TaKey key(2048);
  // Each call spoils one argument and leaves the others valid, so the result code can be traced to
  // that argument.
  EXPECT_EQ(Encrypt(key.key, Bytes(5), 0, nullptr, nullptr, -25), COSE_ENC_ERR_RECIPIENT_ALG);
  EXPECT_EQ(Encrypt(key.key, Bytes(5), 0, nullptr, nullptr, 0), COSE_ENC_ERR_RECIPIENT_ALG);
  EXPECT_EQ(Encrypt(key.key, Bytes(5), 0, nullptr, nullptr, RSA_OAEP_256, 1),
            COSE_ENC_ERR_CONTENT_ALG);
  EXPECT_EQ(Encrypt(key.key, Bytes(5), 0, nullptr, nullptr, RSA_OAEP_256, A256GCM, 1),
            COSE_ENC_ERR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(Encrypt(nullptr, Bytes(5)), COSE_ENC_ERR_RSA) << "no recipient key";
}

// Makes each platform call of the full pass fail in turn and checks the result code, the log line
// and the clean-up. The rows for vael_SW_Cipher_SetParam follow the order in which the parameters
// are set: mode, key, direction, IV, AAD. Changing that order in the encryption code means
// changing the numbers here.
TEST_F(CoseEncrypt, EveryPlatformFailure) {
  TaKey key(2048);
  struct Case {
    const char *point;
    uint32_t nth;
    uint32_t result;
    const char *log;
  };
  // Fault counts start after the size pass, which makes one IV and one CEK.
  const std::vector<Case> cases = {
      {"vael_prng_getdata", 1, COSE_ENC_ERR_RANDOM, "FillwithRandomBytes["},
      {"vael_prng_getdata", 2, COSE_ENC_ERR_RANDOM, "]: vael_prng_getdata fail, ret - 0x1f"},
      {"vael_rsa_encrypt", 1, COSE_ENC_ERR_RSA, nullptr},
      {"vael_SW_Cipher_Init", 1, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_Cipher_Init - fail, ret - 0xffffffff"},
      {"vael_SW_Cipher_SetParam", 1, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_Cipher_SetParam - Mode fail, ret - 0x"},
      {"vael_SW_Cipher_SetParam", 2, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_Cipher_SetParam - Key fail, ret - 0x"},
      {"vael_SW_Cipher_SetParam", 3, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_Cipher_SetParam - Direction fail"},
      {"vael_SW_Cipher_SetParam", 4, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_Cipher_SetParam - IV fail, ret - 0x"},
      {"vael_SW_Cipher_SetParam", 5, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_Cipher_SetParam - AAD fail, ret - 0x"},
      {"vael_SW_AE_UpdateAAD", 1, COSE_ENC_ERR_CIPHER, "]: vael_SW_AE_UpdateAAD - fail, ret - 0x"},
      {"vael_SW_AE_UpdateData", 1, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_AE_UpdateData - fail, ret - 0x"},
      {"vael_SW_AE_FinalData", 1, COSE_ENC_ERR_CIPHER, "]: vael_SW_AE_FinalData - fail, ret - 0x"},
      {"vael_SW_Cipher_GetParam", 1, COSE_ENC_ERR_CIPHER,
       "]: vael_SW_Cipher_GetParam - Tag fail, ret - 0x"},
      {"vael_SW_Cipher_DeInit", 1, COSE_ENC_ERR_CIPHER, "]: vael_SW_Cipher_DeInit fail, ret - 0x"},
  };
  // The recipient key lives through all cases and their resets, so its heap use is the baseline
  // that every failure path must return to.
  const size_t keyHeap = host::heap().current();
  for (const Case &c : cases) {
    host::reset_all();
    UsefulBuf size = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
    const Bytes pt(31, 2);
    ASSERT_EQ(UCOSEEncrypt(0, A256GCM, RSA_OAEP_256, pt.data(), pt.size(), key.key, kKid.data(),
                           kKid.size(), &size),
              COSE_ENC_OK);
    Bytes area(size.len);
    UsefulBuf full = {area.data(), area.size()};
    // The fault is armed between the two passes, so the number counts calls of the full pass
    // alone. Armed earlier, the first random draw to fail would be the one in the size pass.
    host::faults().fail(c.point, c.nth);
    EXPECT_EQ(UCOSEEncrypt(0, A256GCM, RSA_OAEP_256, pt.data(), pt.size(), key.key, kKid.data(),
                           kKid.size(), &full),
              c.result)
        << c.point << " #" << c.nth;
    if (c.log) {
      EXPECT_TRUE(host::logs().contains(c.log)) << c.point << " #" << c.nth;
    }
    for (const std::string &l : host::logs().lines()) {
      if (l.find("vael_SW_") != std::string::npos) {
        // rfind from position 0 is a starts-with test: cipher errors must be logged under this one
        // function's name.
        EXPECT_EQ(l.rfind("SymmetricEncryptPort[", 0), 0u) << l;
      }
    }
    // This holds for a failing vael_SW_Cipher_DeInit too: the context must be gone even when its
    // release reports an error.
    EXPECT_EQ(host::aead_live_contexts(), 0u) << c.point;
    EXPECT_EQ(host::heap().current(), keyHeap) << c.point << ": only the recipient key stays";
    EXPECT_EQ(host::faults().calls("vael_malloc"), 0u) << "the ciphertext is made in the output";
  }
}

// The layout names the size pass's length and the ciphertext's offset
// without any random, RSA or cipher work, for heads of every width.
TEST_F(CoseEncrypt, LayoutMatchesTheSizePass) {
  TaKey key(2048);
  // The sizes sit on both sides of each change in head width once the 16-byte tag is added: 7
  // gives 23 and 8 gives 24, 239 gives 255 and 240 gives 256, 65519 gives 65535 and 65520 gives
  // 65536.
  for (size_t n : {size_t{0}, size_t{7}, size_t{8}, size_t{239}, size_t{240}, size_t{65519},
                   size_t{65520}, size_t{70000}}) {
    host::faults().reset();
    size_t length = 0, offset = 0;
    ASSERT_EQ(
        UCOSEEncrypt_Layout(A256GCM, RSA_OAEP_256, n, kKid.data(), kKid.size(), &length, &offset),
        COSE_ENC_OK);
    EXPECT_EQ(host::faults().calls("vael_prng_getdata"), 0u);
    EXPECT_EQ(host::faults().calls("vael_rsa_encrypt"), 0u);
    EXPECT_EQ(host::faults().calls("vael_SW_Cipher_Init"), 0u);
    size_t measured = 0;
    Bytes msg;
    ASSERT_EQ(Encrypt(key.key, Bytes(n, 5), 0, &measured, &msg), COSE_ENC_OK) << n;
    EXPECT_EQ(length, measured) << n;
    // D8 60 84 43 A1 01 03 A1 05 4C <12-byte IV>, then the ciphertext's head.
    const size_t ctLen = n + 16, head = ctLen < 24 ? 1 : ctLen < 256 ? 2 : ctLen < 65536 ? 3 : 5;
    // For n = 240 the ciphertext is 256 bytes long and its head takes 3, so it starts at offset
    // 25.
    EXPECT_EQ(offset, 22 + head) << n;
    EXPECT_EQ(Dissect(msg).ciphertext, Bytes(msg.begin() + static_cast<long>(offset),
                                             msg.begin() + static_cast<long>(offset + ctLen)));
  }
  // The bad algorithm is reported even though both output pointers are null.
  EXPECT_EQ(UCOSEEncrypt_Layout(A256GCM, -25, 10, kKid.data(), kKid.size(), nullptr, nullptr),
            COSE_ENC_ERR_RECIPIENT_ALG);
  size_t length = 0, offset = 0;
  EXPECT_EQ(UCOSEEncrypt_Layout(1, RSA_OAEP_256, 10, kKid.data(), kKid.size(), &length, &offset),
            COSE_ENC_ERR_CONTENT_ALG);
}

// A plaintext built where the ciphertext goes is encrypted in place; one
// that stands elsewhere in the output area is moved there first. Either way
// the recipient opens the same plaintext.
TEST_F(CoseEncrypt, PlaintextInsideTheOutputArea) {
  TaKey key(2048);
  Bytes pt(1000);
  for (size_t i = 0; i < pt.size(); i++) pt[i] = static_cast<uint8_t>(i * 13 + 1);
  size_t length = 0, offset = 0;
  ASSERT_EQ(UCOSEEncrypt_Layout(A256GCM, RSA_OAEP_256, pt.size(), kKid.data(), kKid.size(), &length,
                                &offset),
            COSE_ENC_OK);
  // The four places are the exact spot, the start of the area where the message head will be
  // written, one byte past the spot, and the very end where the recipient goes. Except at the
  // exact spot, the plaintext must be moved before anything is written over it, and with a move
  // that copes with overlap, since source and target share most of their bytes.
  for (size_t at : {offset, size_t{0}, offset + 1, length - pt.size()}) {
    Bytes area(length, 0xEE);
    std::copy(pt.begin(), pt.end(), area.begin() + static_cast<long>(at));
    UsefulBuf full = {area.data(), area.size()};
    ASSERT_EQ(UCOSEEncrypt(0, A256GCM, RSA_OAEP_256, area.data() + at, pt.size(), key.key,
                           kKid.data(), kKid.size(), &full),
              COSE_ENC_OK)
        << at;
    // The 2048-bit key makes the measured length exact, so the whole area can be parsed as the
    // message.
    ASSERT_EQ(full.len, length) << at;
    const Message m = Dissect(area);
    auto opened = GcmOpen(OaepDecrypt(RsaKey(2048), m.encryptedCek), m.iv, kAad, m.ciphertext);
    ASSERT_TRUE(opened.has_value()) << at;
    EXPECT_EQ(*opened, pt) << at;
  }
}

}  // namespace
