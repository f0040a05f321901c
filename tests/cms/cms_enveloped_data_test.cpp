/*
 * Tests the CMS EnvelopedData builder by making envelopes for RSA recipients, opening them with
 * OpenSSL and comparing their bytes with structures assembled by hand. The builder is called
 * twice: without an output area it just measures, and with one it does the cryptography and
 * writes. Make wraps that pair, and the fixture supplies a key, a matching certificate and its
 * issuer. Other tests call the builder or its layout function directly to count platform calls, to
 * make chosen ones fail, or to place the content inside the output. Call counts and armed failures
 * are shared state, so tests reset them before each measurement.
 */
#include "cms/cms_enveloped_data.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cms_test_util.h"
#include "lt_cms_config.h"
#include "platform/host/control/control.h"

using namespace lt_test;

namespace {

// The first byte is below 80, so the serial becomes an INTEGER without a leading zero: 02 05 01 23
// 45 67 89.
const Bytes kSerial = Hex("01 23 45 67 89");

// Results of the measuring call (first, measured) and of the writing call (second, written, der).
// If measuring fails with anything but NO_ROOM, the second group keeps its initial values, so a
// test of such a failure looks at first.
struct Envelope {
  uint32_t first = 0, second = 0;
  uint64_t measured = 0, written = 0;
  Bytes der;
};

// The two calls of the token assembly: measure, then write into exactly that much.
Envelope Make(uint32_t flags, const Bytes &content, const VAELRSAKey *key, const Bytes &issuer,
              const Bytes &serial) {
  Envelope e;
  e.first = CMSEnvelopedData(flags, content.data(), content.size(), key, issuer.data(),
                             issuer.size(), serial.data(), serial.size(), nullptr, 0, &e.measured);
  // NO_ROOM is the normal answer to a call without an area. Any other error leaves no usable
  // length, so there is no second call.
  if (e.first != CMS_OK && e.first != CMS_ERR_NO_ROOM) return e;
  // The area is exactly the measured size, so a real pass that needed one byte more than it
  // announced would fail.
  e.der.assign(e.measured, 0xEE);
  e.second =
      CMSEnvelopedData(flags, content.data(), content.size(), key, issuer.data(), issuer.size(),
                       serial.data(), serial.size(), e.der.data(), e.der.size(), &e.written);
  return e;
}

// One RSA key, its certificate and the issuer bytes for each test. pkey_ is a plain pointer that
// the fixture does not free, whereas key_ and cert_ are owned.
class CMSEnvelopedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    pkey_ = RsaKey();
    ASSERT_NE(pkey_, nullptr);
    key_ = std::make_unique<RecipientKey>(pkey_);
    cert_ = MakeCert(pkey_, kSerial, "Lumio Test CA", &issuer_);
    // Taken last, so that whatever the key and the certificate cost is not counted as a leak.
    heap_before_ = host::heap().current();
  }
  void TearDown() override { EXPECT_EQ(host::heap().current(), heap_before_) << "leak"; }

  EVP_PKEY *pkey_ = nullptr;
  std::unique_ptr<RecipientKey> key_;
  X509Ptr cert_;
  Bytes issuer_;
  size_t heap_before_ = 0;
};

TEST_F(CMSEnvelopedDataTest, OpenSSLOpensEveryContentSize) {
  // The sizes lie on both sides of the 16-byte block limits, with an empty content and a long one.
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 300}) {
    Bytes content(n);
    for (size_t i = 0; i < n; i++) content[i] = static_cast<uint8_t>(i * 7 + 1);
    Envelope e = Make(CMS_FLAG_ENVELOPE, content, &key_->rec, issuer_, kSerial);
    ASSERT_EQ(e.first, CMS_ERR_NO_ROOM) << n;
    ASSERT_EQ(e.second, CMS_OK) << n;
    EXPECT_EQ(e.written, e.measured) << "both calls give the same length";
    std::optional<Bytes> opened = OpenEnvelope(e.der, pkey_, cert_.get());
    ASSERT_TRUE(opened.has_value()) << n;
    EXPECT_EQ(*opened, content) << n;
    // The ciphertext is the last element: [0] IMPLICIT, whole blocks, 1..16 bytes of padding.
    size_t ct = n + 16 - n % 16;
    Bytes tail = Cat({Hex("80"), Length(ct)});
    size_t at = e.der.size() - ct - tail.size();
    EXPECT_EQ(Bytes(e.der.begin() + static_cast<long>(at),
                    e.der.begin() + static_cast<long>(at + tail.size())),
              tail)
        << n;
  }
}

