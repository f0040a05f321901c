// The X.509 accessors on the committed RSA certificate, checked against
// OpenSSL's view of it (host only: OpenSSL is the oracle).
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "tests/support/der.h"
#include "tests/x509/cert_fixtures.h"
#include "x509/xcert.h"
#include "x509/xcert_extensions.h"

using namespace lt_test;

namespace {

uint32_t Parse(const Bytes &der, XCert *c) {
  // The fill makes a field that the parser forgets to set show up as 0x5A octets and not as a
  // lucky zero.
  memset(c, 0x5A, sizeof(*c));  // whatever was there before
  return XCert_InitDER(c, der.data(), der.size());
}

// The accessors, checked against OpenSSL's view of the same certificate.
TEST(XCert, RealCertificate) {
  const Bytes &der = lt_test::CommittedRsaCert();
  XCert x;
  ASSERT_EQ(Parse(der, &x), XCERT_OK);
  const unsigned char *p = der.data();
  X509 *ref = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(ref, nullptr);

  UsefulBuf skid;
  ASSERT_EQ(XCert_GetSubjectKeyID(&x, &skid), XCERT_OK);
  const ASN1_OCTET_STRING *refSkid = X509_get0_subject_key_id(ref);
  EXPECT_EQ(HexOrNull(skid), ToHex(refSkid->data, static_cast<size_t>(refSkid->length)));

  UsefulBuf k, i, s;
  ASSERT_EQ(XCert_GetAuthority(&x, &k, &i, &s), XCERT_OK);
  const ASN1_OCTET_STRING *refAkid = X509_get0_authority_key_id(ref);
  EXPECT_EQ(HexOrNull(k), ToHex(refAkid->data, static_cast<size_t>(refAkid->length)));
  EXPECT_EQ(HexOrNull(i), "null");
  EXPECT_EQ(HexOrNull(s), "null");

  uint8_t crit = 0, ca = 0;
  uint64_t path = 0, bits = 0;
  ASSERT_EQ(XCert_GetBasicConstraints(&x, &crit, &ca, &path), XCERT_OK);
  EXPECT_EQ(crit, 1);
  EXPECT_EQ(ca, 1);
  EXPECT_EQ(path, 3u);
  ASSERT_EQ(XCert_GetStdKeyUse(&x, &crit, &bits), XCERT_OK);
  EXPECT_EQ(crit, 1);
  EXPECT_EQ(bits, 0x5u);
  UsefulBuf purpose;
  ASSERT_EQ(XCert_GetNthExtdKeyUse(&x, 1, &purpose, &crit), XCERT_OK);
  EXPECT_EQ(HexOrNull(purpose), ToHex(OidContent("1.3.6.1.5.5.7.3.2")));  // clientAuth
  EXPECT_EQ(crit, 0);
  EXPECT_EQ(XCert_GetNthExtdKeyUse(&x, 2, &purpose, &crit), XCERT_ERR_INDEX);
  ASN1SubjectPublicKeyInfo spki = XCert_GetPubKey(&x);
  EXPECT_EQ(spki.modulus.len, 256u);
  EXPECT_EQ(HexOrNull(spki.key), "010001");
  X509_free(ref);
}

}  // namespace
