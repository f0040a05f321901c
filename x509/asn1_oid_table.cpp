// The known algorithm OIDs and named curves, in search order.
#include <string.h>

#include "x509/asn1_algid.h"

namespace {

// OID arcs shared by many rows, as DER content octets.
#define LT_OID_RSADSI_DIGEST(x)                 \
  8, {                                          \
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, x \
  }
// The length and the octets come from one macro, so they fill oidLen and oid together and must
// agree. Nine octets take up the whole of ASN1AlgIDRow::oid; a longer OID would need a larger
// array.
#define LT_OID_PKCS1(x)                               \
  9, {                                                \
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, x \
  }
#define LT_OID_NIST_HASH(x)                           \
  9, {                                                \
    0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, x \
  }
// Differs from the hash arc only in its eighth octet, so the same last octet means different
// things: 0x01 is SHA-256 there and AES ECB here.
#define LT_OID_NIST_AES(x)                            \
  9, {                                                \
    0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, x \
  }
// ECDSA with SHA-1 lies outside this arc (0x04, 0x01), so its seven octets are spelled out in the
// table.
#define LT_OID_ECDSA_SHA2(x)                    \
  8, {                                          \
    0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, x \
  }

// The row fields are one octet wide, so kinds and ids must stay at or below 255.
constexpr uint8_t kHash = ASN1_ALG_HASH;
constexpr uint8_t kRsa = ASN1_ALG_RSA;
constexpr uint8_t kEcdsa2 = ASN1_ALG_ECDSA_SHA2;
constexpr uint8_t kAes = ASN1_ALG_AES;

// Columns: OID length, OID, kind, id, hashId. ReadBody switches on the kind and uses the id as
// hash, scheme or mode. Only the PKCS #1 v1.5 signature rows need a hashId, since PSS takes its
// hash from the parameters. AES rows repeat once per key size and the size is not kept: 0x02, 0x16
// and 0x2A all give ASN1_AES_CBC.
const ASN1AlgIDRow kAlgorithms[] = {
    {LT_OID_RSADSI_DIGEST(0x02), kHash, ASN1_HASH_MD2, 0},
    {LT_OID_RSADSI_DIGEST(0x05), kHash, ASN1_HASH_MD5, 0},
    {5, {0x2B, 0x0E, 0x03, 0x02, 0x1A}, kHash, ASN1_HASH_SHA1, 0},
    {LT_OID_NIST_HASH(0x04), kHash, ASN1_HASH_SHA224, 0},
    {LT_OID_NIST_HASH(0x01), kHash, ASN1_HASH_SHA256, 0},
    {LT_OID_NIST_HASH(0x02), kHash, ASN1_HASH_SHA384, 0},
    {LT_OID_NIST_HASH(0x03), kHash, ASN1_HASH_SHA512, 0},
    {LT_OID_NIST_HASH(0x05), kHash, ASN1_HASH_SHA512_224, 0},
    {LT_OID_NIST_HASH(0x06), kHash, ASN1_HASH_SHA512_256, 0},
    {LT_OID_NIST_HASH(0x07), kHash, ASN1_HASH_SHA3_224, 0},
    {LT_OID_NIST_HASH(0x08), kHash, ASN1_HASH_SHA3_256, 0},
    {LT_OID_NIST_HASH(0x09), kHash, ASN1_HASH_SHA3_384, 0},
    {LT_OID_NIST_HASH(0x0A), kHash, ASN1_HASH_SHA3_512, 0},
    {LT_OID_PKCS1(0x02), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_MD2},
    {LT_OID_PKCS1(0x03), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_MD4},
    {LT_OID_PKCS1(0x04), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_MD5},
    {LT_OID_PKCS1(0x05), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_SHA1},
    {LT_OID_PKCS1(0x0E), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_SHA224},
    {LT_OID_PKCS1(0x0B), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_SHA256},
    {LT_OID_PKCS1(0x0C), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_SHA384},
    {LT_OID_PKCS1(0x0D), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_SHA512},
    {LT_OID_PKCS1(0x0F), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_SHA512_224},
    {LT_OID_PKCS1(0x10), kRsa, ASN1_RSA_PKCS1_V15_SIG, ASN1_HASH_SHA512_256},
    {LT_OID_PKCS1(0x0A), kRsa, ASN1_RSA_PSS_SIG, 0},
    {LT_OID_PKCS1(0x01), kRsa, ASN1_RSA_KEY, 0},
    {LT_OID_PKCS1(0x07), kRsa, ASN1_RSA_OAEP, 0},
    {7, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01}, ASN1_ALG_EC, 0, 0},
    {LT_OID_ECDSA_SHA2(0x01), kEcdsa2, ASN1_HASH_SHA224, 0},
    {LT_OID_ECDSA_SHA2(0x02), kEcdsa2, ASN1_HASH_SHA256, 0},
    {LT_OID_ECDSA_SHA2(0x03), kEcdsa2, ASN1_HASH_SHA384, 0},
    {LT_OID_ECDSA_SHA2(0x04), kEcdsa2, ASN1_HASH_SHA512, 0},
    {LT_OID_NIST_AES(0x01), kAes, ASN1_AES_ECB, 0},
    {LT_OID_NIST_AES(0x02), kAes, ASN1_AES_CBC, 0},
    {LT_OID_NIST_AES(0x06), kAes, ASN1_AES_GCM, 0},
    {LT_OID_NIST_AES(0x07), kAes, ASN1_AES_CCM, 0},
    {LT_OID_NIST_AES(0x15), kAes, ASN1_AES_ECB, 0},
    {LT_OID_NIST_AES(0x16), kAes, ASN1_AES_CBC, 0},
    {LT_OID_NIST_AES(0x1A), kAes, ASN1_AES_GCM, 0},
    {LT_OID_NIST_AES(0x1B), kAes, ASN1_AES_CCM, 0},
    {LT_OID_NIST_AES(0x29), kAes, ASN1_AES_ECB, 0},
    {LT_OID_NIST_AES(0x2A), kAes, ASN1_AES_CBC, 0},
    {LT_OID_NIST_AES(0x2E), kAes, ASN1_AES_GCM, 0},
    {LT_OID_NIST_AES(0x2F), kAes, ASN1_AES_CCM, 0},
    {7, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}, ASN1_ALG_EC, 0, 0},
    {LT_OID_PKCS1(0x08), ASN1_ALG_MGF, ASN1_MGF_MGF1, 0},
};
// Catches a row added or dropped by accident, but not a wrong octet or a duplicate, where the
// earlier row would win.
static_assert(sizeof(kAlgorithms) / sizeof(kAlgorithms[0]) == 45, "45 known algorithms");