TEST_F(CMSEnvelopedDataTest, TwoCallsUseFreshKeys) {
  Bytes content(40, 0x5A);
  // The same input twice must give the same size but different bytes, since the session key and
  // the IV are drawn anew for each envelope.
  Envelope a = Make(CMS_FLAG_ENVELOPE, content, &key_->rec, issuer_, kSerial);
  Envelope b = Make(CMS_FLAG_ENVELOPE, content, &key_->rec, issuer_, kSerial);
  ASSERT_EQ(a.second, CMS_OK);
  ASSERT_EQ(b.second, CMS_OK);
  EXPECT_EQ(a.der.size(), b.der.size());
  EXPECT_NE(a.der, b.der);
  // A 2048-bit key transports the CEK in 256 bytes.
  const Bytes eskHead = Hex("04 82 01 00");
  // 256 is 01 00 in hex, hence the OCTET STRING header 04 82 01 00.
  EXPECT_NE(std::search(a.der.begin(), a.der.end(), eskHead.begin(), eskHead.end()), a.der.end());
}

// Test mode is deterministic: the whole structure, hand-assembled from its ASN.1.
TEST_F(CMSEnvelopedDataTest, TestModeIsByteExact) {
  const Bytes content = Hex("83 41 A1 40 A0 58 40");
  const Bytes serial = Hex("80 01");
  // In test mode the 32-byte key and the 16-byte IV are filled with one configured byte, so the
  // ciphertext can be computed here independently. The 7 content bytes are padded to a single
  // block.
  Bytes fill32(32, LT_CFG_CMS_TEST_KEY_BYTE[0]), fill16(16, LT_CFG_CMS_TEST_KEY_BYTE[0]);
  Bytes ct = AesCbc(fill32, fill16, content);
  ASSERT_EQ(ct.size(), 16u);
  const Bytes oidEnveloped = Hex("06 09 2A 86 48 86 F7 0D 01 07 03");
  const Bytes oidData = Hex("06 09 2A 86 48 86 F7 0D 01 07 01");
  const Bytes oaep = Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 07 30 00");
  // The algorithm identifier carries the IV as its parameter: 11 bytes of object identifier and 18
  // of OCTET STRING make 29, or 1D in hex.
  const Bytes aes = Cat({Hex("30 1D 06 09 60 86 48 01 65 03 04 01 2A 04 10"), fill16});
  // In test mode this 19-byte text (13 in hex) takes the place of the RSA-encrypted session key.
  const Bytes esk = Cat({Hex("04 13"), Bytes{'E', 'n', 'c', 'r', 'y', 'p', 't', 'e', 'd', 'S', 'e',
                                             's', 's', 'i', 'o', 'n', 'K', 'e', 'y'}});
  // The serial 80 01 has its top bit set, so the INTEGER gains a zero byte and is 3 bytes long.
  Bytes ias = Tlv(0x30, Cat({issuer_, Hex("02 03 00 80 01")}));
  Bytes ri = Tlv(0x31, Tlv(0x30, Cat({Hex("02 01 00"), ias, oaep, esk})));
  // The ciphertext is tagged [0] in primitive form, 80, while the content of the outer structure
  // below sits in a constructed [0], A0.
  Bytes eci = Tlv(0x30, Cat({oidData, aes, Tlv(0x80, ct)}));
  Bytes want =
      Tlv(0x30, Cat({oidEnveloped, Tlv(0xA0, Tlv(0x30, Cat({Hex("02 01 00"), ri, eci})))}));

  Envelope e = Make(CMS_FLAG_ENVELOPE | CMS_FLAG_TEST_MODE, content, &key_->rec, issuer_, serial);
  ASSERT_EQ(e.second, CMS_OK);
  EXPECT_EQ(ToSpacedHex(e.der), ToSpacedHex(want));
  // The counts cover both calls made by Make, so neither the measuring nor the writing pass may
  // touch RSA or the random source.
  EXPECT_EQ(host::faults().calls("vael_rsa_encrypt"), 0u) << "no RSA in test mode";
  EXPECT_EQ(host::faults().calls("vael_prng_getdata"), 0u) << "no random key in test mode";
  // No key needed in test mode: a null key is fine.
  Envelope n = Make(CMS_FLAG_ENVELOPE | CMS_FLAG_TEST_MODE, content, nullptr, issuer_, serial);
  EXPECT_EQ(n.der, want);
}

