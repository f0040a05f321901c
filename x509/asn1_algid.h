// AlgorithmIdentifier: an OID and its parameters, mapped through one table of
// known algorithms onto a kind with kind-specific fields.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "x509/asn1_reader.h"

// Algorithm kinds.
constexpr uint32_t ASN1_ALG_HASH = 1;
constexpr uint32_t ASN1_ALG_MGF = 2;
constexpr uint32_t ASN1_ALG_AES = 3;
constexpr uint32_t ASN1_ALG_RSA = 4;
constexpr uint32_t ASN1_ALG_EC = 5;  // elliptic-curve key, also ECDSA with SHA-1
constexpr uint32_t ASN1_ALG_ECDSA_SHA2 = 6;
constexpr uint32_t ASN1_ALG_UNKNOWN = 7;      // OID not in the table
constexpr uint32_t ASN1_ALG_INVALID_KEY = 9;  // set only when a public key does not parse

// Hash ids.
constexpr uint32_t ASN1_HASH_MD2 = 1;
constexpr uint32_t ASN1_HASH_MD4 = 2;
constexpr uint32_t ASN1_HASH_MD5 = 3;
constexpr uint32_t ASN1_HASH_SHA1 = 4;
constexpr uint32_t ASN1_HASH_SHA224 = 5;
constexpr uint32_t ASN1_HASH_SHA256 = 6;
constexpr uint32_t ASN1_HASH_SHA384 = 7;
constexpr uint32_t ASN1_HASH_SHA512 = 8;
constexpr uint32_t ASN1_HASH_SHA512_224 = 9;
constexpr uint32_t ASN1_HASH_SHA512_256 = 10;
constexpr uint32_t ASN1_HASH_SHA3_224 = 11;
constexpr uint32_t ASN1_HASH_SHA3_256 = 12;
constexpr uint32_t ASN1_HASH_SHA3_384 = 13;
constexpr uint32_t ASN1_HASH_SHA3_512 = 14;

// MGF types.
constexpr uint32_t ASN1_MGF_MGF1 = 1;

// AES modes.
constexpr uint32_t ASN1_AES_ECB = 1;
constexpr uint32_t ASN1_AES_CBC = 2;
constexpr uint32_t ASN1_AES_GCM = 6;
constexpr uint32_t ASN1_AES_CCM = 7;

// RSA schemes.
constexpr uint32_t ASN1_RSA_KEY = 1;
constexpr uint32_t ASN1_RSA_PKCS1_V15_SIG = 2;
constexpr uint32_t ASN1_RSA_PSS_SIG = 4;
constexpr uint32_t ASN1_RSA_OAEP = 5;

// Elliptic-curve parameter forms.
constexpr uint32_t ASN1_EC_NAMED_CURVE = 0;
constexpr uint32_t ASN1_EC_OTHER_PARAMS = 1;
constexpr uint32_t ASN1_EC_NULL_PARAMS = 2;

// Named curve ids, 1..15 in table order; 16 for a curve OID not listed.
constexpr uint32_t ASN1_CURVE_P192 = 1;
constexpr uint32_t ASN1_CURVE_P224 = 4;
constexpr uint32_t ASN1_CURVE_P256 = 7;
constexpr uint32_t ASN1_CURVE_P384 = 10;
constexpr uint32_t ASN1_CURVE_P521 = 13;
constexpr uint32_t ASN1_CURVE_UNKNOWN = 16;

// PSS defaults.
constexpr uint8_t ASN1_PSS_DEFAULT_SALT_LENGTH = 20;
constexpr uint8_t ASN1_PSS_DEFAULT_TRAILER_FIELD = 1;

// A parsed AlgorithmIdentifier. Only the fields of its kind are filled; the
// readers start from a zeroed record, so the others are 0. Views point into
// the DER the record was read from.
struct ASN1AlgID {
  uint32_t kind;
  uint32_t hashId;       // hash; RSA scheme 2 and PSS; ECDSA with SHA-2
  uint32_t scheme;       // RSA
  uint32_t mode;         // AES
  uint32_t mgfType;      // MGF; PSS
  uint32_t mgfHashId;    // MGF1's hash: MGF; PSS
  uint8_t saltLength;    // PSS, low octet
  uint8_t trailerField;  // PSS, low octet
  uint8_t icvLength;     // AES GCM and CCM
  uint8_t hasParams;     // unknown OID: a parameter element follows the OID
  uint32_t paramForm;    // elliptic curve
  uint32_t curveId;      // elliptic curve, named form
  UsefulBuf iv;          // AES CBC
  UsefulBuf nonce;       // AES GCM and CCM
  UsefulBuf oid;         // unknown OID: the OID; named curve: the curve OID
  UsefulBuf params;      // unknown OID, EC other parameters: the whole element
};

// Reads one AlgorithmIdentifier; failures put the reader into error.
void ASN1AlgID_read(ASN1AlgID *out, ASN1Reader *r);

// Table look-ups on OIDs in DER content form: the algorithm row (null if
// the OID is not known) and the named-curve id (0 if not listed).
struct ASN1AlgIDRow {
  uint8_t oidLen;
  uint8_t oid[9];
  uint8_t kind;
  uint8_t id;      // hash id, RSA scheme or AES mode
  uint8_t hashId;  // RSA signature schemes
};
const ASN1AlgIDRow *ASN1AlgID_lookup(const uint8_t *oid, size_t oidLen);
uint32_t ASN1AlgID_lookupCurve(const uint8_t *oid, size_t oidLen);
