// PEM decoding in place and the bundle reader: markers, groups, labels,
// counts and the DER form.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/der.h"
#include "tests/x509/cert_fixtures.h"
#include "x509/cert_bundle.h"
#include "x509/pem.h"

using namespace lt_test;

namespace {

// Runs the PEM decoder and the bundle reader over tables of small texts and DER strings, each
// paired with its expected result. Both work in place on the buffer they are given, so the helpers
// Pem2Der and Parse own a private buffer, make the call and copy the output into a plain struct
// before the buffer goes away. Parse also checks that each view lies inside that buffer. Inputs
// are built from hand-written blocks, or from generated certificates that differ in their serial
// number, which lets order be checked.
struct Decoded {
  bool found;
  Bytes der;
  uint32_t label;
  size_t consumed;
  bool atStart;
};

Decoded Pem2Der(const std::string &text) {
  Bytes buf = Text(text);
  // 99 is a marker value: if it is still there after the call, the decoder stored nothing.
  uint32_t label = 99;
  size_t consumed = 99;
  UsefulBuf out = XCertFormat_PEM2DER(buf.data(), buf.size(), &label, &consumed);
  Decoded d{out.ptr != nullptr, {}, label, consumed, out.ptr == buf.data()};
  if (out.ptr != nullptr) d.der.assign(out.ptr, out.ptr + out.len);
  return d;
}

// The body goes in as it is and must bring its own line end; an empty one puts END on the line
// right after BEGIN.
std::string Block(const std::string &body, const char *label = "CERTIFICATE") {
  return std::string("-----BEGIN ") + label + "-----\n" + body + "-----END " + label + "-----\n";
}

TEST(Pem2Der, Groups) {
  struct Case {
    const char *what;
    std::string text;
    bool found;
    const char *der;
  } cases[] = {
      {"QQ==", Block("QQ==\n"), true, "41"},
      {"QUI=", Block("QUI=\n"), true, "4142"},
      {"QUJD", Block("QUJD\n"), true, "414243"},
      {"Q===", Block("Q===\n"), false, ""},
      {"=== =", Block("====\n"), false, ""},
      {"group across a line break", Block("QU\nJD\n"), false, ""},
      {"three left over", Block("QUJDQUI\n"), false, ""},
      {"character outside the alphabet", Block("QU*D\n"), false, ""},
      {"padding ends decoding", Block("QQ==QUJD\n"), true, "41"},
      {"whitespace of every kind between groups", Block("\t\v\f\r QUJD \r\n\tQUJD\n"), true,
       "414243414243"},
      {"empty body", Block(""), true, ""},
      {"URL-safe alphabet", Block("-_-_\n"), false, ""},
      {"all 64 characters",
       Block("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\n"), true,
       "00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf"
       "3dfbf"},
      {"END before BEGIN", "-----END CERTIFICATE-----\nQUJD\n-----BEGIN CERTIFICATE-----\n", false,
       ""},
      {"no END", "-----BEGIN CERTIFICATE-----\nQUJD\n", false, ""},
      {"labels differ", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END X509 CRL-----\n", false, ""},
      {"no markers", "QUJD", false, ""},
      {"lower-case label", Block("QUJD\n", "certificate"), false, ""},
  };
  for (const Case &c : cases) {
    Decoded d = Pem2Der(c.text);
    EXPECT_EQ(d.found, c.found) << c.what;
    if (!c.found) {
      EXPECT_EQ(d.label, 99u) << c.what << ": nothing stored on failure";
      EXPECT_EQ(d.consumed, 99u) << c.what;
      continue;
    }
    EXPECT_TRUE(d.atStart) << c.what;
    EXPECT_EQ(ToHex(d.der), c.der) << c.what;
  }
}

TEST(Pem2Der, RealCertificateCrlfAndConsumedLength) {
  const Bytes &der = lt_test::CommittedRsaCert();
  std::string text = "leading text\r\n" + Pem(der, "CERTIFICATE", 64, "\r\n") + "trailing";
  Decoded d = Pem2Der(text);
  ASSERT_TRUE(d.found);
  EXPECT_TRUE(d.atStart);
  EXPECT_EQ(d.der, der);
  EXPECT_EQ(d.label, 0u);
  EXPECT_EQ(d.consumed, text.find("-----END CERTIFICATE-----") + 17);

  // One line of 63 characters: a line break falls inside a group.
  std::string b64 = Base64(der, 64, "\n");
  size_t firstBreak = b64.find('\n');
  std::string broken = b64;
  broken.erase(firstBreak - 1, 1);
  broken.insert(firstBreak, 1, b64[firstBreak - 1]);  // the moved character starts the next line
  std::string text2 = "-----BEGIN CERTIFICATE-----\n" + broken + "-----END CERTIFICATE-----\n";
  Bytes buf = Text(text2);
  Bytes before = buf;
  UsefulBuf out = XCertFormat_PEM2DER(buf.data(), buf.size(), nullptr, nullptr);
  EXPECT_EQ(out.ptr, nullptr);
  EXPECT_EQ(buf, before) << "a block that does not decode leaves the text as it was";
}

// The label decides before the position in the text: with a request first and a certificate after
// it, the certificate is returned, as label 0 and octet 41.
TEST(Pem2Der, LabelSearchOrder) {
  struct Case {
    const char *what;
    std::string text;
    uint32_t label;
    const char *der;
  } cases[] = {
      {"PUBLIC KEY", Block("QUJD\n", "PUBLIC KEY"), 8, "414243"},
      {"CERTIFICATE REQUEST then CERTIFICATE",
       Block("QUJD\n", "CERTIFICATE REQUEST") + Block("QQ==\n"), 0, "41"},
      {"ENCRYPTED PRIVATE KEY", Block("QUJD\n", "ENCRYPTED PRIVATE KEY"), 6, "414243"},
      {"CMS", Block("QUJD\n", "CMS"), 4, "414243"},
      {"X509 CRL", Block("QUJD\n", "X509 CRL"), 1, "414243"},
  };
  for (const Case &c : cases) {
    Decoded d = Pem2Der(c.text);
    ASSERT_TRUE(d.found) << c.what;
    EXPECT_EQ(d.label, c.label) << c.what;
    EXPECT_EQ(ToHex(d.der), c.der) << c.what;
  }
}

struct Bundle {
  int32_t result;
  std::vector<Bytes> certs;
  size_t nonNull;
};

Bundle Parse(Bytes buf, uint32_t entries = 4) {
  // Entries start as a bogus non-null view, so one that the reader neither fills nor clears fails
  // the bounds check below instead of passing for empty.
  std::vector<UsefulBuf> certs(entries, UsefulBuf{reinterpret_cast<uint8_t *>(1), 1});
  // Asks for no spare capacity, so that a read past the end leaves the allocation, where a memory
  // checker can notice it.
  buf.shrink_to_fit();
  Bundle b{};
  b.result = XCertFormat_ParseChainBundle(buf.data(), buf.size(), certs.data(), entries);
  for (const UsefulBuf &c : certs) {
    if (c.ptr == nullptr && c.len == 0) continue;
    if (c.ptr < buf.data() || c.ptr + c.len > buf.data() + buf.size()) {
      ADD_FAILURE() << "a view outside the bundle";
      continue;
    }
    b.nonNull++;
    b.certs.emplace_back(c.ptr, c.ptr + c.len);
  }
  return b;
}

Bytes Der(int n) {
  CertParts p;
  p.serial = Int(n);
  return Cert(p);
}

Bytes WithoutLast(Bytes b) {
  b.pop_back();
  return b;
}

std::string Pems(int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += Pem(Der(i + 1));
  return s;
}

TEST(ChainBundle, Results) {
  struct Case {
    const char *what;
    Bytes bundle;
    uint32_t entries;
    int32_t result;
    size_t found;
  } cases[] = {
      {"one PEM", Text(Pems(1)), 4, XCERT_BUNDLE_OK, 1},
      {"three PEM", Text(Pems(3)), 4, XCERT_BUNDLE_OK, 3},
      {"four PEM", Text(Pems(4)), 4, XCERT_BUNDLE_OK, 4},
      {"five PEM", Text(Pems(5)), 4, XCERT_BUNDLE_TOO_MANY, 4},
      {"two PEM, one entry", Text(Pems(2)), 1, XCERT_BUNDLE_TOO_MANY, 1},
      {"no entries", Text(Pems(1)), 0, XCERT_BUNDLE_TOO_MANY, 0},
      {"empty", {}, 4, XCERT_BUNDLE_EMPTY, 0},
      {"only text", Text("Just some text, no block at all.\n"), 4, XCERT_BUNDLE_BAD_DER, 0},
      {"PUBLIC KEY only", Text(Block("QUJD\n", "PUBLIC KEY")), 4, XCERT_BUNDLE_NOT_CERT, 0},
      {"CERTIFICATE then PUBLIC KEY", Text(Pems(1) + Block("QUJD\n", "PUBLIC KEY")), 4,
       XCERT_BUNDLE_NOT_CERT, 1},
      {"REQUEST then CERTIFICATE", Text(Block("QUJD\n", "CERTIFICATE REQUEST") + Pems(1)), 4,
       XCERT_BUNDLE_OK, 1},
      {"PEM with trailing text", Text(Pems(2) + "trailing words\n"), 4, XCERT_BUNDLE_OK, 2},
      {"PEM, broken block after a good one", Text(Pems(1) + Block("QU\nJD\n")), 4, XCERT_BUNDLE_OK,
       1},
      {"empty PEM block", Text(Block("")), 4, XCERT_BUNDLE_EMPTY, 0},
      {"one DER", Der(1), 4, XCERT_BUNDLE_OK, 1},
      {"two DER", Cat({Der(1), Der(2)}), 4, XCERT_BUNDLE_OK, 2},
      {"two DER and a stray octet", Cat({Der(1), Der(2), {0x00}}), 4, XCERT_BUNDLE_BAD_DER, 2},
      {"five DER", Cat({Der(1), Der(2), Der(3), Der(4), Der(5)}), 4, XCERT_BUNDLE_TOO_MANY, 4},
      {"DER cut short", WithoutLast(Der(1)), 4, XCERT_BUNDLE_BAD_DER, 0},
      {"DER indefinite length", Hex("3080 0500 0000"), 4, XCERT_BUNDLE_BAD_DER, 0},
      {"DER any element", Hex("0500"), 4, XCERT_BUNDLE_OK, 1},
  };
  for (const Case &c : cases) {
    Bundle b = Parse(c.bundle, c.entries);
    EXPECT_EQ(b.result, c.result) << c.what;
    EXPECT_EQ(b.nonNull, c.found) << c.what;
  }
}

TEST(ChainBundle, ViewsAndOrder) {
  Bundle pem = Parse(Text(Pems(3)));
  ASSERT_EQ(pem.result, XCERT_BUNDLE_OK);
  ASSERT_EQ(pem.certs.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(pem.certs[static_cast<size_t>(i)], Der(i + 1)) << i;

  Bundle der = Parse(Cat({Der(7), Der(8)}));
  ASSERT_EQ(der.certs.size(), 2u);
  EXPECT_EQ(der.certs[0], Der(7));
  EXPECT_EQ(der.certs[1], Der(8));

  // The first view starts at the buffer's first byte.
  Bytes buf = Text(Pems(2));
  UsefulBuf certs[4];
  ASSERT_EQ(XCertFormat_ParseChainBundle(buf.data(), buf.size(), certs, 4), XCERT_BUNDLE_OK);
  EXPECT_EQ(certs[0].ptr, buf.data());
  EXPECT_EQ(certs[2].ptr, nullptr);
  EXPECT_EQ(certs[3].len, 0u);
}

// A text whose first block does not decode is read as DER, from the text's
// own bytes: "-----" is an element of 45 octets, and base64 characters make
// valid identifiers and short lengths, so this text splits into more
// elements than there are entries.
TEST(ChainBundle, BrokenPemFallsBackToDer) {
  std::string b64 = Base64(Der(1), 64, "\n");
  b64.insert(10, "\n");
  Bundle b = Parse(Text("-----BEGIN CERTIFICATE-----\n" + b64 + "-----END CERTIFICATE-----\n"));
  EXPECT_EQ(b.result, XCERT_BUNDLE_TOO_MANY);
}

// Every cut of a PEM bundle ends in a result, views inside the bundle.
TEST(ChainBundle, TruncatedPem) {
  Bytes full = Text(Pems(2));
  // Steps of 3 against groups of 4 make successive cuts fall at each position within a group.
  // Parse does the bounds check on the views; here only a positive result would fail.
  for (size_t cut = 0; cut < full.size(); cut += 3) {
    Bundle b = Parse(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
    EXPECT_LE(b.result, 0) << cut;
  }
}

}  // namespace