TEST_F(CMSEnvelopedDataTest, RecipientIdentifier) {
  // Serials are raw unsigned bytes and have to come out as positive INTEGERs: 80 00 00 01 and FF
  // gain a zero byte, and 00 00 7F loses its two.
  struct Case {
    const char *serial;
    const char *integer;
  } cases[] = {
      {"80 00 00 01", "02 05 00 80 00 00 01"},
      {"FF", "02 02 00 FF"},
      {"01 02", "02 02 01 02"},
      {"00 00 7F", "02 01 7F"},
  };
  for (const Case &c : cases) {
    Bytes serial = Hex(c.serial), issuer;
    // The certificate gets the same serial and issuer as the envelope, because OpenSSL finds the
    // recipient by that pair.
    X509Ptr cert = MakeCert(pkey_, serial, "Issuer of " + std::string(c.serial), &issuer);
    Envelope e = Make(CMS_FLAG_ENVELOPE, Hex("01 02 03"), &key_->rec, issuer, serial);
    ASSERT_EQ(e.second, CMS_OK);
    Bytes ias = Tlv(0x30, Cat({issuer, Hex(c.integer)}));
    EXPECT_NE(std::search(e.der.begin(), e.der.end(), ias.begin(), ias.end()), e.der.end())
        << c.serial;
    std::optional<Bytes> opened = OpenEnvelope(e.der, pkey_, cert.get());
    ASSERT_TRUE(opened.has_value()) << c.serial;
    EXPECT_EQ(*opened, Hex("01 02 03"));
  }
}

TEST_F(CMSEnvelopedDataTest, EmptyIssuerBecomesCnNone) {
  Bytes issuer;
  // The issuer of a certificate named NONE is the expected value: with an empty issuer the builder
  // writes a name with the single attribute CN=NONE, so this certificate opens the envelope.
  X509Ptr cert = MakeCert(pkey_, kSerial, "NONE", &issuer);
  ASSERT_EQ(ToSpacedHex(issuer), "30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 4E 4F 4E 45");
  Envelope e = Make(CMS_FLAG_ENVELOPE, Hex("AA"), &key_->rec, Bytes{}, kSerial);
  ASSERT_EQ(e.second, CMS_OK);
  Bytes ias = Tlv(0x30, Cat({issuer, Hex("02 05 01 23 45 67 89")}));
  EXPECT_NE(std::search(e.der.begin(), e.der.end(), ias.begin(), ias.end()), e.der.end());
  std::optional<Bytes> opened = OpenEnvelope(e.der, pkey_, cert.get());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, Hex("AA"));
}

