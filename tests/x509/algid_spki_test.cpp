// Algorithm identifiers and public keys: every row of the OID table from its
// dotted form, the parameter rules of each kind, and SubjectPublicKeyInfo.
#include <gtest/gtest.h>

#include "tests/support/der.h"
#include "x509/asn1_algid.h"
#include "x509/asn1_spki.h"

using namespace lt_test;

namespace {

// Keeps the DER its views point into (a moved vector keeps its bytes).
struct Parsed {
  bool ok;
  ASN1AlgID alg;
  Bytes der;
};

// Copies the input before reading, because the views in alg must point into memory that the result
// itself owns. Copying a Parsed would leave the copy's views on the source's vector, so results
// are moved or read where they are.
Parsed ReadAlg(const Bytes &der) {
  Parsed p{};
  p.der = der;
  ASN1Reader r;
  ASN1Reader_init(&r, p.der.data(), p.der.size());
  ASN1AlgID_read(&p.alg, &r);
  // Both conditions are needed: without the second, an identifier followed by stray bytes would
  // pass, since the reader stops after one element without an error.
  p.ok = !ASN1Reader_isError(&r) && ASN1Reader_remaining(&r) == 0;
  return p;
}

// A 12-octet nonce and an ICV length of 16. The rows of modes 6 and 7 share it, so 16 must stay
// acceptable to both.
const Bytes kGcmParams = Seq({Octets(Bytes(12, 0x11)), Int(16)});

// The table, written from the dotted OIDs: kind, then hash id / scheme / mode.
struct Row {
  const char *oid;
  uint32_t kind;
  uint32_t id;      // hash id (hash, ECDSA), scheme (RSA), mode (AES)
  // Compared for RSA rows only; the other kinds carry 0 here as a filler.
  uint32_t hashId;  // RSA signature hash
  Bytes params;     // a valid parameter for the kind (empty: none)
};

// Kinds and ids are written as plain numbers, so a changed constant or a table row mapped to the
// wrong entry shows up as a mismatch. The rows of kind 5 have nothing but their kind compared.
TEST(ASN1AlgID, EveryKnownOid) {
  const Row rows[] = {
      {"1.2.840.113549.2.2", 1, 1, 0, {}},
      {"1.2.840.113549.2.5", 1, 3, 0, Null()},
      {"1.3.14.3.2.26", 1, 4, 0, {}},
      {"2.16.840.1.101.3.4.2.4", 1, 5, 0, {}},
      {"2.16.840.1.101.3.4.2.1", 1, 6, 0, Null()},
      {"2.16.840.1.101.3.4.2.2", 1, 7, 0, {}},
      {"2.16.840.1.101.3.4.2.3", 1, 8, 0, {}},
      {"2.16.840.1.101.3.4.2.5", 1, 9, 0, {}},
      {"2.16.840.1.101.3.4.2.6", 1, 10, 0, {}},
      {"2.16.840.1.101.3.4.2.7", 1, 11, 0, {}},
      {"2.16.840.1.101.3.4.2.8", 1, 12, 0, {}},
      {"2.16.840.1.101.3.4.2.9", 1, 13, 0, {}},
      {"2.16.840.1.101.3.4.2.10", 1, 14, 0, {}},
      {"1.2.840.113549.1.1.2", 4, 2, 1, Null()},
      {"1.2.840.113549.1.1.3", 4, 2, 2, Null()},
      {"1.2.840.113549.1.1.4", 4, 2, 3, Null()},
      {"1.2.840.113549.1.1.5", 4, 2, 4, Null()},
      {"1.2.840.113549.1.1.14", 4, 2, 5, {}},
      {"1.2.840.113549.1.1.11", 4, 2, 6, Null()},
      {"1.2.840.113549.1.1.12", 4, 2, 7, Null()},
      {"1.2.840.113549.1.1.13", 4, 2, 8, Null()},
      {"1.2.840.113549.1.1.15", 4, 2, 9, Null()},
      {"1.2.840.113549.1.1.16", 4, 2, 10, Null()},
      {"1.2.840.113549.1.1.10", 4, 4, 4, Seq({})},
      {"1.2.840.113549.1.1.1", 4, 1, 0, Null()},
      {"1.2.840.113549.1.1.7", 4, 5, 0, {}},
      {"1.2.840.10045.4.1", 5, 0, 0, Null()},
      {"1.2.840.10045.4.3.1", 6, 5, 0, {}},
      {"1.2.840.10045.4.3.2", 6, 6, 0, {}},
      {"1.2.840.10045.4.3.3", 6, 7, 0, {}},
      {"1.2.840.10045.4.3.4", 6, 8, 0, {}},
      {"2.16.840.1.101.3.4.1.2", 3, 2, 0, Octets(Bytes(16, 0x22))},
      {"2.16.840.1.101.3.4.1.6", 3, 6, 0, kGcmParams},
      {"2.16.840.1.101.3.4.1.7", 3, 7, 0, kGcmParams},
      {"2.16.840.1.101.3.4.1.22", 3, 2, 0, Octets(Bytes(16, 0x22))},
      {"2.16.840.1.101.3.4.1.26", 3, 6, 0, kGcmParams},
      {"2.16.840.1.101.3.4.1.27", 3, 7, 0, kGcmParams},
      {"2.16.840.1.101.3.4.1.42", 3, 2, 0, Octets(Bytes(16, 0x22))},
      {"2.16.840.1.101.3.4.1.46", 3, 6, 0, kGcmParams},
      {"2.16.840.1.101.3.4.1.47", 3, 7, 0, kGcmParams},
      {"1.2.840.10045.2.1", 5, 0, 0, Oid("1.2.840.10045.3.1.7")},
      {"1.2.840.113549.1.1.8", 2, 1, 0, AlgId("2.16.840.1.101.3.4.2.1")},
  };
  for (const Row &row : rows) {
    // An empty params field leaves the parameter element out altogether. Null() does not count as
    // empty, because it encodes to the two octets 05 00.
    Bytes der = row.params.empty() ? AlgId(row.oid) : AlgId(row.oid, row.params);
    Parsed p = ReadAlg(der);
    // Stops at the first OID that does not read, since the fields of a failed read mean nothing.
    ASSERT_TRUE(p.ok) << row.oid;
    EXPECT_EQ(p.alg.kind, row.kind) << row.oid;
    switch (row.kind) {
      case ASN1_ALG_HASH:
      case ASN1_ALG_ECDSA_SHA2:
        EXPECT_EQ(p.alg.hashId, row.id) << row.oid;
        break;
      case ASN1_ALG_RSA:
        EXPECT_EQ(p.alg.scheme, row.id) << row.oid;
        EXPECT_EQ(p.alg.hashId, row.hashId) << row.oid;
        break;
      case ASN1_ALG_AES:
        EXPECT_EQ(p.alg.mode, row.id) << row.oid;
        break;
      // The id column is not consulted here. The row nests 2.16.840.1.101.3.4.2.1 as its
      // parameter, which the hash rows give id 6, and that is the mask hash expected.
      case ASN1_ALG_MGF:
        EXPECT_EQ(p.alg.mgfType, 1u);
        EXPECT_EQ(p.alg.mgfHashId, 6u);
        break;
      default:
        break;
    }
  }
  // ECB (three key sizes) is in the table but never reads.
  for (const char *ecb :
       {"2.16.840.1.101.3.4.1.1", "2.16.840.1.101.3.4.1.21", "2.16.840.1.101.3.4.1.41"}) {
    EXPECT_FALSE(ReadAlg(AlgId(ecb)).ok) << ecb;
    EXPECT_FALSE(ReadAlg(AlgId(ecb, Null())).ok) << ecb;
    // The lookup takes the content octets of the OID, without tag and length. A non-null entry
    // shows that the refusals above come from the read and not from a missing row.
    EXPECT_NE(ASN1AlgID_lookup(OidContent(ecb).data(), OidContent(ecb).size()), nullptr);
  }
}

TEST(ASN1AlgID, NamedCurves) {
  // The order matters: a curve's expected id is its position counted from 1, so
  // 1.2.840.10045.3.1.7 in seventh place must give 7. A curve inserted in the middle shifts the
  // ids expected of those after it.
  const char *curves[] = {
      "1.2.840.10045.3.1.1", "1.3.132.0.1",         "1.3.132.0.15", "1.3.132.0.33", "1.3.132.0.26",
      "1.3.132.0.27",        "1.2.840.10045.3.1.7", "1.3.132.0.16", "1.3.132.0.17", "1.3.132.0.34",
      "1.3.132.0.36",        "1.3.132.0.37",        "1.3.132.0.35", "1.3.132.0.38", "1.3.132.0.39"};
  uint32_t id = 1;
  for (const char *c : curves) {
    Parsed p = ReadAlg(AlgId(kEcPublicKey, Oid(c)));
    ASSERT_TRUE(p.ok) << c;
    EXPECT_EQ(p.alg.paramForm, ASN1_EC_NAMED_CURVE) << c;
    EXPECT_EQ(p.alg.curveId, id++) << c;
    // For a named curve oid holds the curve's own identifier, not that of the key algorithm which
    // introduced it.
    EXPECT_EQ(HexOrNull(p.alg.oid), ToHex(OidContent(c))) << c;
  }
  // A curve outside the table is not a read error. Callers that need a known curve have to check
  // curveId themselves.
  Parsed unknown = ReadAlg(AlgId(kEcPublicKey, Oid("1.3.36.3.3.2.8.1.1.7")));  // brainpoolP256r1
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.alg.curveId, ASN1_CURVE_UNKNOWN);
  EXPECT_EQ(unknown.alg.paramForm, ASN1_EC_NAMED_CURVE);
}

