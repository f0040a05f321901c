// The recipient set-up of Start: bundle -> first certificate -> names, serial,
// key identifier and RSA key, with the token's result codes and messages.
#include "token/recipient.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "context/result.h"
#include "platform/hash.h"
#include "platform/host/control/control.h"
#include "tests/support/der.h"
#include "tests/x509/openssl_fixtures.h"
#include "x509/rsa_key.h"

using namespace lt_test;

namespace {

class Recipient : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    memset(&ctx_, 0, sizeof(ctx_));
    ctx_.issuer = UsefulBuf{ctx_.issuerArea, SVC_ISSUER_CAP};
    ctx_.subject = UsefulBuf{ctx_.subjectArea, SVC_SUBJECT_CAP};
    ctx_.serial = UsefulBuf{ctx_.serialArea, SVC_SERIAL_CAP};
    ctx_.skid = UsefulBuf{ctx_.skidArea, SVC_SKID_CAP};
  }
  void TearDown() override {
    vael_rsa_deinit(ctx_.recipientKey);
    EXPECT_EQ(host::heap().live_blocks(), 0u);
  }
  uint32_t Setup(const Bytes &bundle, bool wantSkid) {
    return SetupRecipient(&ctx_, bundle.data(), bundle.size(), wantSkid ? 1 : 0, &details_);
  }
  uint32_t Setup(const std::string &bundle, bool wantSkid) { return Setup(Text(bundle), wantSkid); }
  SvcCtx ctx_;
  uint32_t details_ = 0;  // GetCertDetails' own result, which Start logs
};

Bytes Der(const CertParts &p) {
  return Cert(p);
}
// Starts from the default parts, so a row's certificate differs from a good one only in what its
// edit changes.
Bytes Der(const std::function<void(CertParts &)> &edit) {
  CertParts p;
  edit(p);
  return Cert(p);
}