TEST_F(CMSEnvelopedDataTest, BadArguments) {
  // A start value that no envelope here would have shows that refused calls do not store a length.
  uint64_t len = 99;
  EXPECT_EQ(CMSEnvelopedData(0, nullptr, 0, &key_->rec, issuer_.data(), issuer_.size(),
                             kSerial.data(), kSerial.size(), nullptr, 0, &len),
            CMS_ERR_GENERAL);
  EXPECT_EQ(CMSEnvelopedData(CMS_FLAG_TEST_MODE, nullptr, 0, &key_->rec, issuer_.data(),
                             issuer_.size(), kSerial.data(), kSerial.size(), nullptr, 0, &len),
            CMS_ERR_GENERAL)
      << "bit 0 is required";
  EXPECT_EQ(len, 99u) << "length untouched";
  EXPECT_EQ(host::faults().calls("vael_cipher_init"), 0u) << "nothing done";

  // A modulus too short for the session key (k - 11 < 32).
  RecipientKey small = *key_;
  small.rec.numbers[VAEL_RSA_SLOT_EXPONENT] = &small.e;
  small.rec.numbers[VAEL_RSA_SLOT_MODULUS] = &small.n;
  // 256 bits are 32 bytes; less 11 that leaves 21, the 0x15 in the log line, which is below the 32
  // bytes (0x20) of the session key.
  small.rec.bits = 256;
  Envelope e = Make(CMS_FLAG_ENVELOPE, Hex("01"), &small.rec, issuer_, kSerial);
  // The size is already checked while measuring, so the error comes from the first call and Make
  // stops there.
  EXPECT_EQ(e.first, CMS_ERR_GENERAL);
  EXPECT_TRUE(host::logs().contains("RSAEncrypt["));
  EXPECT_TRUE(host::logs().contains("SessionKey.size 0x20 > max_block_size 0x15"));
  // No key at all (a certificate whose key is not RSA leaves none).
  e = Make(CMS_FLAG_ENVELOPE, Hex("01"), nullptr, issuer_, kSerial);
  EXPECT_EQ(e.first, CMS_ERR_GENERAL);

  // Content lengths beyond the platform's 32 bits, up to where the padded size
  // would wrap around: refused before a byte of the content is read.
  const uint8_t one = 0x01;
  // UINT32_MAX is padded to 2^32, one more than 32 bits hold. UINT64_MAX - 16 can still be padded
  // without wrapping, while the last two would wrap to 0 and look tiny. The pointer refers to a
  // single byte, so any attempt to read the stated length would run past it.
  for (uint64_t huge : {uint64_t{UINT32_MAX}, UINT64_MAX - 16, UINT64_MAX - 1, UINT64_MAX}) {
    host::logs().clear();
    len = 99;
    EXPECT_EQ(CMSEnvelopedData(CMS_FLAG_ENVELOPE, &one, huge, &key_->rec, issuer_.data(),
                               issuer_.size(), kSerial.data(), kSerial.size(), nullptr, 0, &len),
              CMS_ERR_NO_MEMORY)
        << huge;
    EXPECT_TRUE(host::logs().contains("ASN1Heap_malloc me->CipherText.size")) << huge;
    EXPECT_EQ(len, 99u);
  }
}