// Checks acceptance only; the values read are checked in Fields. Ranges are probed at their edges:
// GCM takes an ICV length of 12 but not 11 or 17, and CCM takes 4 but not 3.
TEST(ASN1AlgID, ParameterRules) {
  // This identifier and the one below both read on their own, as EveryKnownOid shows, so a refusal
  // of a case built from them comes from where they are placed.
  const Bytes sha256 = AlgId("2.16.840.1.101.3.4.2.1", Null());
  const Bytes mgf1Sha256 = AlgId("1.2.840.113549.1.1.8", sha256);
  struct Case {
    const char *what;
    Bytes der;
    bool ok;
  } cases[] = {
      {"sha256WithRSA, NULL", AlgId(kSha256WithRsa, Null()), true},
      {"sha256WithRSA, none", AlgId(kSha256WithRsa), true},
      {"sha256WithRSA, INTEGER", AlgId(kSha256WithRsa, Int(0)), false},
      {"sha256WithRSA, NULL twice", Seq({Oid(kSha256WithRsa), Null(), Null()}), false},
      {"hash, OCTET STRING", AlgId("2.16.840.1.101.3.4.2.1", Octets({})), false},
      {"PSS without parameters", AlgId("1.2.840.113549.1.1.10"), false},
      {"PSS, NULL", AlgId("1.2.840.113549.1.1.10", Null()), false},
      {"PSS hash is sha256WithRSA",
       AlgId("1.2.840.113549.1.1.10", Seq({Ctx(0, AlgId(kSha256WithRsa, Null()))})), false},
      {"PSS mask is a hash", AlgId("1.2.840.113549.1.1.10", Seq({Ctx(1, sha256)})), false},
      {"PSS fields out of order",
       AlgId("1.2.840.113549.1.1.10", Seq({Ctx(2, Int(32)), Ctx(0, sha256)})), false},
      {"OAEP, empty SEQUENCE", AlgId("1.2.840.113549.1.1.7", Seq({})), false},
      {"OAEP, none", AlgId("1.2.840.113549.1.1.7"), true},
      {"GCM ICV 11", AlgId("2.16.840.1.101.3.4.1.6", Seq({Octets(Bytes(12, 1)), Int(11)})), false},
      {"GCM ICV 12", AlgId("2.16.840.1.101.3.4.1.6", Seq({Octets(Bytes(12, 1)), Int(12)})), true},
      {"GCM ICV 17", AlgId("2.16.840.1.101.3.4.1.6", Seq({Octets(Bytes(12, 1)), Int(17)})), false},
      {"GCM no ICV", AlgId("2.16.840.1.101.3.4.1.6", Seq({Octets(Bytes(12, 1))})), false},
      {"GCM no parameters", AlgId("2.16.840.1.101.3.4.1.46"), false},
      {"CCM ICV 4", AlgId("2.16.840.1.101.3.4.1.7", Seq({Octets(Bytes(12, 1)), Int(4)})), true},
      {"CCM ICV 3", AlgId("2.16.840.1.101.3.4.1.7", Seq({Octets(Bytes(12, 1)), Int(3)})), false},
      {"CBC IV missing", AlgId("2.16.840.1.101.3.4.1.42"), false},
      {"CBC IV as NULL", AlgId("2.16.840.1.101.3.4.1.42", Null()), false},
      {"EC key without parameters", AlgId(kEcPublicKey), false},
      {"EC key, NULL", AlgId(kEcPublicKey, Null()), true},
      {"EC key, explicit parameters", AlgId(kEcPublicKey, Seq({Int(1)})), true},
      {"ecdsa-with-SHA1 without parameters", AlgId("1.2.840.10045.4.1"), false},
      {"ecdsa-with-SHA256, NULL", AlgId(kEcdsaSha256, Null()), false},
      {"MGF1 without parameters", AlgId("1.2.840.113549.1.1.8"), true},
      {"MGF1 of an RSA scheme", AlgId("1.2.840.113549.1.1.8", AlgId(kSha256WithRsa)), false},
      {"MGF1 of garbage", AlgId("1.2.840.113549.1.1.8", Int(5)), false},
      {"OID missing", Seq({Null()}), false},
      {"not a SEQUENCE", Set({Oid(kSha256WithRsa)}), false},
      {"MGF1 of MGF1", AlgId("1.2.840.113549.1.1.8", mgf1Sha256), false},
  };
  for (const Case &c : cases) EXPECT_EQ(ReadAlg(c.der).ok, c.ok) << c.what;
}