// The recipient first, two CA certificates after it: only the first counts,
// and the key it yields encrypts for OpenSSL's private key.
TEST_F(Recipient, FirstCertificateOfAPemChain) {
  const Bytes &leaf = lt_test::MadeRsaCert();
  const lt_test::CertParams ca = lt_test::RecipientCertParams("CA", {77});
  std::string bundle =
      Pem(leaf) + Pem(lt_test::MakeRecipientCert(lt_test::EcKey(), ca)) + Pem(Der(CertParts{}));
  ASSERT_EQ(Setup(bundle, true), LUMIO_OK);

  const unsigned char *p = leaf.data();
  X509 *ref = d2i_X509(nullptr, &p, static_cast<long>(leaf.size()));
  EXPECT_EQ(BytesOf(ctx_.subject), NameDer(X509_get_subject_name(ref)));
  EXPECT_EQ(BytesOf(ctx_.issuer), NameDer(X509_get_issuer_name(ref)));
  EXPECT_EQ(ToHex(BytesOf(ctx_.serial)), "1001");
  const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(ref);
  EXPECT_EQ(BytesOf(ctx_.skid), Bytes(skid->data, skid->data + skid->length));
  X509_free(ref);

  ASSERT_NE(ctx_.recipientKey, nullptr);
  EXPECT_EQ(ctx_.recipientKey->bits, 2048u);
  const uint8_t cek[32] = {1, 2, 3};
  uint8_t out[256];
  uint32_t outLen = sizeof(out);
  VaelRsaOaepInfo info{VAEL_HASH_SHA256, nullptr, 0};
  ASSERT_EQ(vael_rsa_encrypt(ctx_.recipientKey, VAEL_RSA_PAD_OAEP, &info, cek, 32, out, &outLen),
            0);
  EVP_PKEY_CTX *d = EVP_PKEY_CTX_new(lt_test::RsaKey(), nullptr);
  EVP_PKEY_decrypt_init(d);
  EVP_PKEY_CTX_set_rsa_padding(d, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(d, EVP_sha256());
  uint8_t plain[256];
  size_t plainLen = sizeof(plain);
  ASSERT_EQ(EVP_PKEY_decrypt(d, plain, &plainLen, out, outLen), 1);
  EVP_PKEY_CTX_free(d);
  EXPECT_EQ(Bytes(plain, plain + plainLen), Bytes(cek, cek + 32));

  EXPECT_EQ(host::heap().live_blocks(), 9u) << "only the key record and its numbers remain";
}

TEST_F(Recipient, DerBundle) {
  ASSERT_EQ(Setup(lt_test::MadeRsaCert(), false), LUMIO_OK);
  EXPECT_EQ(ctx_.skid.len, 0u) << "no key identifier when not asked for";
  EXPECT_NE(ctx_.recipientKey, nullptr);
}

// A Name of exactly `size` octets.
Bytes NameOfSize(size_t size) {
  // DER length fields take more octets once the content reaches 128, so the total can jump by more
  // than one as n grows. The size is therefore searched for, not computed, and some sizes may not
  // exist. A text of size octets or more can't fit, which bounds the loop.
  for (size_t n = 1; n < size; n++) {
    Bytes name = Name(std::string(n, 'x'));
    if (name.size() == size) return name;
  }
  // This failure does not stop the caller; its row goes on with an empty name.
  ADD_FAILURE() << "no Name of " << size << " octets";
  return {};
}

// The smallest RSA SubjectPublicKeyInfo longer than `size` octets.
Bytes SpkiLongerThan(size_t size) {
  // The loop needs no upper bound, since the encoding grows with the modulus and must pass size in
  // the end.
  for (size_t m = 1;; m++) {
    Bytes spki = RsaSpki(Magnitude(m));
    if (spki.size() > size) return spki;
  }
}

std::string Pems(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += Pem(Der(CertParts{}));
  return s;
}

TEST_F(Recipient, Outcomes) {
  auto noSkid = [](CertParts &p) { p.extensions = {}; };
  struct Case {
    const char *what;
    Bytes bundle;
    bool wantSkid;
    uint32_t result;
    const char *log;         // a message the outcome must leave (null: none required)
    bool certDetailsFailed;  // GetCertDetails itself failed (Start logs "GetCertDetails - Fail")
  } cases[] = {
      {"five certificates", Text(Pems(5)), true, LUMIO_ERR_CERT_MALFORMED, "GetCertDetails[", true},
      {"four certificates", Text(Pems(4)), true, LUMIO_OK, nullptr, false},
      {"only text", Text("no certificate in here\n"), true, LUMIO_ERR_CERT_MALFORMED,
       "XCertFormat_ParseChainBundle - Fail, nReturn = 14", true},
      {"empty bundle",
       {},
       true,
       LUMIO_ERR_CERT_MALFORMED,
       "XCertFormat_ParseChainBundle - Fail, nReturn = 14",
       true},
      {"a PUBLIC KEY block", Text(Pem(Hex("0500"), "PUBLIC KEY")), true, LUMIO_ERR_CERT_MALFORMED,
       "XCertFormat_ParseChainBundle - Fail, nReturn = 14", true},
      {"broken PEM group",
       Text("-----BEGIN CERTIFICATE-----\nMIIB\nIjAN==\n-----END CERTIFICATE-----\n"), true,
       LUMIO_ERR_CERT_MALFORMED, "nReturn = 14", true},
      {"subject of 193 octets", Der([](CertParts &p) { p.subject = NameOfSize(193); }), true,
       LUMIO_ERR_BUFFER_TOO_SMALL, "GetCertDetails[", true},
      {"subject of 192 octets", Der([](CertParts &p) { p.subject = NameOfSize(192); }), true,
       LUMIO_OK, nullptr, false},
      {"issuer of 193 octets", Der([](CertParts &p) { p.issuer = NameOfSize(193); }), true,
       LUMIO_ERR_BUFFER_TOO_SMALL, "Enough buffers are not passed to get cert info", true},
      {"serial of 65 octets", Der([](CertParts &p) { p.serial = UInt(Bytes(65, 0x11)); }), true,
       LUMIO_ERR_BUFFER_TOO_SMALL, "Enough buffers are not passed to get cert info", true},
      {"SubjectPublicKeyInfo over 560 octets",
       Der([](CertParts &p) { p.spki = SpkiLongerThan(560); }), true, LUMIO_ERR_BUFFER_TOO_SMALL,
       "Enough buffers are not passed to get cert info", true},
      {"COSE path without SKID", Der(noSkid), true, LUMIO_ERR_CERT_MALFORMED,
       "XCert_GetSubjectKeyID - Fail, nReturn = 4", true},
      {"CMS path without SKID", Der(noSkid), false, LUMIO_OK, nullptr, false},
      {"SKID of 32 octets", Der([](CertParts &p) {
         p.extensions = Ctx(3, Seq({Extension(kSkidOid, Octets(Bytes(32, 7)))}));
       }),
       true, LUMIO_ERR_BUFFER_TOO_SMALL, "]: Error copying SKID\n", true},
      {"SKID an INTEGER",
       Der([](CertParts &p) { p.extensions = Ctx(3, Seq({Extension(kSkidOid, Int(7))})); }), true,
       LUMIO_ERR_CERT_MALFORMED, "XCert_GetSubjectKeyID - Fail, nReturn = 10", true},
      {"signature algorithms differ", Der([](CertParts &p) { p.innerAlg = AlgId(kEcdsaSha256); }),
       true, LUMIO_ERR_CERT_SIG_ALG, "XCert_InitDER - Fail, nReturn = 11", true},
      {"serial -1 (02 01 FF)", Der([](CertParts &p) { p.serial = Hex("0201FF"); }), true,
       LUMIO_ERR_CERT_MALFORMED, "XCert_InitDER - Fail, nReturn = 10", true},
      {"serial -128 on the CMS path", Der([](CertParts &p) { p.serial = Hex("020180"); }), false,
       LUMIO_ERR_CERT_MALFORMED, "XCert_InitDER - Fail, nReturn = 10", true},
      {"version 3", Der([](CertParts &p) { p.version = Ctx(0, Int(3)); }), true, LUMIO_ERR_GENERAL,
       "XCert_InitDER - Fail, nReturn = 12", true},
      {"garbage inside the Certificate", Der([](CertParts &p) { p.certTrailer = {0}; }), true,
       LUMIO_ERR_CERT_MALFORMED, "XCert_InitDER - Fail, nReturn = 10", true},
      {"EC recipient", lt_test::MakeRecipientCert(lt_test::EcKey()), true, LUMIO_ERR_CERT_MALFORMED,
       "Recipient key is not RSA, algorithm kind = 5", false},
      {"unreadable public key", Der([](CertParts &p) {
         p.spki = Seq({AlgId(kRsaEncryption), Bits(1, {0})});
       }),
       true, LUMIO_ERR_CERT_MALFORMED, "Recipient key is not RSA, algorithm kind = 9", false},
      {"modulus of 517 octets", Der([](CertParts &p) { p.spki = RsaSpki(Magnitude(517)); }), true,
       LUMIO_ERR_GENERAL, nullptr, false},
      // DER as X.690 8.3.2 writes INTEGERs, and RFC 5280 4.2's one instance
      // of an extension: each refused with 14 and its own line.
      {"serial 02 02 00 01", Der([](CertParts &p) { p.serial = Hex("02020001"); }), true,
       LUMIO_ERR_CERT_MALFORMED, "]: serialNumber is not a positive DER INTEGER", true},
      {"serial 02 03 00 00 80", Der([](CertParts &p) { p.serial = Hex("0203000080"); }), false,
       LUMIO_ERR_CERT_MALFORMED, "]: serialNumber is not a positive DER INTEGER", true},
      {"empty serial", Der([](CertParts &p) { p.serial = Hex("0200"); }), false,
       LUMIO_ERR_CERT_MALFORMED, "]: serialNumber is not a positive DER INTEGER", true},
      {"modulus with an extra zero octet", Der([](CertParts &p) {
         p.spki = Seq({AlgId(kRsaEncryption, Null()),
                       Bits(0, Seq({Tlv(0x02, Hex("0000") + Magnitude(256)), UInt({1, 0, 1})}))});
       }),
       false, LUMIO_ERR_CERT_MALFORMED, "]: RSA modulus is not a positive DER INTEGER", false},
      {"exponent 02 04 00 01 00 01", Der([](CertParts &p) {
         p.spki = Seq({AlgId(kRsaEncryption, Null()),
                       Bits(0, Seq({UInt(Magnitude(256)), Hex("020400010001")}))});
       }),
       false, LUMIO_ERR_CERT_MALFORMED, "]: RSA public exponent is not a positive DER INTEGER",
       false},
      {"empty exponent", Der([](CertParts &p) {
         p.spki = Seq(
             {AlgId(kRsaEncryption, Null()), Bits(0, Seq({UInt(Magnitude(256)), Hex("0200")}))});
       }),
       false, LUMIO_ERR_CERT_MALFORMED, "]: RSA public exponent is not a positive DER INTEGER",
       false},
      {"two SKIDs", Der([](CertParts &p) {
         p.extensions =
             Ctx(3, Seq({Extension(kSkidOid, Octets({1})), Extension(kSkidOid, Octets({2}))}));
       }),
       true, LUMIO_ERR_CERT_MALFORMED, "]: extension 1 repeats the extnID of extension 0", true},
      {"two SKIDs on the CMS path", Der([](CertParts &p) {
         p.extensions =
             Ctx(3, Seq({Extension(kSkidOid, Octets({1})), Extension(kSkidOid, Octets({2}))}));
       }),
       false, LUMIO_ERR_CERT_MALFORMED, "]: extension 1 repeats the extnID of extension 0", true},
  };
  for (const Case &c : cases) {
    SetUp();
    EXPECT_EQ(Setup(c.bundle, c.wantSkid), c.result) << c.what;
    if (c.result != LUMIO_OK) {
      EXPECT_EQ(ctx_.recipientKey, nullptr) << c.what;
      EXPECT_EQ(host::heap().live_blocks(), 0u) << c.what << ": working storage freed";
    }
    EXPECT_EQ(details_, c.certDetailsFailed ? c.result : 0u) << c.what;
    EXPECT_FALSE(host::logs().contains("GetCertDetails - Fail")) << c.what << ": Start's line";
    if (c.log != nullptr) {
      EXPECT_TRUE(host::logs().contains(c.log)) << c.what << " wants: " << c.log;
    }
    vael_rsa_deinit(ctx_.recipientKey);
    ctx_.recipientKey = nullptr;
  }
}

TEST_F(Recipient, SerialWithOneLeadingZero) {
  Bytes der = Der([](CertParts &p) { p.serial = Hex("0209 00 8102030405060708"); });
  ASSERT_EQ(Setup(der, true), LUMIO_OK);
  EXPECT_EQ(ToHex(BytesOf(ctx_.serial)), "8102030405060708");
}

// Every allocation on the path can fail; each failure is 10 and leaves
// nothing behind. A successful set-up makes 11 (working area, bundle copy,
// key record, eight numbers).
TEST_F(Recipient, EveryAllocationFailure) {
  std::string bundle = Pem(lt_test::MadeRsaCert());
  for (uint32_t nth = 1; nth <= 11; nth++) {
    SetUp();
    host::faults().fail_alloc_after(nth);
    EXPECT_EQ(Setup(bundle, true), LUMIO_ERR_NO_MEMORY) << nth;
    EXPECT_EQ(ctx_.recipientKey, nullptr);
    EXPECT_EQ(host::heap().live_blocks(), 0u) << nth;
  }
  SetUp();
  host::faults().fail_alloc_after(2);
  Setup(bundle, true);
  EXPECT_TRUE(
      host::logs().contains("Allocation - Fail, CertChain.len = " + std::to_string(bundle.size())));
  SetUp();
  host::faults().fail("vael_util_init_s_bigint", 5);
  EXPECT_EQ(Setup(bundle, true), LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(host::heap().live_blocks(), 0u);
  SetUp();
  host::faults().fail_alloc_after(12);
  EXPECT_EQ(Setup(bundle, true), LUMIO_OK);
}

// The set-up of a PEM chain fits the TA's stack; its heap high-water mark is
// the working area with either the bundle copy or the key (the copy is freed
// before the key is built).
TEST_F(Recipient, FitsTheTAStackAndHeap) {
  std::string bundle = Pem(lt_test::MadeRsaCert()) + Pems(2);
  uint32_t r = 1;
  host::heap().reset_peak();
  const size_t used = host::run_on_ta_stack([&] { r = Setup(bundle, true); });
  ASSERT_EQ(r, LUMIO_OK);
  EXPECT_LT(used, host::kTaStackSize);
  size_t peak = host::heap().peak();
  using host::Heap;
  EXPECT_EQ(peak,
            Heap::charge(RECIPIENT_SPKI_CAP) +
                std::max(Heap::charge(bundle.size()),
                         Heap::charge(sizeof(VAELRSAKey)) + 8 * Heap::charge(sizeof(VaelSBigInt))));
  RecordProperty("recipient_stack_bytes", static_cast<int>(used));
  RecordProperty("recipient_heap_peak", static_cast<int>(peak));
  std::printf("recipient set-up: stack %zu bytes, heap peak %zu bytes (bundle %zu)\n", used, peak,
              bundle.size());
}

TEST(CertReaderCodes, Table) {
  struct {
    uint32_t code, result;
  } rows[] = {{0, LUMIO_OK},
              {1, LUMIO_ERR_CERT_INDEX},
              {3, LUMIO_ERR_CERT_INDEX},
              {2, LUMIO_ERR_NO_MEMORY},
              {4, LUMIO_ERR_CERT_MALFORMED},
              {10, LUMIO_ERR_CERT_MALFORMED},
              {35, LUMIO_ERR_CERT_MALFORMED},
              {37, LUMIO_ERR_CERT_MALFORMED},
              {11, LUMIO_ERR_CERT_SIG_ALG},
              {20, LUMIO_ERR_CERT_SIG_ALG},
              {30, LUMIO_ERR_CERT_SIG_ALG},
              {34, LUMIO_ERR_CERT_SIG_ALG},
              {39, LUMIO_ERR_CERT_SIG_ALG},
              {40, LUMIO_ERR_CERT_SIG_ALG},
              {22, LUMIO_ERR_HASH},
              {36, LUMIO_ERR_CERT_41},
              {38, LUMIO_ERR_CERT_16},
              {5, LUMIO_ERR_GENERAL},
              {9, LUMIO_ERR_GENERAL},
              {12, LUMIO_ERR_GENERAL},
              {19, LUMIO_ERR_GENERAL},
              {21, LUMIO_ERR_GENERAL},
              {23, LUMIO_ERR_GENERAL},
              {29, LUMIO_ERR_GENERAL},
              {41, LUMIO_ERR_GENERAL},
              {1000, LUMIO_ERR_GENERAL},
              {1001, LUMIO_ERR_GENERAL},
              {1014, LUMIO_ERR_CERT_MALFORMED},
              {1029, LUMIO_ERR_ENCRYPTION},
              {999, LUMIO_ERR_GENERAL},
              {UINT32_MAX, UINT32_MAX - 1000}};
  for (const auto &r : rows) EXPECT_EQ(CertReaderErr2LumioErr(r.code), r.result) << r.code;
}

}  // namespace