// Every platform step failing in turn: its status, its log line, nothing leaked.
TEST_F(CMSEnvelopedDataTest, PlatformFailures) {
  // Makes the nth call of one platform function fail, and names the status and the log line that
  // must come of it. For vael_cipher_set_param, nth follows the order of the calls: mode, key, IV,
  // padding. The two random draws differ in their log text: 0x1f is 31, one short of the 32-byte
  // key, and 0xf is 15, one short of the 16-byte IV.
  struct Case {
    const char *point;
    uint32_t nth;
    uint32_t status;
    const char *func;  // the name the message carries
    const char *text;
  } cases[] = {
      {"vael_cipher_init", 1, CMS_ERR_CIPHER_INIT, "AES256CBCEncrypt",
       "vael_cipher_init fail, ret - 0xffffffff"},
      {"vael_cipher_set_param", 1, CMS_ERR_CIPHER_PARAM, "AES256CBCEncrypt",
       "vael_cipher_set_param fail"},  // mode
      {"vael_cipher_set_param", 2, CMS_ERR_CIPHER_PARAM, "AES256CBCEncrypt",
       "vael_cipher_set_param fail"},  // key
      {"vael_cipher_set_param", 3, CMS_ERR_CIPHER_PARAM, "AES256CBCEncrypt",
       "vael_cipher_set_param fail"},  // IV
      {"vael_cipher_set_param", 4, CMS_ERR_CIPHER_PARAM, "AES256CBCEncrypt",
       "AES256CBCEncrypt - Error, Dealloc"},  // padding
      {"vael_cipher_encrypt", 1, CMS_ERR_CIPHER_ENCRYPT, "AES256CBCEncrypt",
       "vael_cipher_encrypt fail"},
      {"vael_rsa_encrypt", 1, CMS_ERR_RSA, "RSAEncrypt", "RSAEncrypt fail, ret - 0xffffffff"},
      {"vael_prng_getdata", 1, CMS_ERR_RANDOM, "FillwithRandomBytes",
       "vael_prng_getdata fail, ret - 0x1f"},
      {"vael_prng_getdata", 2, CMS_ERR_RANDOM, "FillwithRandomBytes",
       "vael_prng_getdata fail, ret - 0xf"},
  };
  // The real pass does the work (the size pass only measures, see below).
  Bytes area(2000);
  for (const Case &c : cases) {
    host::faults().reset();
    host::logs().clear();
    host::faults().fail(c.point, c.nth);
    uint64_t len = 7;
    uint32_t r = CMSEnvelopedData(CMS_FLAG_ENVELOPE, kSerial.data(), kSerial.size(), &key_->rec,
                                  issuer_.data(), issuer_.size(), kSerial.data(), kSerial.size(),
                                  area.data(), area.size(), &len);
    EXPECT_EQ(r, c.status) << c.point << " #" << c.nth;
    EXPECT_EQ(len, 7u) << "no length when the structure failed";
    bool found = false;
    // The function name must open the line and the text may stand anywhere in it, so a message
    // logged under another function's name does not count.
    for (const std::string &line : host::logs().lines())
      found |=
          line.rfind(std::string(c.func) + "[", 0) == 0 && line.find(c.text) != std::string::npos;
    EXPECT_TRUE(found) << c.point << " #" << c.nth << ": " << c.text;
    // The two counts are compared with each other instead of with 1, which also covers a failure
    // that comes before any context exists.
    EXPECT_EQ(host::faults().calls("vael_cipher_free_ctx"),
              host::faults().calls("vael_cipher_init"))
        << "context released on every path";
  }
  // A failing release of the cipher context changes nothing for the envelope.
  host::faults().reset();
  host::faults().fail("vael_cipher_free_ctx");
  Envelope e = Make(CMS_FLAG_ENVELOPE, Hex("10 20"), &key_->rec, issuer_, kSerial);
  EXPECT_EQ(e.second, CMS_OK);
}