TEST(ASN1AlgID, Fields) {
  // An empty SEQUENCE omits all PSS fields, so the reader has to supply the defaults: SHA-1 (id 4)
  // for both the hash and the mask, a salt of 20 octets and trailer field 1.
  Parsed pss = ReadAlg(AlgId("1.2.840.113549.1.1.10", Seq({})));
  ASSERT_TRUE(pss.ok);
  EXPECT_EQ(pss.alg.hashId, 4u);
  EXPECT_EQ(pss.alg.mgfType, 1u);
  EXPECT_EQ(pss.alg.mgfHashId, 4u);
  EXPECT_EQ(pss.alg.saltLength, 20);
  EXPECT_EQ(pss.alg.trailerField, 1);

  const Bytes sha384 = AlgId("2.16.840.1.101.3.4.2.2");
  // Gives each field a value other than its default, and the two hashes differ (7 and 8), so a
  // field that is skipped or swapped with another cannot pass.
  Parsed full = ReadAlg(AlgId(
      "1.2.840.113549.1.1.10",
      Seq({Ctx(0, sha384), Ctx(1, AlgId("1.2.840.113549.1.1.8", AlgId("2.16.840.1.101.3.4.2.3"))),
           Ctx(2, Int(0xFF)), Ctx(3, Int(2))})));
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.alg.scheme, 4u);
  EXPECT_EQ(full.alg.hashId, 7u);
  EXPECT_EQ(full.alg.mgfHashId, 8u);
  EXPECT_EQ(full.alg.saltLength, 0xFF);
  EXPECT_EQ(full.alg.trailerField, 2);

  // Salt length and trailer field are 8-bit fields: a value that does not
  // fit is refused, never cut to its low octet (304 would read as 48).
  struct {
    const char *what;
    // Wider than the fields under test, so that out-of-range values reach the encoder whole. Cut
    // to the low octet, trailers 257 and -255 would both become 1, the default, and salt 256 would
    // become 0.
    int64_t salt, trailer;
    bool ok;
  } widths[] = {
      {"salt 304", 304, 1, false},       {"salt 256", 256, 1, false},
      {"salt -1", -1, 1, false},         {"salt 0", 0, 1, true},
      {"trailer 257", 20, 257, false},   {"trailer 256", 20, 256, false},
      {"trailer -255", 20, -255, false}, {"trailer 255", 20, 255, true},
  };
  for (const auto &wc : widths) {
    Parsed p = ReadAlg(
        AlgId("1.2.840.113549.1.1.10", Seq({Ctx(2, Int(wc.salt)), Ctx(3, Int(wc.trailer))})));
    EXPECT_EQ(p.ok, wc.ok) << wc.what;
    // The fields are compared only for accepted rows, whose values fit in 8 bits, so the casts
    // below lose nothing.
    if (wc.ok) {
      EXPECT_EQ(p.alg.saltLength, static_cast<uint8_t>(wc.salt)) << wc.what;
      EXPECT_EQ(p.alg.trailerField, static_cast<uint8_t>(wc.trailer)) << wc.what;
    }
  }

  // The nonce octets all differ, so a view that starts or ends at the wrong place changes the
  // text.
  Parsed gcm = ReadAlg(
      AlgId("2.16.840.1.101.3.4.1.46", Seq({Octets(Hex("000102030405060708090a0b")), Int(13)})));
  ASSERT_TRUE(gcm.ok);
  EXPECT_EQ(HexOrNull(gcm.alg.nonce), "000102030405060708090a0b");
  EXPECT_EQ(gcm.alg.icvLength, 13);
  // The CBC parameter is a bare OCTET STRING with no SEQUENCE around it, and iv views its 16
  // content octets.
  Parsed cbc =
      ReadAlg(AlgId("2.16.840.1.101.3.4.1.42", Octets(Hex("00112233445566778899aabbccddeeff"))));
  EXPECT_EQ(HexOrNull(cbc.alg.iv), "00112233445566778899aabbccddeeff");

  // An unknown OID still reads, and the caller has to look at kind. The first two arcs share one
  // octet, 1 * 40 + 2 = 42 = 0x2a, followed by 03 and 04.
  Parsed unk = ReadAlg(AlgId("1.2.3.4"));
  ASSERT_TRUE(unk.ok);
  EXPECT_EQ(unk.alg.kind, ASN1_ALG_UNKNOWN);
  EXPECT_EQ(unk.alg.hasParams, 0);
  EXPECT_EQ(HexOrNull(unk.alg.oid), "2a0304");
  Parsed unkp = ReadAlg(AlgId("1.2.3.4", Seq({Int(7)})));
  ASSERT_TRUE(unkp.ok);
  EXPECT_EQ(unkp.alg.hasParams, 1);
  // params covers the whole element with its tag and length: 30 03 around the INTEGER 02 01 07.
  EXPECT_EQ(HexOrNull(unkp.alg.params), "3003020107");
  EXPECT_FALSE(ReadAlg(AlgId("1.2.3.4", Cat({Int(1), Int(2)}))).ok) << "one parameter element only";

  Parsed ecNull = ReadAlg(AlgId(kEcPublicKey, Null()));
  EXPECT_EQ(ecNull.alg.paramForm, ASN1_EC_NULL_PARAMS);
  // Parameters that are neither an OID nor NULL are kept as raw encoding for the caller and not
  // interpreted.
  Parsed ecOther = ReadAlg(AlgId(kEcPublicKey, Seq({Int(1)})));
  EXPECT_EQ(ecOther.alg.paramForm, ASN1_EC_OTHER_PARAMS);
  EXPECT_EQ(HexOrNull(ecOther.alg.params), "3003020101");
}

