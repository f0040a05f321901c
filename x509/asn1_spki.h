// SubjectPublicKeyInfo: a key's algorithm and its key bits; an RSA key split
// into modulus and public exponent.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "x509/asn1_algid.h"
#include "x509/asn1_reader.h"

struct ASN1SubjectPublicKeyInfo {
  ASN1AlgID algorithm;
  UsefulBuf key;  // RSA: the public exponent; otherwise the subjectPublicKey bits (EC: the point)
  UsefulBuf modulus;  // RSA only
};

// Reads one SubjectPublicKeyInfo into a zeroed record; failures put the
// reader into error. The RSA numbers are big-endian magnitudes.
void ASN1SubjectPublicKeyInfo_read(ASN1SubjectPublicKeyInfo *out, ASN1Reader *r);

// Parses a DER SubjectPublicKeyInfo (bytes after it are ignored). On any
// failure an all-zero record whose algorithm kind is ASN1_ALG_INVALID_KEY.
ASN1SubjectPublicKeyInfo XCertFormat_PubKeyDER2SPKI(const uint8_t *der, size_t len);