// The size pass (no area) measures without a key, a cipher, RSA or random
// bytes, and allocates nothing for the content; its length is the one the
// real pass writes, for every content length around the block boundaries, in
// both modes. Its only failures are those that need no crypto.
TEST_F(CMSEnvelopedDataTest, SizePassMeasuresWithoutCrypto) {
  // Both modes must measure exactly. The lengths cover the block limits, the step from short to
  // long DER lengths around 128, and 70000, which needs three length bytes.
  for (uint32_t flags : {CMS_FLAG_ENVELOPE, CMS_FLAG_ENVELOPE | CMS_FLAG_TEST_MODE}) {
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 127u, 128u, 129u, 1000u, 70000u}) {
      const Bytes content(n, 0x42);
      // Clearing the counts and the peak for each length makes the checks below speak for this
      // length alone.
      host::faults().reset();
      host::heap().reset_peak();
      const size_t before = host::heap().current();
      uint64_t measured = 0;
      EXPECT_EQ(
          CMSEnvelopedData(flags, content.data(), content.size(), &key_->rec, issuer_.data(),
                           issuer_.size(), kSerial.data(), kSerial.size(), nullptr, 0, &measured),
          CMS_ERR_NO_ROOM);
      for (const char *op : {"vael_cipher_init", "vael_cipher_set_param", "vael_cipher_encrypt",
                             "vael_rsa_encrypt", "vael_prng_getdata"})
        EXPECT_EQ(host::faults().calls(op), 0u) << op << " in the size pass, " << n << " bytes";
      // The limit leaves room for the structure itself; a buffer for the 70000-byte content would
      // go far beyond it.
      EXPECT_LT(host::heap().peak() - before, 2048u) << "nothing allocated for the content";
      EXPECT_EQ(host::heap().current(), before);

      Bytes der(measured);
      uint64_t written = 0;
      EXPECT_EQ(CMSEnvelopedData(flags, content.data(), content.size(), &key_->rec, issuer_.data(),
                                 issuer_.size(), kSerial.data(), kSerial.size(), der.data(),
                                 der.size(), &written),
                CMS_OK);
      EXPECT_EQ(written, measured) << n << " bytes, flags " << flags;
      // Both passes have run by now, so a count of 1 means that the real pass encrypts once and
      // the size pass not at all.
      EXPECT_EQ(host::faults().calls("vael_cipher_encrypt"), 1u);
    }
  }
  // A platform failure waits for the real pass, with its own result.
  host::faults().reset();
  // The failure is armed for the first RSA call. The measuring pass makes none, so it stays armed
  // and strikes in the real pass.
  host::faults().fail("vael_rsa_encrypt");
  uint64_t len = 0;
  EXPECT_EQ(CMSEnvelopedData(CMS_FLAG_ENVELOPE, kSerial.data(), kSerial.size(), &key_->rec,
                             issuer_.data(), issuer_.size(), kSerial.data(), kSerial.size(),
                             nullptr, 0, &len),
            CMS_ERR_NO_ROOM);
  Bytes der(len);
  EXPECT_EQ(CMSEnvelopedData(CMS_FLAG_ENVELOPE, kSerial.data(), kSerial.size(), &key_->rec,
                             issuer_.data(), issuer_.size(), kSerial.data(), kSerial.size(),
                             der.data(), der.size(), &len),
            CMS_ERR_RSA);
}

// The size pass and the real pass agree for every recipient key size, and the
// encrypted key is the modulus length (RSA-OAEP, RFC 8017 section 7.1.1).
TEST_F(CMSEnvelopedDataTest, SizePassAgreesForEveryKeySize) {
  PkeyPtr k3072 = NewRsaKey(3072);
  // The encrypted key is as long as the modulus: 1024 bits are 128 bytes (81 80), 2048 are 256 (82
  // 01 00), 3072 are 384 (82 01 80) and 4096 are 512 (82 02 00). Its header therefore grows by a
  // byte between the first two rows, which the size pass must take into account.
  const struct {
    int bits;
    EVP_PKEY *key;
    const char *eskHead;
  } rows[] = {{1024, RsaKey(1024), "04 81 80"},
              {2048, RsaKey(2048), "04 82 01 00"},
              {3072, k3072.get(), "04 82 01 80"},
              {4096, RsaKey(4096), "04 82 02 00"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.bits);
    ASSERT_NE(row.key, nullptr);
    RecipientKey key(row.key);
    Bytes issuer;
    // Each key needs its own certificate, as the fixture's belongs to another key and would not
    // open the envelope.
    X509Ptr cert = MakeCert(row.key, kSerial, "Size pass", &issuer);
    const Bytes content(487, 0x33);
    Envelope e = Make(CMS_FLAG_ENVELOPE, content, &key.rec, issuer, kSerial);
    ASSERT_EQ(e.first, CMS_ERR_NO_ROOM);
    ASSERT_EQ(e.second, CMS_OK);
    EXPECT_EQ(e.written, e.measured);
    const Bytes head = Hex(row.eskHead);
    EXPECT_NE(std::search(e.der.begin(), e.der.end(), head.begin(), head.end()), e.der.end());
    std::optional<Bytes> opened = OpenEnvelope(e.der, row.key, cert.get());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, content);
  }
}

