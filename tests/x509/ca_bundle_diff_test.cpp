// Differential test against OpenSSL on data nobody here wrote: every
// certificate of the machine's CA bundle, read by our PEM bundle reader and
// XCert_InitDER, must give OpenSSL's subject, issuer, serial number,
// SubjectPublicKeyInfo, version, subject key identifier and validity, byte
// for byte; RSA keys must give OpenSSL's modulus and exponent.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/certs.h"
#include "tests/support/der.h"
#include "tests/support/files.h"
#include "x509/asn1_spki.h"
#include "x509/cert_bundle.h"
#include "x509/xcert.h"
#include "x509/xcert_extensions.h"

using lt_test::Bytes;
using lt_test::BytesOf;
using lt_test::ToHex;

namespace {

// Needed on the machine that runs the test: if it is absent the test fails and is not skipped.
constexpr const char *kBundlePath = "/etc/ssl/certs/ca-certificates.crt";

// Certificates we are known to refuse although OpenSSL reads them, by the
// SHA-256 of their DER, with the reason. Empty: we read them all.
struct KnownReject {
  // Lower-case hex, because it is compared as text with the output of ToHex.
  const char *sha256;
  const char *why;
};
// An entry only turns the failure into an accepted refusal; the certificate is still counted and
// printed as rejected.
const std::vector<KnownReject> kKnownRejects = {};

// Works for any OpenSSL i2d function. Given a null pointer, these allocate the output themselves
// and return its length, so the buffer is freed here. A negative length, meaning failure, gives
// empty Bytes.
template <typename T, typename F>
Bytes I2d(T *obj, F fn) {
  unsigned char *p = nullptr;
  int n = fn(obj, &p);
  Bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

bool SameTime(const ASN1PKITime &ours, const ASN1_TIME *theirs) {
  // tm_year counts from 1900 and tm_mon from 0, so January 2049 is 149 and 0, hence the
  // adjustments below.
  struct tm t {};
  if (ASN1_TIME_to_tm(theirs, &t) != 1) return false;
  return ours.year == static_cast<uint32_t>(t.tm_year + 1900) && ours.month == t.tm_mon + 1 &&
         ours.day == t.tm_mday && ours.hour == t.tm_hour && ours.minute == t.tm_min &&
         ours.second == t.tm_sec;
}

// OpenSSL's certificates of the file, in order.
std::vector<X509 *> OpenSslCerts(const Bytes &file) {
  std::vector<X509 *> out;
  // The BIO reads from the memory of file without copying it. The loop below ends at the first
  // null, and the caller owns the certificates collected.
  BIO *bio = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
  while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(x);
  BIO_free(bio);
  return out;
}

TEST(CaBundleDifferential, EveryCertificateMatchesOpenSsl) {
  Bytes file = lt_test::ReadFile(kBundlePath);
  ASSERT_FALSE(file.empty()) << kBundlePath << " is missing (package ca-certificates)";
  std::vector<X509 *> ref = OpenSslCerts(file);
  // Keeps the test from passing on a nearly empty bundle.
  ASSERT_GT(ref.size(), 50u);

  Bytes bundle = file;  // decoded in place
  // One slot more than OpenSSL's count, so that an extra certificate on our side shows up in the
  // comparison. Unused slots keep a null ptr, which ends the count below.
  std::vector<UsefulBuf> certs(ref.size() + 1);
  ASSERT_EQ(XCertFormat_ParseChainBundle(bundle.data(), bundle.size(), certs.data(),
                                         static_cast<uint32_t>(certs.size())),
            XCERT_BUNDLE_OK);
  size_t found = 0;
  while (found < certs.size() && certs[found].ptr != nullptr) found++;
  ASSERT_EQ(found, ref.size()) << "our bundle reader and OpenSSL see the same certificates";

  size_t rejected = 0, rsa = 0, ec = 0, withSkid = 0;
  Bytes derBundle;
  for (size_t i = 0; i < ref.size(); i++) {
    X509 *x = ref[i];
    Bytes der = I2d(x, i2d_X509);
    ASSERT_EQ(BytesOf(certs[i]), der) << "certificate " << i << ": PEM decoding";
    // Appended before XCert_InitDER is tried, so the DER bundle at the end also holds any
    // certificate that is refused here.
    derBundle.insert(derBundle.end(), der.begin(), der.end());
    // The question mark stays if the subject has no common name.
    char cn[256] = "?";
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
    SCOPED_TRACE(std::string("certificate ") + std::to_string(i) + " " + cn);

    XCert c;
    uint32_t r = XCert_InitDER(&c, certs[i].ptr, certs[i].len);
    if (r != 0) {
      rejected++;
      std::string digest = ToHex(lt_test::Sha256(der));
      bool known = false;
      for (const KnownReject &k : kKnownRejects)
        if (digest == k.sha256) known = true;
      EXPECT_TRUE(known) << "rejected with " << r << ", sha256 " << digest;
      std::cout << "rejected: " << cn << " (" << digest << "): XCert_InitDER " << r << "\n";
      continue;
    }
    EXPECT_EQ(BytesOf(XCert_GetSubjectDER(&c)), I2d(X509_get_subject_name(x), i2d_X509_NAME));
    EXPECT_EQ(BytesOf(XCert_GetIssuerDER(&c)), I2d(X509_get_issuer_name(x), i2d_X509_NAME));
    // OpenSSL stores the magnitude without the 00 sign octet that DER puts before a set top bit,
    // so our serial must leave it out too.
    const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
    // A zero serial is one content octet 00 to us and no octets to OpenSSL.
    Bytes refSerial =
        serial->length > 0 ? Bytes(serial->data, serial->data + serial->length) : Bytes(1, 0);
    EXPECT_EQ(BytesOf(XCert_GetSerial(&c)), refSerial);
    EXPECT_EQ(BytesOf(XCert_GetPubKeyDER(&c)), I2d(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY));
    // Both sides return the encoded number, which is 2 for a v3 certificate.
    EXPECT_EQ(XCert_GetVersion(&c), X509_get_version(x));
    EXPECT_TRUE(SameTime(c.notBefore, X509_get0_notBefore(x)));
    EXPECT_TRUE(SameTime(c.notAfter, X509_get0_notAfter(x)));

    UsefulBuf skid;
    uint32_t s = XCert_GetSubjectKeyID(&c, &skid);
    const ASN1_OCTET_STRING *refSkid = X509_get0_subject_key_id(x);
    if (refSkid == nullptr) {
      // A missing extension has its own result code, distinct from success with an empty
      // identifier.
      EXPECT_EQ(s, XCERT_ERR_ABSENT);
    } else {
      withSkid++;
      ASSERT_EQ(s, XCERT_OK);
      EXPECT_EQ(BytesOf(skid), Bytes(refSkid->data, refSkid->data + refSkid->length));
    }

    EVP_PKEY *key = X509_get0_pubkey(x);
    ASSERT_NE(key, nullptr);
    ASN1SubjectPublicKeyInfo spki = XCert_GetPubKey(&c);
    if (EVP_PKEY_is_a(key, "RSA")) {
      rsa++;
      EXPECT_EQ(spki.algorithm.kind, ASN1_ALG_RSA);
      EXPECT_EQ(BytesOf(spki.modulus), lt_test::BnParam(key, OSSL_PKEY_PARAM_RSA_N));
      EXPECT_EQ(BytesOf(spki.key), lt_test::BnParam(key, OSSL_PKEY_PARAM_RSA_E));
    } else if (EVP_PKEY_is_a(key, "EC")) {
      ec++;
      EXPECT_EQ(spki.algorithm.kind, ASN1_ALG_EC);
      EXPECT_EQ(spki.algorithm.paramForm, ASN1_EC_NAMED_CURVE);
      // Every EC key in the bundle must use a curve from our table.
      EXPECT_NE(spki.algorithm.curveId, ASN1_CURVE_UNKNOWN);
      // Large enough for an uncompressed P-521 point, which takes 1 + 2 * 66 = 133 octets.
      unsigned char point[200];
      size_t pointLen = 0;
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLen);
      EXPECT_EQ(BytesOf(spki.key), Bytes(point, point + pointLen));
    }
  }
  std::cout << ref.size() << " certificates: " << rsa << " RSA, " << ec << " EC, " << withSkid
            << " with a subject key identifier, " << rejected << " rejected\n";
  RecordProperty("certificates", static_cast<int>(ref.size()));
  RecordProperty("rejected", static_cast<int>(rejected));

  // The same certificates as one DER bundle, end to end.
  std::vector<UsefulBuf> derCerts(ref.size());
  ASSERT_EQ(XCertFormat_ParseChainBundle(derBundle.data(), derBundle.size(), derCerts.data(),
                                         static_cast<uint32_t>(derCerts.size())),
            XCERT_BUNDLE_OK);
  // There are exactly as many slots as certificates and they fill in order, so a filled last slot
  // means that all were found.
  EXPECT_NE(derCerts.back().ptr, nullptr);
  for (X509 *x : ref) X509_free(x);
}

}  // namespace