#undef LT_OID_RSADSI_DIGEST
#undef LT_OID_PKCS1
#undef LT_OID_NIST_HASH
#undef LT_OID_NIST_AES
#undef LT_OID_ECDSA_SHA2

// Holds no id, so moving a row silently changes the ids of the curves around it.
struct CurveRow {
  uint8_t oidLen;
  // Sized for the X9.62 arc. The five-octet SECG OIDs leave three zero octets, which oidLen keeps
  // out of the comparison.
  uint8_t oid[8];
};

#define LT_OID_X962_PRIME(x)                    \
  8, {                                          \
    0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, x \
  }
#define LT_OID_SECG(x)        \
  5, {                        \
    0x2B, 0x81, 0x04, 0x00, x \
  }

// Curve id = position + 1.
const CurveRow kCurves[] = {
    {LT_OID_X962_PRIME(0x01)},  // P-192
    {LT_OID_SECG(0x01)},        // K-163
    {LT_OID_SECG(0x0F)},        // B-163
    {LT_OID_SECG(0x21)},        // P-224
    {LT_OID_SECG(0x1A)},        // K-233
    {LT_OID_SECG(0x1B)},        // B-233
    {LT_OID_X962_PRIME(0x07)},  // P-256
    {LT_OID_SECG(0x10)},        // K-283
    {LT_OID_SECG(0x11)},        // B-283
    {LT_OID_SECG(0x22)},        // P-384
    {LT_OID_SECG(0x24)},        // K-409
    {LT_OID_SECG(0x25)},        // B-409
    {LT_OID_SECG(0x23)},        // P-521
    {LT_OID_SECG(0x26)},        // K-571
    {LT_OID_SECG(0x27)},        // B-571
};
// A sixteenth row would get id 16, which is ASN1_CURVE_UNKNOWN. The count does not check order:
// P-256 must stay seventh to match ASN1_CURVE_P256.
static_assert(sizeof(kCurves) / sizeof(kCurves[0]) == 15, "15 named curves");

#undef LT_OID_X962_PRIME
#undef LT_OID_SECG

bool SameOid(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen) {
  // Lengths are compared first, so memcmp stays within both buffers and a mere prefix does not
  // match. The zero test keeps a null pointer with length 0 away from memcmp.
  return aLen == bLen && (aLen == 0 || memcmp(a, b, aLen) == 0);
}

}  // namespace

// The result points into the static table, so it stays valid and is not to be freed.
const ASN1AlgIDRow *ASN1AlgID_lookup(const uint8_t *oid, size_t oidLen) {
  for (const ASN1AlgIDRow &row : kAlgorithms) {
    if (SameOid(row.oid, row.oidLen, oid, oidLen)) return &row;
  }
  // Not a parse failure: ReadBody then records ASN1_ALG_UNKNOWN with the raw OID and any
  // parameters.
  return nullptr;
}

uint32_t ASN1AlgID_lookupCurve(const uint8_t *oid, size_t oidLen) {
  uint32_t id = 1;
  for (const CurveRow &row : kCurves) {
    if (SameOid(row.oid, row.oidLen, oid, oidLen)) return id;
    id++;
  }
  // Ids start at 1, which leaves 0 free for this. ReadEcParams turns it into ASN1_CURVE_UNKNOWN
  // and still keeps the curve OID.
  return 0;
}