// Every allocation of both calls failing in turn.
TEST_F(CMSEnvelopedDataTest, AllocationFailureAtEveryStep) {
  Bytes content(20, 0x61);
  bool reached_success = false;
  // Moves the failure one allocation further each round until a build gets through. 200 only keeps
  // the loop finite, and the check at the end shows that success was reached before it.
  for (uint32_t n = 1; n < 200 && !reached_success; n++) {
    for (uint32_t flags : {CMS_FLAG_ENVELOPE, CMS_FLAG_ENVELOPE | CMS_FLAG_TEST_MODE}) {
      host::faults().reset();
      host::faults().fail_alloc_after(n);
      uint64_t len = 0;
      Bytes area(2000);
      uint32_t r = CMSEnvelopedData(flags, content.data(), content.size(), &key_->rec,
                                    issuer_.data(), issuer_.size(), kSerial.data(), kSerial.size(),
                                    area.data(), area.size(), &len);
      // Writer, nodes, keys, buffers and the integers' content alike: 3.
      if (r == CMS_OK) {
        // Success in test mode does not end the loop, because the ordinary mode has to be taken
        // through its own last allocation too.
        reached_success |= flags == CMS_FLAG_ENVELOPE;
      } else {
        EXPECT_EQ(r, CMS_ERR_NO_MEMORY) << n;
      }
      // Checked in every round, so a leak is reported with the allocation that caused it and not
      // just at the end of the test.
      EXPECT_EQ(host::heap().current(), heap_before_) << n;
    }
  }
  EXPECT_TRUE(reached_success);
}

// The layout comes from the lengths alone (no key, RSA, cipher or random
// work) and is what both calls report; the encrypted content starts at the
// offset it names.
TEST_F(CMSEnvelopedDataTest, LayoutFromTheLengthsAlone) {
  for (uint32_t flags : {CMS_FLAG_ENVELOPE, CMS_FLAG_ENVELOPE | CMS_FLAG_TEST_MODE}) {
    for (size_t n : {0, 1, 15, 16, 17, 200, 70000}) {
      host::faults().reset();
      uint64_t length = 0, at = 0;
      // No content is passed, just its length, so a caller can learn the offset before the content
      // exists.
      ASSERT_EQ(CMSEnvelopedData_Layout(flags, n, &key_->rec, issuer_.data(), issuer_.size(),
                                        kSerial.data(), kSerial.size(), &length, &at),
                CMS_OK);
      EXPECT_EQ(host::faults().calls("vael_prng_getdata"), 0u);
      EXPECT_EQ(host::faults().calls("vael_rsa_encrypt"), 0u);
      EXPECT_EQ(host::faults().calls("vael_cipher_init"), 0u);
      Envelope e = Make(flags, Bytes(n, 0x33), &key_->rec, issuer_, kSerial);
      ASSERT_EQ(e.second, CMS_OK) << n;
      EXPECT_EQ(length, e.measured) << n;
      // With 17 content bytes the ciphertext is 32 bytes, so it must start 32 before the end.
      EXPECT_EQ(at, length - (n + 16 - n % 16)) << "the ciphertext is the last element";
    }
  }
  uint64_t length = 0, at = 0;
  // The layout function needs the envelope flag just as the builder does.
  EXPECT_EQ(CMSEnvelopedData_Layout(0, 10, &key_->rec, issuer_.data(), issuer_.size(),
                                    kSerial.data(), kSerial.size(), &length, &at),
            CMS_ERR_GENERAL);
  // A modulus too short for the key: the same result as the size pass, with its log line.
  RecipientKey tiny = *key_;
  tiny.rec.numbers[VAEL_RSA_SLOT_EXPONENT] = &tiny.e;
  tiny.rec.numbers[VAEL_RSA_SLOT_MODULUS] = &tiny.n;
  tiny.rec.bits = 256;
  host::logs().clear();
  EXPECT_EQ(CMSEnvelopedData_Layout(CMS_FLAG_ENVELOPE, 10, &tiny.rec, issuer_.data(),
                                    issuer_.size(), kSerial.data(), kSerial.size(), &length, &at),
            CMS_ERR_GENERAL);
  EXPECT_TRUE(host::logs().contains("SessionKey.size 0x20 > max_block_size 0x15"));
  // Working out the layout allocates memory too, so callers must expect this error from it as
  // well.
  host::faults().fail_alloc_after(1);
  EXPECT_EQ(CMSEnvelopedData_Layout(CMS_FLAG_ENVELOPE, 10, &key_->rec, issuer_.data(),
                                    issuer_.size(), kSerial.data(), kSerial.size(), &length, &at),
            CMS_ERR_NO_MEMORY);
}

