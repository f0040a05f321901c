#include "x509/xcert.h"

#include <string.h>

#include "platform/log.h"
#include "x509/xcert_extensions.h"

namespace {

constexpr uint8_t kExplicitContext = ASN1_CLASS_CONTEXT | ASN1_CONSTRUCTED;
constexpr uint32_t kVersionTag = 0;
constexpr uint32_t kIssuerUniqueIDTag = 1;
constexpr uint32_t kSubjectUniqueIDTag = 2;
constexpr uint32_t kExtensionsTag = 3;

UsefulBuf Null() {
  return UsefulBuf{nullptr, 0};
}

// The fields XCert_InitTBS fills.
void ClearTbsFields(XCert *c) {
  c->tbs = Null();
  memset(&c->signatureAlgorithm, 0, sizeof(c->signatureAlgorithm));
  c->serial = Null();
  c->issuer = Null();
  c->notBefore = ASN1PKITime{};
  c->notAfter = ASN1PKITime{};
  c->subject = Null();
  c->publicKey = Null();
  c->version = XCERT_VERSION_NONE;
  c->hasExtensions = 0;
  c->hasIssuerUniqueID = 0;
  c->hasSubjectUniqueID = 0;
  c->issuerUniqueID = Null();
  c->issuerUniqueIDUnusedBits = 0;
  c->subjectUniqueID = Null();
  c->subjectUniqueIDUnusedBits = 0;
  c->extensions = Null();
}

// A Name is kept whole, header included, and must be a SEQUENCE.
void ReadName(ASN1Reader *r, UsefulBuf *out) {
  size_t start = r->position;
  ASN1Reader_readRawEncoding(r, out);
  if (ASN1Reader_isError(r)) return;
  r->position = start;
  UsefulBuf content;
  ASN1Reader_readEncoding(r, ASN1_ID_SEQUENCE, &content);
}

// An optional implicit [tag] BIT STRING; absent leaves the position as it was.
void ReadUniqueID(ASN1Reader *r, uint32_t tag, uint8_t *has, UsefulBuf *bytes, uint8_t *unused) {
  size_t saved = r->position;
  ASN1BitString bs;
  ASN1Reader__setImplicitTag(r, ASN1_CLASS_CONTEXT, tag);
  ASN1Reader_readBitString(r, &bs);
  if (ASN1Reader_isError(r)) {
    r->position = saved;
    return;
  }
  *has = 1;
  *bytes = bs.bytes;
  *unused = bs.unusedBits;
}

// The outer and inner signature algorithms name the same kind and, for RSA
// and ECDSA with SHA-2, the same scheme or hash.
bool SameSignatureAlgorithm(const ASN1AlgID &outer, const ASN1AlgID &inner) {
  if (outer.kind != inner.kind) return false;
  if (outer.kind == ASN1_ALG_RSA) return outer.scheme == inner.scheme;
  if (outer.kind == ASN1_ALG_ECDSA_SHA2) return outer.hashId == inner.hashId;
  return true;
}

// serialNumber: a positive INTEGER (RFC 5280 section 4.1.2.2) in DER's one
// form (X.690 section 8.3.2). A negative, empty or padded one is malformed:
// 02 02 00 01 and 02 01 01 are the same number to a reader that strips the
// padding, and the CMS recipient would name it so, but OpenSSL and the
// recipient's own tools read the certificate differently or not at all.
void ReadSerial(ASN1Reader *r, UsefulBuf *serial) {
  if (ASN1Reader_isError(r)) return;
  ASN1Reader_readMinimalPositiveInteger(r, serial);
  if (ASN1Reader_isError(r)) LT_LOG("serialNumber is not a positive DER INTEGER");
}

uint32_t ParseTbs(XCert *c, ASN1Reader *r) {
  size_t tbsEnd = ASN1Reader__enter(r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (tbsEnd == 0) return XCERT_ERR_MALFORMED;

  size_t saved = r->position;
  size_t versionEnd = ASN1Reader__enter(r, kExplicitContext, kVersionTag);
  if (versionEnd == 0) {
    r->position = saved;
    c->version = XCERT_V1;
  } else {
    int64_t v = 0;
    ASN1Reader_readInteger(r, &v);
    ASN1Reader__leave(r, versionEnd);
    if (ASN1Reader_isError(r)) return XCERT_ERR_MALFORMED;
    if (v < XCERT_V1 || v > XCERT_V3) return XCERT_ERR_VERSION;
    c->version = static_cast<uint8_t>(v);
  }

  ReadSerial(r, &c->serial);
  ASN1AlgID_read(&c->signatureAlgorithm, r);
  ReadName(r, &c->issuer);
  size_t validityEnd = ASN1Reader__enter(r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (validityEnd != 0) {
    ASN1Reader_readPKITime(r, &c->notBefore);
    ASN1Reader_readPKITime(r, &c->notAfter);
    ASN1Reader__leave(r, validityEnd);
  }
  ReadName(r, &c->subject);
  ASN1Reader_readRawEncoding(r, &c->publicKey);
  if (ASN1Reader_isError(r)) return XCERT_ERR_MALFORMED;

  if (c->version >= XCERT_V2) {
    ReadUniqueID(r, kIssuerUniqueIDTag, &c->hasIssuerUniqueID, &c->issuerUniqueID,
                 &c->issuerUniqueIDUnusedBits);
    ReadUniqueID(r, kSubjectUniqueIDTag, &c->hasSubjectUniqueID, &c->subjectUniqueID,
                 &c->subjectUniqueIDUnusedBits);
  }
  if (c->version == XCERT_V3) {
    saved = r->position;
    size_t extEnd = ASN1Reader__enter(r, kExplicitContext, kExtensionsTag);
    if (extEnd == 0) {
      r->position = saved;
    } else {
      UsefulBuf extensions;
      ASN1Reader_readEncoding(r, ASN1_ID_SEQUENCE, &extensions);
      ASN1Reader__leave(r, extEnd);
      if (ASN1Reader_isError(r)) {
        r->position = saved;  // not an extensions field: left over below
      } else {
        c->extensions = extensions;
        c->hasExtensions = 1;
      }
    }
  }
  // Anything left, such as extensions in a v1 or v2 certificate, is malformed.
  ASN1Reader__leave(r, tbsEnd);
  return ASN1Reader_isError(r) ? XCERT_ERR_MALFORMED : XCERT_OK;
}

}  // namespace

uint32_t XCert_InitTBS(XCert *cert, const uint8_t *tbs, size_t len) {
  ClearTbsFields(cert);
  ASN1Reader r;
  ASN1Reader_init(&r, tbs, len);
  uint32_t result = ParseTbs(cert, &r);
  if (result != XCERT_OK) {
    ClearTbsFields(cert);
    return result;
  }
  cert->tbs = UsefulBuf{const_cast<uint8_t *>(tbs), len};
  return XCERT_OK;
}

uint32_t XCert_InitDER(XCert *cert, const uint8_t *der, size_t len) {
  XCert_InitToNULL(cert);
  cert->der = UsefulBuf{const_cast<uint8_t *>(der), len};

  ASN1Reader r;
  ASN1Reader_init(&r, der, len);
  UsefulBuf tbs = Null();
  ASN1AlgID outer;
  memset(&outer, 0, sizeof(outer));
  ASN1BitString signature{};
  size_t certEnd = ASN1Reader__enter(&r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (certEnd != 0) {
    ASN1Reader_readRawEncoding(&r, &tbs);
    ASN1AlgID_read(&outer, &r);
    ASN1Reader_readBitString(&r, &signature);
    ASN1Reader__leave(&r, certEnd);
  }

  uint32_t result = XCERT_OK;
  if (ASN1Reader_isError(&r)) {
    result = XCERT_ERR_MALFORMED;
  } else {
    result = XCert_InitTBS(cert, tbs.ptr, tbs.len);
  }
  if (result == XCERT_OK && !SameSignatureAlgorithm(outer, cert->signatureAlgorithm)) {
    result = XCERT_ERR_SIG_ALG;
  }
  if (result == XCERT_OK) result = XCert_CheckExtensionsUnique(cert);
  if (result != XCERT_OK) {
    XCert_InitToNULL(cert);
    return result;
  }
  cert->signature = signature.bytes;
  cert->signatureUnusedBits = signature.unusedBits;
  return XCERT_OK;
}

void XCert_InitToNULL(XCert *cert) {
  memset(cert, 0, sizeof(*cert));
  cert->version = XCERT_VERSION_NONE;
}

uint8_t XCert_IsNULL(const XCert *cert) {
  return cert->der.ptr == nullptr || cert->der.len == 0 ? 1 : 0;
}

UsefulBuf XCert_GetDERCert(const XCert *cert) {
  return cert->der;
}
UsefulBuf XCert_GetSubjectDER(const XCert *cert) {
  return cert->subject;
}
UsefulBuf XCert_GetIssuerDER(const XCert *cert) {
  return cert->issuer;
}
UsefulBuf XCert_GetSerial(const XCert *cert) {
  return cert->serial;
}
UsefulBuf XCert_GetPubKeyDER(const XCert *cert) {
  return cert->publicKey;
}
uint8_t XCert_GetVersion(const XCert *cert) {
  return cert->version;
}

void XCert_GetValidity(const XCert *cert, ASN1PKITime *notBefore, ASN1PKITime *notAfter) {
  *notBefore = cert->notBefore;
  *notAfter = cert->notAfter;
}

ASN1AlgID XCert_GetSignatureAlg(const XCert *cert) {
  return cert->signatureAlgorithm;
}

uint32_t XCert_GetIssuerID(const XCert *cert, UsefulBuf *bytes, uint8_t *unusedBits) {
  if (cert->hasIssuerUniqueID == 0) return XCERT_ERR_ABSENT;
  *bytes = cert->issuerUniqueID;
  *unusedBits = cert->issuerUniqueIDUnusedBits;
  return XCERT_OK;
}

uint32_t XCert_GetSubjectID(const XCert *cert, UsefulBuf *bytes, uint8_t *unusedBits) {
  if (cert->hasSubjectUniqueID == 0) return XCERT_ERR_ABSENT;
  *bytes = cert->subjectUniqueID;
  *unusedBits = cert->subjectUniqueIDUnusedBits;
  return XCERT_OK;
}

ASN1SubjectPublicKeyInfo XCert_GetPubKey(const XCert *cert) {
  return XCertFormat_PubKeyDER2SPKI(cert->publicKey.ptr, cert->publicKey.len);
}

UsefulBuf XCert_GetExtensions(const XCert *cert) {
  return cert->hasExtensions != 0 ? cert->extensions : Null();
}

UsefulBuf XCert_GetSignature(const XCert *cert) {
  return cert->signatureUnusedBits == 0 ? cert->signature : Null();
}

ASN1BitString XCert_GetSignatureBS(const XCert *cert) {
  return ASN1BitString{cert->signatureUnusedBits, cert->signature};
}
