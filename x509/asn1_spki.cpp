#include "x509/asn1_spki.h"

#include <string.h>

#include "platform/log.h"

namespace {

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }, and
// nothing else in the key bits.
void ReadRsaPublicKey(ASN1SubjectPublicKeyInfo *out, UsefulBuf bits, ASN1Reader *outer) {
  ASN1Reader r;
  ASN1Reader_init(&r, bits.ptr, bits.len);
  size_t previousEnd = ASN1Reader__enter(&r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd != 0) {
    // DER's one form (X.690 section 8.3.2): a padded modulus would be counted
    // as a longer key than it is, and every size taken from it would be off.
    ASN1Reader_readMinimalPositiveInteger(&r, &out->modulus);
    if (ASN1Reader_isError(&r)) {
      LT_LOG("RSA modulus is not a positive DER INTEGER");
    } else {
      ASN1Reader_readMinimalPositiveInteger(&r, &out->key);
      if (ASN1Reader_isError(&r)) LT_LOG("RSA public exponent is not a positive DER INTEGER");
    }
    ASN1Reader__leave(&r, previousEnd);
  }
  if (ASN1Reader_isError(&r) || ASN1Reader_remaining(&r) != 0) ASN1Reader__setError(outer);
}

}  // namespace

void ASN1SubjectPublicKeyInfo_read(ASN1SubjectPublicKeyInfo *out, ASN1Reader *r) {
  size_t previousEnd = ASN1Reader__enter(r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0) return;
  ASN1AlgID_read(&out->algorithm, r);
  ASN1BitString bits;
  ASN1Reader_readBitString(r, &bits);
  ASN1Reader__leave(r, previousEnd);
  if (ASN1Reader_isError(r)) return;
  if (bits.unusedBits != 0) {
    ASN1Reader__setError(r);
    return;
  }
  if (out->algorithm.kind == ASN1_ALG_RSA) {
    ReadRsaPublicKey(out, bits.bytes, r);
  } else {
    out->key = bits.bytes;
  }
}

ASN1SubjectPublicKeyInfo XCertFormat_PubKeyDER2SPKI(const uint8_t *der, size_t len) {
  ASN1SubjectPublicKeyInfo spki;
  memset(&spki, 0, sizeof(spki));
  ASN1Reader r;
  ASN1Reader_init(&r, der, len);
  ASN1SubjectPublicKeyInfo_read(&spki, &r);
  if (ASN1Reader_isError(&r)) {
    memset(&spki, 0, sizeof(spki));
    spki.algorithm.kind = ASN1_ALG_INVALID_KEY;
  }
  return spki;
}