// Content that lies in the output area is encrypted where it stands: at the
// layout's offset no copy is made, anywhere else it is moved into place;
// OpenSSL opens each, and no ciphertext buffer is allocated.
TEST_F(CMSEnvelopedDataTest, ContentInsideTheOutputArea) {
  Bytes content(100);
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<uint8_t>(i * 5 + 2);
  uint64_t length = 0, at = 0;
  ASSERT_EQ(CMSEnvelopedData_Layout(CMS_FLAG_ENVELOPE, content.size(), &key_->rec, issuer_.data(),
                                    issuer_.size(), kSerial.data(), kSerial.size(), &length, &at),
            CMS_OK);
  host::faults().reset();
  // A build with the content outside the area gives the number of allocations to compare with; the
  // reset above keeps the layout call out of that count.
  Bytes apart(length);
  uint64_t written = 0;
  ASSERT_EQ(CMSEnvelopedData(CMS_FLAG_ENVELOPE, content.data(), content.size(), &key_->rec,
                             issuer_.data(), issuer_.size(), kSerial.data(), kSerial.size(),
                             apart.data(), apart.size(), &written),
            CMS_OK);
  const uint64_t allocationsApart = host::faults().calls("vael_malloc");
  // The places are the final offset, the start of the area where the headers will go, and two that
  // overlap the final place by 99 and 60 bytes. All of them leave room for the 112 bytes of padded
  // content.
  for (uint64_t place : {at, uint64_t{0}, at - 1, at - 40}) {
    // The area is filled afresh for each place, since the previous round has overwritten its
    // plaintext with the envelope.
    Bytes area(length, 0xEE);
    std::copy(content.begin(), content.end(), area.begin() + static_cast<long>(place));
    host::faults().reset();
    ASSERT_EQ(CMSEnvelopedData(CMS_FLAG_ENVELOPE, area.data() + place, content.size(), &key_->rec,
                               issuer_.data(), issuer_.size(), kSerial.data(), kSerial.size(),
                               area.data(), area.size(), &written),
              CMS_OK)
        << place;
    EXPECT_EQ(written, length);
    // Exactly one allocation fewer than the separate build: the ciphertext is made in the area
    // itself.
    EXPECT_EQ(host::faults().calls("vael_malloc"), allocationsApart - 1) << "no ciphertext buffer";
    std::optional<Bytes> opened = OpenEnvelope(area, pkey_, cert_.get());
    ASSERT_TRUE(opened.has_value()) << place;
    EXPECT_EQ(*opened, content) << place;
  }
  // Content whose padding would run past the area is refused.
  Bytes area(length);
  // The 100 content bytes end exactly at the end of the area, but the ciphertext takes 112, so 12
  // bytes of padding have no room there.
  EXPECT_EQ(CMSEnvelopedData(CMS_FLAG_ENVELOPE, area.data() + length - content.size(),
                             content.size(), &key_->rec, issuer_.data(), issuer_.size(),
                             kSerial.data(), kSerial.size(), area.data(), area.size(), &written),
            CMS_ERR_GENERAL);
}

}  // namespace