// A chain of nested identifiers deep enough to exhaust a TEE stack if each
// level recursed is refused at once.
TEST(ASN1AlgID, DeepNestingIsRefused) {
  // The innermost identifier is valid, so it is the nesting and not a malformed end that has to
  // cause the refusal.
  Bytes inner = AlgId("2.16.840.1.101.3.4.2.1");
  // Each pass wraps the whole previous encoding as the parameter of another MGF1, giving 5000
  // levels around the hash.
  for (int i = 0; i < 5000; i++) inner = AlgId("1.2.840.113549.1.1.8", inner);
  // Field [1] of the PSS parameters is where a mask generation function belongs, so the reader
  // does get to the chain.
  Bytes der = AlgId("1.2.840.113549.1.1.10", Seq({Ctx(1, inner)}));
  EXPECT_FALSE(ReadAlg(der).ok);
}

// The key fields are views into der, so the buffer has to outlive the result.
ASN1SubjectPublicKeyInfo Spki(const Bytes &der) {
  return XCertFormat_PubKeyDER2SPKI(der.data(), der.size());
}

TEST(SubjectPublicKeyInfo, Rsa) {
  Bytes modulus = Magnitude(256);
  Bytes der = RsaSpki(modulus);  // INTEGER 00 + 256 octets
  ASN1SubjectPublicKeyInfo k = Spki(der);
  EXPECT_EQ(k.algorithm.kind, ASN1_ALG_RSA);
  EXPECT_EQ(k.algorithm.scheme, ASN1_RSA_KEY);
  // The modulus comes back without the 00 octet that the INTEGER needs to stay positive: 256
  // octets, not 257.
  EXPECT_EQ(HexOrNull(k.modulus), ToHex(modulus));
  // For RSA, key holds the public exponent, here 65537; for EC it holds the point.
  EXPECT_EQ(HexOrNull(k.key), "010001");

  // Leniency applies only after the outer SEQUENCE. Extra bytes inside it, or after the
  // RSAPublicKey within the key bits, are refused in the next test.
  Bytes trailing = Cat({der, Hex("0000")});
  EXPECT_EQ(Spki(trailing).algorithm.kind, ASN1_ALG_RSA) << "bytes after the key are ignored";
}

