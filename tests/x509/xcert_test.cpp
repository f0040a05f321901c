// X.509 parsing: structure rules and result codes on certificates built from
// parts, extension readers, a real certificate (committed fixture) cut and
// corrupted, and hostile encodings. The accessors against OpenSSL's view of
// the same certificate are in xcert_oracle_test.cpp (host only).
#include "x509/xcert.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/control/control.h"
#include "tests/support/der.h"
#include "tests/x509/cert_fixtures.h"
#include "x509/xcert_extensions.h"

using namespace lt_test;

namespace {

// Compares the raw octets, padding included. It therefore demands that a failed parse leave
// exactly what XCert_InitToNULL writes, with nothing left of the 0x5A fill that Parse puts in.
bool IsEmptyRecord(const XCert &c) {
  XCert empty;
  XCert_InitToNULL(&empty);
  return memcmp(&c, &empty, sizeof(c)) == 0;
}

// The record points into der and copies nothing, so der has to outlive each use of c.
uint32_t Parse(const Bytes &der, XCert *c) {
  memset(c, 0x5A, sizeof(*c));  // whatever was there before
  return XCert_InitDER(c, der.data(), der.size());
}

// Must equal the identifier in the default CertParts, because Fields compares that certificate's
// extensions with it.
const Bytes kSkid = Hex("0102030405060708090a0b0c0d0e0f1011121314");

TEST(XCert, StructureRules) {
  auto with = [](auto edit) {
    CertParts p;
    edit(p);
    return Cert(p);
  };
  const Bytes ext3 = CertParts{}.extensions;
  struct Case {
    const char *what;
    Bytes der;
    uint32_t result;
    uint8_t version;
    uint8_t hasExtensions;
  } cases[] = {
      {"v3 with extensions", Cert(CertParts{}), XCERT_OK, 2, 1},
      {"v3 without extensions", with([](CertParts &p) { p.extensions = {}; }), XCERT_OK, 2, 0},
      {"no version, no extensions", with([](CertParts &p) {
         p.version = {};
         p.extensions = {};
       }),
       XCERT_OK, 0, 0},
      {"no version, with extensions", with([](CertParts &p) { p.version = {}; }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"v2 with extensions", with([](CertParts &p) { p.version = Ctx(0, Int(1)); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"explicit v1", with([](CertParts &p) {
         p.version = Ctx(0, Int(0));
         p.extensions = {};
       }),
       XCERT_OK, 0, 0},
      {"version 3", with([](CertParts &p) { p.version = Ctx(0, Int(3)); }), XCERT_ERR_VERSION, 0xFF,
       0},
      {"version -1", with([](CertParts &p) { p.version = Ctx(0, Int(-1)); }), XCERT_ERR_VERSION,
       0xFF, 0},
      {"version OCTET STRING", with([](CertParts &p) { p.version = Ctx(0, Octets({2})); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"version nine octets", with([](CertParts &p) { p.version = Ctx(0, Tlv(2, Bytes(9, 1))); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"version INTEGER and more", with([](CertParts &p) {
         p.version = Ctx(0, Cat({Int(2), Null()}));
       }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"outer RSA, inner ECDSA", with([](CertParts &p) { p.innerAlg = AlgId(kEcdsaSha256); }),
       XCERT_ERR_SIG_ALG, 0xFF, 0},
      {"outer sha256RSA, inner sha1RSA",
       with([](CertParts &p) { p.innerAlg = AlgId(kSha1WithRsa, Null()); }), XCERT_OK, 2, 1},
      {"outer ECDSA-SHA256, inner ECDSA-SHA384", with([](CertParts &p) {
         p.outerAlg = AlgId(kEcdsaSha256);
         p.innerAlg = AlgId(kEcdsaSha384);
       }),
       XCERT_ERR_SIG_ALG, 0xFF, 0},
      {"ECDSA both", with([](CertParts &p) { p.outerAlg = p.innerAlg = AlgId(kEcdsaSha256); }),
       XCERT_OK, 2, 1},
      {"outer PSS, inner sha256RSA",
       with([](CertParts &p) { p.outerAlg = AlgId("1.2.840.113549.1.1.10", Seq({})); }),
       XCERT_ERR_SIG_ALG, 0xFF, 0},
      {"inner algorithm unreadable",
       with([](CertParts &p) { p.innerAlg = AlgId("2.16.840.1.101.3.4.1.1"); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"outer algorithm unreadable", with([](CertParts &p) { p.outerAlg = Seq({}); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"negative serial", with([](CertParts &p) { p.serial = Tlv(2, Hex("8001")); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      // One octet is negative too (-128 .. -1): never read as the magnitude 80 .. FF.
      {"serial -128", with([](CertParts &p) { p.serial = Hex("020180"); }), XCERT_ERR_MALFORMED,
       0xFF, 0},
      {"serial -1", with([](CertParts &p) { p.serial = Hex("0201FF"); }), XCERT_ERR_MALFORMED, 0xFF,
       0},
      {"serial -256", with([](CertParts &p) { p.serial = Hex("0202FF00"); }), XCERT_ERR_MALFORMED,
       0xFF, 0},
      {"serial 127", with([](CertParts &p) { p.serial = Hex("02017F"); }), XCERT_OK, 2, 1},
      {"issuer is a SET", with([](CertParts &p) { p.issuer = Set({}); }), XCERT_ERR_MALFORMED, 0xFF,
       0},
      {"subject is a SET", with([](CertParts &p) { p.subject = Set({}); }), XCERT_ERR_MALFORMED,
       0xFF, 0},
      {"validity GeneralizedTime", with([](CertParts &p) {
         p.validity = Seq({GenTime("20250101000000Z"), GenTime("20991231235959Z")});
       }),
       XCERT_OK, 2, 1},
      {"validity with an offset", with([](CertParts &p) {
         p.validity = Seq({Utc("250101000000+0100"), Utc("350101000000Z")});
       }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"validity with a third time", with([](CertParts &p) {
         p.validity = Seq({Utc("250101000000Z"), Utc("350101000000Z"), Utc("350101000000Z")});
       }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"public key not examined", with([](CertParts &p) { p.spki = Null(); }), XCERT_OK, 2, 1},
      {"public key missing", with([](CertParts &p) {
         p.spki = {};
         p.extensions = {};
       }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"extensions [3] holding a SET", with([](CertParts &p) { p.extensions = Ctx(3, Set({})); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"extensions [3] with more inside", with([&](CertParts &p) {
         p.extensions = Ctx(3, Cat({Seq({}), Null()}));
       }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"extensions twice", with([&](CertParts &p) {
         p.extensions = Cat({ext3, ext3});
       }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"element after extensions", with([](CertParts &p) { p.tbsTrailer = Null(); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"garbage octet inside the Certificate", with([](CertParts &p) { p.certTrailer = {0x00}; }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"element inside the Certificate", with([](CertParts &p) { p.certTrailer = Null(); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"ten octets after the Certificate", Cat({Cert(CertParts{}), Bytes(10, 0xEE)}), XCERT_OK, 2,
       1},
      {"signature missing", with([](CertParts &p) { p.signature = {}; }), XCERT_ERR_MALFORMED, 0xFF,
       0},
      {"signature empty BIT STRING", with([](CertParts &p) { p.signature = Tlv(3, {}); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"TBS is not a SEQUENCE", Seq({Set({}), AlgId(kSha256WithRsa), Bits(0, {1})}),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"Certificate is a SET",
       Tlv(0x31, Cat({Tbs(CertParts{}), AlgId(kSha256WithRsa), Bits(0, {1})})), XCERT_ERR_MALFORMED,
       0xFF, 0},
      {"indefinite length",
       Cat({Hex("3080"), Tbs(CertParts{}), AlgId(kSha256WithRsa, Null()), Bits(0, {1}),
            Hex("0000")}),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"length overflows", Hex("3088FFFFFFFFFFFFFFFF 3000"), XCERT_ERR_MALFORMED, 0xFF, 0},
      {"length past the end", Hex("3082FFFF 3000"), XCERT_ERR_MALFORMED, 0xFF, 0},
      {"high tag for [3]", with([](CertParts &p) {
         p.extensions[0] = 0xBF;
         p.extensions.insert(p.extensions.begin() + 1, 0x03);
       }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"high tag [31] in the TBS", with([](CertParts &p) { p.tbsTrailer = Hex("BF1F00"); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"high tag [200] in the TBS", with([](CertParts &p) { p.tbsTrailer = Hex("BF814800"); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"three-octet tag as issuer", with([](CertParts &p) { p.issuer = Hex("3F81800100"); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"leading-zero tag as issuer", with([](CertParts &p) { p.issuer = Hex("3F800100"); }),
       XCERT_ERR_MALFORMED, 0xFF, 0},
      {"empty", {}, XCERT_ERR_MALFORMED, 0xFF, 0},
  };
  for (const Case &c : cases) {
    XCert cert;
    EXPECT_EQ(Parse(c.der, &cert), c.result) << c.what;
    EXPECT_EQ(cert.version, c.version) << c.what;
    EXPECT_EQ(cert.hasExtensions, c.hasExtensions) << c.what;
    if (c.result != XCERT_OK) {
      EXPECT_TRUE(IsEmptyRecord(cert)) << c.what << ": a failed parse leaves an empty record";
    }
  }
}

TEST(XCert, Fields) {
  CertParts p;
  p.serial = Tlv(2, Hex("009C"));
  p.signature = Bits(3, Hex("A1B2C8"));
  p.validity = Seq({Utc("491231235959Z"), GenTime("20500102030405Z")});
  Bytes der = Cert(p);
  XCert c;
  ASSERT_EQ(Parse(der, &c), XCERT_OK);
  EXPECT_EQ(XCert_IsNULL(&c), 0);
  EXPECT_EQ(XCert_GetDERCert(&c).ptr, der.data());
  EXPECT_EQ(XCert_GetDERCert(&c).len, der.size());
  EXPECT_EQ(HexOrNull(XCert_GetSerial(&c)), "9c");
  EXPECT_EQ(HexOrNull(XCert_GetIssuerDER(&c)), ToHex(p.issuer));
  EXPECT_EQ(HexOrNull(XCert_GetSubjectDER(&c)), ToHex(p.subject));
  EXPECT_EQ(HexOrNull(XCert_GetPubKeyDER(&c)), ToHex(p.spki));
  EXPECT_EQ(HexOrNull(c.tbs), ToHex(Tbs(p)));
  EXPECT_EQ(XCert_GetVersion(&c), 2);
  ASN1PKITime nb, na;
  XCert_GetValidity(&c, &nb, &na);
  EXPECT_EQ(nb.year, 2049u);
  EXPECT_EQ(nb.second, 59);
  EXPECT_EQ(na.year, 2050u);
  EXPECT_EQ(na.month, 1);
  EXPECT_EQ(na.day, 2);
  EXPECT_EQ(na.hour, 3);
  ASN1AlgID alg = XCert_GetSignatureAlg(&c);
  EXPECT_EQ(alg.kind, ASN1_ALG_RSA);
  EXPECT_EQ(alg.hashId, ASN1_HASH_SHA256);
  EXPECT_EQ(HexOrNull(XCert_GetSignature(&c)), "null") << "unused bits present";
  ASN1BitString sig = XCert_GetSignatureBS(&c);
  EXPECT_EQ(sig.unusedBits, 3);
  EXPECT_EQ(HexOrNull(sig.bytes), "a1b2c8");
  ASN1SubjectPublicKeyInfo spki = XCert_GetPubKey(&c);
  EXPECT_EQ(spki.algorithm.kind, ASN1_ALG_RSA);
  EXPECT_EQ(spki.modulus.len, 256u);
  UsefulBuf ext = XCert_GetExtensions(&c);
  EXPECT_EQ(HexOrNull(ext), ToHex(Extension(kSkidOid, Octets(kSkid))));
  UsefulBuf id;
  uint8_t unused;
  EXPECT_EQ(XCert_GetIssuerID(&c, &id, &unused), XCERT_ERR_ABSENT);
  EXPECT_EQ(XCert_GetSubjectID(&c, &id, &unused), XCERT_ERR_ABSENT);

  struct {
    const char *serial;
    const char *view;
  } serials[] = {{"020100", "00"},
                 {"020101", "01"},
                 {"02020080", "80"},
                 {"0208 0102030405060708", "0102030405060708"},
                 // DER's one form only (X.690 8.3.2): no padding, no empty content.
                 {"0209000102030405060708", nullptr},
                 {"02020001", nullptr},
                 {"0203000080", nullptr},
                 {"02020000", nullptr},
                 {"0200", nullptr},
                 // Negative.
                 {"0201FF", nullptr},
                 {"020181", nullptr},
                 {"0202FF80", nullptr}};
  for (const auto &s : serials) {
    CertParts q;
    q.serial = Hex(s.serial);
    Bytes d = Cert(q);
    if (s.view == nullptr) {  // malformed
      EXPECT_EQ(Parse(d, &c), XCERT_ERR_MALFORMED) << s.serial;
      EXPECT_EQ(XCert_GetSerial(&c).ptr, nullptr) << s.serial;
      continue;
    }
    ASSERT_EQ(Parse(d, &c), XCERT_OK) << s.serial;
    EXPECT_EQ(HexOrNull(XCert_GetSerial(&c)), s.view) << s.serial;
  }

  XCert empty;
  XCert_InitToNULL(&empty);
  EXPECT_EQ(XCert_IsNULL(&empty), 1);
  EXPECT_EQ(empty.version, 0xFF);
  EXPECT_EQ(HexOrNull(XCert_GetExtensions(&empty)), "null");
}

TEST(XCert, UniqueIds) {
  const Bytes ids = Cat({Tlv(0x81, Hex("00AA")), Tlv(0x82, Hex("04F0"))});
  struct Case {
    const char *what;
    Bytes version;
    Bytes ids;
    Bytes extensions;
    uint32_t result;
    uint8_t hasIssuer, hasSubject;
  } cases[] = {
      {"v2 both", Ctx(0, Int(1)), ids, {}, XCERT_OK, 1, 1},
      {"v3 both and extensions", Ctx(0, Int(2)), ids, CertParts{}.extensions, XCERT_OK, 1, 1},
      {"v2 subject only", Ctx(0, Int(1)), Tlv(0x82, Hex("00BB")), {}, XCERT_OK, 0, 1},
      {"v1 with IDs", {}, ids, {}, XCERT_ERR_MALFORMED, 0, 0},
      {"v2 wrong order",
       Ctx(0, Int(1)),
       Cat({Tlv(0x82, Hex("00BB")), Tlv(0x81, Hex("00AA"))}),
       {},
       XCERT_ERR_MALFORMED,
       0,
       0},
      {"v2 constructed [1]", Ctx(0, Int(1)), Tlv(0xA1, Hex("00AA")), {}, XCERT_ERR_MALFORMED, 0, 0},
      {"v2 empty [1]", Ctx(0, Int(1)), Tlv(0x81, {}), {}, XCERT_ERR_MALFORMED, 0, 0},
  };
  for (const Case &c : cases) {
    CertParts p;
    p.version = c.version;
    p.uniqueIds = c.ids;
    p.extensions = c.extensions;
    Bytes der = Cert(p);
    XCert x;
    EXPECT_EQ(Parse(der, &x), c.result) << c.what;
    EXPECT_EQ(x.hasIssuerUniqueID, c.hasIssuer) << c.what;
    EXPECT_EQ(x.hasSubjectUniqueID, c.hasSubject) << c.what;
  }
  CertParts p;
  p.version = Ctx(0, Int(1));
  p.uniqueIds = ids;
  p.extensions = {};
  Bytes der = Cert(p);
  XCert x;
  ASSERT_EQ(Parse(der, &x), XCERT_OK);
  UsefulBuf b;
  uint8_t unused = 9;
  ASSERT_EQ(XCert_GetIssuerID(&x, &b, &unused), XCERT_OK);
  EXPECT_EQ(HexOrNull(b), "aa");
  EXPECT_EQ(unused, 0);
  ASSERT_EQ(XCert_GetSubjectID(&x, &b, &unused), XCERT_OK);
  EXPECT_EQ(HexOrNull(b), "f0");
  EXPECT_EQ(unused, 4);
}

// Takes the raw content of the SEQUENCE, so that a test can put malformed extensions behind
// correct outer headers.
Bytes WithExtensions(const Bytes &extensionsContent) {
  CertParts p;
  p.extensions = Ctx(3, Tlv(0x30, extensionsContent));
  return Cert(p);
}

TEST(XCert, ExtensionWalker) {
  const Bytes a = Extension("1.2.3.1", Hex("0500"));
  const Bytes b = Extension("1.2.3.2", Hex("0101FF"), 1);
  const Bytes c = Extension("1.2.3.3", Hex("020107"), 0);
  Bytes der = WithExtensions(Cat({a, b, c}));
  XCert x;
  ASSERT_EQ(Parse(der, &x), XCERT_OK);
  struct Case {
    uint32_t n;
    uint32_t result;
    const char *oid;
    uint8_t critical;
    const char *value;
  } cases[] = {{0, XCERT_OK, "1.2.3.1", 0, "0500"},
               {1, XCERT_OK, "1.2.3.2", 1, "0101ff"},
               {2, XCERT_OK, "1.2.3.3", 0, "020107"},
               {3, XCERT_ERR_INDEX, nullptr, 0, "null"},
               {100, XCERT_ERR_INDEX, nullptr, 0, "null"}};
  for (const Case &k : cases) {
    UsefulBuf oid{nullptr, 0}, value{nullptr, 0};
    uint8_t crit = 7;
    EXPECT_EQ(XCert_GetNthExtn(&x, k.n, &oid, &crit, &value), k.result) << k.n;
    if (k.result != XCERT_OK) continue;
    EXPECT_EQ(HexOrNull(oid), ToHex(OidContent(k.oid)));
    EXPECT_EQ(crit, k.critical);
    EXPECT_EQ(HexOrNull(value), k.value);
  }
  UsefulBuf value;
  EXPECT_EQ(XCert_GetNthExtn(&x, 1, nullptr, nullptr, &value), XCERT_OK) << "outputs may be null";
  uint8_t crit = 0;
  Bytes oid2 = OidContent("1.2.3.2");
  EXPECT_EQ(XCert_GetExtnByOID(&x, oid2.data(), oid2.size(), &crit, &value), XCERT_OK);
  EXPECT_EQ(crit, 1);
  Bytes oidPrefix = OidContent("1.2.3");
  EXPECT_EQ(XCert_GetExtnByOID(&x, oidPrefix.data(), oidPrefix.size(), nullptr, &value),
            XCERT_ERR_ABSENT)
      << "length and octets must both match";
  UsefulBuf skid;
  EXPECT_EQ(XCert_GetSubjectKeyID(&x, &skid), XCERT_ERR_ABSENT);

  // RFC 5280 section 4.2: an extension at most once. Two of the same OID, with
  // another between them or not, make the certificate malformed, whichever
  // the extension.
  const struct {
    const char *what;
    Bytes extensions;
  } repeats[] = {
      {"two SKIDs", Cat({Extension(kSkidOid, Octets({1})), Extension(kSkidOid, Octets({2}))})},
      {"two SKIDs apart", Cat({Extension(kSkidOid, Octets({1})), Extension("1.2.3.1", Hex("0500")),
                               Extension(kSkidOid, Octets({1}))})},
      {"an unknown one twice",
       Cat({Extension("1.2.3.1", Hex("0500")), Extension("1.2.3.1", Hex("0500"))})},
      {"an empty extnID twice",
       Cat({Seq({Tlv(6, {}), Octets({})}), Seq({Tlv(6, {}), Octets({})})})},
  };
  for (const auto &c : repeats) {
    host::logs().clear();
    EXPECT_EQ(Parse(WithExtensions(c.extensions), &x), XCERT_ERR_MALFORMED) << c.what;
    EXPECT_TRUE(host::logs().contains("]: extension ")) << c.what;
  }
}

TEST(XCert, MalformedExtensions) {
  const Bytes good = Extension("1.2.3.1", Hex("0500"));
  struct Case {
    const char *what;
    Bytes content;  // of the Extensions SEQUENCE
    uint32_t nth0;  // XCert_GetNthExtn(0)
    uint32_t skid;  // XCert_GetSubjectKeyID
  } cases[] = {
      {"empty SEQUENCE", {}, XCERT_ERR_INDEX, XCERT_ERR_ABSENT},
      {"no extnValue", Seq({Oid("1.2.3.1")}), XCERT_ERR_MALFORMED, XCERT_ERR_MALFORMED},
      {"BOOLEAN of two octets", Seq({Oid("1.2.3.1"), Tlv(1, Hex("FFFF")), Octets({})}),
       XCERT_ERR_MALFORMED, XCERT_ERR_MALFORMED},
      {"element after extnValue", Seq({Oid("1.2.3.1"), Octets({}), Null()}), XCERT_ERR_MALFORMED,
       XCERT_ERR_MALFORMED},
      {"a bad one after a good one", Cat({good, Hex("3000")}), XCERT_OK, XCERT_ERR_MALFORMED},
      {"SKID value is an INTEGER", Extension(kSkidOid, Int(5)), XCERT_OK, XCERT_ERR_MALFORMED},
      {"SKID value with a trailing octet", Extension(kSkidOid, Cat({Octets({1}), {0}})), XCERT_OK,
       XCERT_ERR_MALFORMED},
      {"SKID value empty", Extension(kSkidOid, {}), XCERT_OK, XCERT_ERR_MALFORMED},
      {"SKID of 32 octets", Extension(kSkidOid, Octets(Bytes(32, 0x44))), XCERT_OK, XCERT_OK},
      {"stray octet", Hex("00"), XCERT_ERR_MALFORMED, XCERT_ERR_MALFORMED},
      // Found by fuzzing: the repeat check once read these as two empty,
      // equal extnIDs (and compared null pointers).
      {"two without an extnID", Cat({Seq({Int(1), Octets({})}), Seq({Int(1), Octets({})})}),
       XCERT_ERR_MALFORMED, XCERT_ERR_MALFORMED},
  };
  for (const Case &c : cases) {
    Bytes der = WithExtensions(c.content);
    XCert x;
    ASSERT_EQ(Parse(der, &x), XCERT_OK) << c.what << ": extensions are walked lazily";
    UsefulBuf v;
    EXPECT_EQ(XCert_GetNthExtn(&x, 0, nullptr, nullptr, &v), c.nth0) << c.what;
    EXPECT_EQ(XCert_GetSubjectKeyID(&x, &v), c.skid) << c.what;
  }
  CertParts none;
  none.extensions = {};
  Bytes der = Cert(none);
  XCert x;
  ASSERT_EQ(Parse(der, &x), XCERT_OK);
  UsefulBuf v;
  EXPECT_EQ(XCert_GetNthExtn(&x, 0, nullptr, nullptr, &v), XCERT_ERR_ABSENT);
  EXPECT_EQ(XCert_GetSubjectKeyID(&x, &v), XCERT_ERR_ABSENT);
  uint8_t crit, ca;
  uint64_t bits, path;
  EXPECT_EQ(XCert_GetStdKeyUse(&x, &crit, &bits), XCERT_ERR_ABSENT);
  EXPECT_EQ(XCert_GetBasicConstraints(&x, &crit, &ca, &path), XCERT_ERR_ABSENT);
  EXPECT_EQ(XCert_GetNthExtdKeyUse(&x, 0, &v, &crit), XCERT_ERR_ABSENT);
  UsefulBuf k, i, s;
  EXPECT_EQ(XCert_GetAuthority(&x, &k, &i, &s), XCERT_ERR_ABSENT);
}

TEST(XCert, StandardExtensionReaders) {
  struct Case {
    const char *what;
    Bytes ext;
    uint32_t result;
    uint8_t ca;
    uint64_t pathLen;
  } bcs[] = {
      {"empty", Extension("2.5.29.19", Seq({})), XCERT_OK, 0, XCERT_NO_PATH_LEN},
      {"CA", Extension("2.5.29.19", Seq({Bool(true)})), XCERT_OK, 1, XCERT_NO_PATH_LEN},
      {"CA, 0", Extension("2.5.29.19", Seq({Bool(true), Int(0)})), XCERT_OK, 1, 0},
      {"path only", Extension("2.5.29.19", Seq({Int(7)})), XCERT_OK, 0, 7},
      {"negative path", Extension("2.5.29.19", Seq({Bool(true), Int(-1)})), XCERT_ERR_MALFORMED, 0,
       XCERT_NO_PATH_LEN},
      {"not a SEQUENCE", Extension("2.5.29.19", Bool(true)), XCERT_ERR_MALFORMED, 0,
       XCERT_NO_PATH_LEN},
  };
  for (const Case &c : bcs) {
    Bytes der = WithExtensions(c.ext);
    XCert x;
    ASSERT_EQ(Parse(der, &x), XCERT_OK);
    uint8_t crit = 9, ca = 9;
    uint64_t path = 9;
    EXPECT_EQ(XCert_GetBasicConstraints(&x, &crit, &ca, &path), c.result) << c.what;
    EXPECT_EQ(ca, c.ca) << c.what;
    EXPECT_EQ(path, c.pathLen) << c.what;
  }

  Bytes aki = WithExtensions(Extension(
      "2.5.29.35",
      Seq({Tlv(0x80, Hex("AABB")), Tlv(0xA1, Tlv(0xA4, Name("CA"))), Tlv(0x82, Hex("00FF"))})));
  XCert x;
  ASSERT_EQ(Parse(aki, &x), XCERT_OK);
  UsefulBuf k, i, s;
  ASSERT_EQ(XCert_GetAuthority(&x, &k, &i, &s), XCERT_OK);
  EXPECT_EQ(HexOrNull(k), "aabb");
  EXPECT_EQ(HexOrNull(i), ToHex(Tlv(0xA4, Name("CA"))));
  EXPECT_EQ(HexOrNull(s), "ff");
  Bytes akiKeyOnly = WithExtensions(Extension("2.5.29.35", Seq({Tlv(0x80, Hex("01"))})));
  ASSERT_EQ(Parse(akiKeyOnly, &x), XCERT_OK);
  ASSERT_EQ(XCert_GetAuthority(&x, &k, &i, &s), XCERT_OK);
  EXPECT_EQ(HexOrNull(k), "01");
  EXPECT_EQ(HexOrNull(i), "null");
  EXPECT_EQ(HexOrNull(s), "null");
  Bytes akiBad = WithExtensions(Extension("2.5.29.35", Seq({Tlv(0x83, Hex("01"))})));
  ASSERT_EQ(Parse(akiBad, &x), XCERT_OK);
  EXPECT_EQ(XCert_GetAuthority(&x, &k, &i, &s), XCERT_ERR_MALFORMED);

  Bytes ku = WithExtensions(Extension("2.5.29.15", Bits(7, Hex("8680")), 1));  // bits 0, 5, 6, 8
  ASSERT_EQ(Parse(ku, &x), XCERT_OK);
  uint8_t crit = 0;
  uint64_t bits = 0;
  ASSERT_EQ(XCert_GetStdKeyUse(&x, &crit, &bits), XCERT_OK);
  EXPECT_EQ(crit, 1);
  EXPECT_EQ(bits, (1u << 0) | (1u << 5) | (1u << 6) | (1u << 8));

  Bytes eku = WithExtensions(Extension("2.5.29.37", Seq({Oid("1.3.6.1.5.5.7.3.1")})));
  ASSERT_EQ(Parse(eku, &x), XCERT_OK);
  UsefulBuf purpose;
  ASSERT_EQ(XCert_GetNthExtdKeyUse(&x, 0, &purpose, &crit), XCERT_OK);
  EXPECT_EQ(HexOrNull(purpose), ToHex(OidContent("1.3.6.1.5.5.7.3.1")));
  EXPECT_EQ(XCert_GetNthExtdKeyUse(&x, 1, &purpose, &crit), XCERT_ERR_INDEX);
  Bytes ekuBad = WithExtensions(Extension("2.5.29.37", Seq({Int(1)})));
  ASSERT_EQ(Parse(ekuBad, &x), XCERT_OK);
  EXPECT_EQ(XCert_GetNthExtdKeyUse(&x, 0, &purpose, &crit), XCERT_ERR_MALFORMED);
}

// Every cut of a real certificate is refused, and the reads stay inside the
// cut (the sanitizer build sees any read past it: each cut is its own block).
TEST(XCert, TruncatedAtEveryByte) {
  const Bytes &full = lt_test::CommittedRsaCert();
  for (size_t cut = 0; cut < full.size(); cut++) {
    Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
    part.shrink_to_fit();
    XCert x;
    ASSERT_EQ(XCert_InitDER(&x, part.data(), part.size()), XCERT_ERR_MALFORMED) << cut;
    EXPECT_TRUE(IsEmptyRecord(x));
  }
  XCert x;
  EXPECT_EQ(XCert_InitDER(&x, full.data(), full.size()), XCERT_OK);
}

// A single flipped octet anywhere gives a clean result, never a crash.
TEST(XCert, CorruptedOctets) {
  Bytes der = lt_test::CommittedRsaCert();
  for (size_t i = 0; i < der.size(); i++) {
    for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x1F}}) {
      Bytes bad = der;
      bad[i] = v;
      XCert x;
      uint32_t r = XCert_InitDER(&x, bad.data(), bad.size());
      EXPECT_TRUE(r == 0 || r == 10 || r == 11 || r == 12) << i;
      UsefulBuf skid;
      uint32_t s = XCert_GetSubjectKeyID(&x, &skid);
      EXPECT_TRUE(s == 0 || s == 4 || s == 10) << i;
      if (r != 0) {
        EXPECT_TRUE(IsEmptyRecord(x));
      }
    }
  }
}

}  // namespace