TEST(SubjectPublicKeyInfo, Rejected) {
  const Bytes rsaAlg = AlgId(kRsaEncryption, Null());
  // Valid together with rsaAlg, so each case built from the two fails for the one thing it
  // changes.
  const Bytes goodKey = Seq({UInt(Magnitude(64)), UInt({0x03})});
  struct Case {
    const char *what;
    Bytes der;
  } cases[] = {
      {"one unused bit", Seq({rsaAlg, Bits(1, goodKey)})},
      {"negative modulus", Seq({rsaAlg, Bits(0, Seq({Tlv(0x02, Hex("8001")), UInt({3})}))})},
      {"exponent missing", Seq({rsaAlg, Bits(0, Seq({UInt(Magnitude(64))}))})},
      {"third INTEGER", Seq({rsaAlg, Bits(0, Seq({UInt(Magnitude(64)), UInt({3}), UInt({3})}))})},
      {"bytes after RSAPublicKey", Seq({rsaAlg, Bits(0, Cat({goodKey, Hex("00")}))})},
      {"key bits not DER", Seq({rsaAlg, Bits(0, Hex("FFFF"))})},
      {"no key bits", Seq({rsaAlg})},
      {"element after the key", Seq({rsaAlg, Bits(0, goodKey), Null()})},
      {"algorithm unreadable", Seq({Seq({}), Bits(0, goodKey)})},
      {"empty", {}},
  };
  for (const Case &c : cases) {
    ASN1SubjectPublicKeyInfo k = Spki(c.der);
    EXPECT_EQ(k.algorithm.kind, ASN1_ALG_INVALID_KEY) << c.what;
    // The views must be null even when the fault comes after a readable modulus, as with a third
    // INTEGER, so that no half-read key gets out.
    EXPECT_EQ(k.modulus.ptr, nullptr) << c.what;
    EXPECT_EQ(k.key.ptr, nullptr) << c.what;
  }
}

TEST(SubjectPublicKeyInfo, EcKeyHasNoModulus) {
  // The key bits of an EC key are the point itself, with no DER inside: the octet 04 and then 64
  // more, all of which key must return.
  Bytes point = Cat({{0x04}, Bytes(64, 0x33)});
  Bytes der = Seq({AlgId(kEcPublicKey, Oid("1.3.132.0.34")), Bits(0, point)});
  ASN1SubjectPublicKeyInfo k = Spki(der);
  EXPECT_EQ(k.algorithm.kind, ASN1_ALG_EC);
  // 1.3.132.0.34 stands tenth in the list of NamedCurves.
  EXPECT_EQ(k.algorithm.curveId, 10u);
  EXPECT_EQ(HexOrNull(k.key), ToHex(point));
  EXPECT_EQ(k.modulus.ptr, nullptr);
  EXPECT_EQ(k.modulus.len, 0u);
}

}  // namespace
