#include "x509/xcert_extensions.h"

#include <string.h>

#include "platform/log.h"

namespace {

constexpr uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};      // 2.5.29.14
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};          // 2.5.29.15
constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};  // 2.5.29.19
constexpr uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};    // 2.5.29.35
constexpr uint8_t kOidExtendedKeyUsage[] = {0x55, 0x1D, 0x25};  // 2.5.29.37

// authorityKeyIdentifier fields, implicit context tags.
constexpr uint32_t kAkiKeyIdTag = 0;
constexpr uint32_t kAkiIssuerTag = 1;
constexpr uint32_t kAkiSerialTag = 2;

UsefulBuf Null() {
  return UsefulBuf{nullptr, 0};
}

// The (n+1)-th extension, counting only those whose extnID matches oid when
// one is given.
uint32_t Walk(const XCert *cert, uint32_t n, const uint8_t *oid, size_t oidLen, UsefulBuf *extnId,
              uint8_t *critical, UsefulBuf *value) {
  if (cert->hasExtensions == 0) return XCERT_ERR_ABSENT;
  ASN1Reader r;
  ASN1Reader_init(&r, cert->extensions.ptr, cert->extensions.len);
  uint32_t counted = 0;
  for (;;) {
    if (ASN1Reader_remaining(&r) == 0) return XCERT_ERR_INDEX;  // the reader is sound here
    UsefulBuf id = Null();
    UsefulBuf v = Null();
    uint8_t crit = 0;
    size_t previousEnd = ASN1Reader__enter(&r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
    if (previousEnd == 0) return XCERT_ERR_MALFORMED;
    ASN1Reader_readEncoding(&r, ASN1_ID_OID, &id);
    size_t saved = r.position;
    ASN1Reader_readBoolean(&r, &crit);
    if (ASN1Reader_isError(&r)) {
      r.position = saved;
      crit = 0;
    }
    ASN1Reader_readEncoding(&r, ASN1_ID_OCTET_STRING, &v);
    ASN1Reader__leave(&r, previousEnd);
    if (ASN1Reader_isError(&r)) return XCERT_ERR_MALFORMED;
    if (oid != nullptr && UsefulBuf_Compare(id.ptr, id.len, oid, oidLen) != 0) continue;
    if (counted++ < n) continue;
    if (extnId != nullptr) *extnId = id;
    if (critical != nullptr) *critical = crit;
    *value = v;
    return XCERT_OK;
  }
}

// With n = 0 the first of any duplicates wins. Running out of entries means the OID was not found,
// so the index error becomes XCERT_ERR_ABSENT.
uint32_t ByOid(const XCert *cert, const uint8_t *oid, size_t oidLen, uint8_t *critical,
               UsefulBuf *value) {
  uint32_t result = Walk(cert, 0, oid, oidLen, nullptr, critical, value);
  return result == XCERT_ERR_INDEX ? XCERT_ERR_ABSENT : result;
}

// The extension value holds exactly one element; `r` is set up over it.
bool Finished(const ASN1Reader *r) {
  // Rejects trailing octets as well as read errors, so a valid element followed by extra data is
  // malformed.
  return !ASN1Reader_isError(r) && ASN1Reader_remaining(r) == 0;
}

}  // namespace

namespace {

// The extnID of the next Extension at r; false at the end or on a fault.
bool NextExtnId(ASN1Reader *r, UsefulBuf *id) {
  if (ASN1Reader_remaining(r) == 0) return false;
  const size_t previousEnd = ASN1Reader__enter(r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0) return false;
  ASN1Reader_readEncoding(r, ASN1_ID_OID, id);
  // Skip the rest of this Extension, but keep a failed read failed: an
  // Extension without an extnID must not pass as one with an empty extnID.
  if (!ASN1Reader_isError(r)) r->position = r->end;
  ASN1Reader__leave(r, previousEnd);
  return !ASN1Reader_isError(r);
}

}  // namespace

uint32_t XCert_CheckExtensionsUnique(const XCert *cert) {
  if (cert->hasExtensions == 0) return XCERT_OK;
  ASN1Reader r;
  ASN1Reader_init(&r, cert->extensions.ptr, cert->extensions.len);
  UsefulBuf id;
  for (uint32_t n = 0; NextExtnId(&r, &id); n++) {
    // Every earlier extnID, read again: no table to size, and a certificate
    // holds few extensions.
    ASN1Reader e;
    ASN1Reader_init(&e, cert->extensions.ptr, cert->extensions.len);
    UsefulBuf earlier;
    for (uint32_t k = 0; k < n && NextExtnId(&e, &earlier); k++) {
      if (UsefulBuf_Compare(earlier.ptr, earlier.len, id.ptr, id.len) == 0) {
        LT_LOG("extension %u repeats the extnID of extension %u", n, k);
        return XCERT_ERR_MALFORMED;
      }
    }
  }
  // A fault in the list is left to the readers that walk it.
  return XCERT_OK;
}

uint32_t XCert_GetNthExtn(const XCert *cert, uint32_t n, UsefulBuf *oid, uint8_t *critical,
                          UsefulBuf *value) {
  return Walk(cert, n, nullptr, 0, oid, critical, value);
}

uint32_t XCert_GetExtnByOID(const XCert *cert, const uint8_t *oid, size_t oidLen, uint8_t *critical,
                            UsefulBuf *value) {
  if (oid == nullptr) return XCERT_ERR_ABSENT;
  return ByOid(cert, oid, oidLen, critical, value);
}

uint32_t XCert_GetSubjectKeyID(const XCert *cert, UsefulBuf *keyId) {
  *keyId = Null();
  UsefulBuf value;
  uint32_t result = ByOid(cert, kOidSubjectKeyId, sizeof(kOidSubjectKeyId), nullptr, &value);
  if (result != XCERT_OK) return result;
  ASN1Reader r;
  ASN1Reader_init(&r, value.ptr, value.len);
  // Decoded into a local so that the caller's keyId stays null if the check below fails.
  UsefulBuf id;
  // The extnValue content is itself a DER OCTET STRING, so this strips a second wrapper to reach
  // the identifier.
  ASN1Reader_readEncoding(&r, ASN1_ID_OCTET_STRING, &id);
  if (!Finished(&r)) return XCERT_ERR_MALFORMED;
  *keyId = id;
  return XCERT_OK;
}

uint32_t XCert_GetNthExtdKeyUse(const XCert *cert, uint32_t n, UsefulBuf *purpose,
                                uint8_t *critical) {
  *purpose = Null();
  uint8_t crit = 0;
  UsefulBuf value;
  uint32_t result = ByOid(cert, kOidExtendedKeyUsage, sizeof(kOidExtendedKeyUsage), &crit, &value);
  if (result != XCERT_OK) return result;
  ASN1Reader r;
  ASN1Reader_init(&r, value.ptr, value.len);
  size_t previousEnd = ASN1Reader__enter(&r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0 || r.end != previousEnd) return XCERT_ERR_MALFORMED;  // not the whole value
  for (uint32_t i = 0;; i++) {
    if (ASN1Reader_remaining(&r) == 0) return XCERT_ERR_INDEX;
    UsefulBuf oid;
    ASN1Reader_readEncoding(&r, ASN1_ID_OID, &oid);
    if (ASN1Reader_isError(&r)) return XCERT_ERR_MALFORMED;
    if (i == n) {
      *purpose = oid;
      if (critical != nullptr) *critical = crit;
      return XCERT_OK;
    }
  }
}

uint32_t XCert_GetAuthority(const XCert *cert, UsefulBuf *keyId, UsefulBuf *issuer,
                            UsefulBuf *serial) {
  *keyId = Null();
  *issuer = Null();
  *serial = Null();
  UsefulBuf value;
  uint32_t result = ByOid(cert, kOidAuthorityKeyId, sizeof(kOidAuthorityKeyId), nullptr, &value);
  if (result != XCERT_OK) return result;
  ASN1Reader r;
  ASN1Reader_init(&r, value.ptr, value.len);
  UsefulBuf id = Null(), names = Null(), number = Null();
  size_t previousEnd = ASN1Reader__enter(&r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0) return XCERT_ERR_MALFORMED;
  size_t saved = r.position;
  ASN1Reader__setImplicitTag(&r, ASN1_CLASS_CONTEXT, kAkiKeyIdTag);
  ASN1Reader_readEncoding(&r, ASN1_ID_OCTET_STRING, &id);
  if (ASN1Reader_isError(&r)) r.position = saved;
  saved = r.position;
  ASN1Reader__setImplicitTag(&r, ASN1_CLASS_CONTEXT, kAkiIssuerTag);
  ASN1Reader_readEncoding(&r, ASN1_ID_SEQUENCE, &names);
  if (ASN1Reader_isError(&r)) r.position = saved;
  saved = r.position;
  ASN1Reader__setImplicitTag(&r, ASN1_CLASS_CONTEXT, kAkiSerialTag);
  ASN1Reader_readLargePositiveInteger(&r, &number);
  if (ASN1Reader_isError(&r)) r.position = saved;
  ASN1Reader__leave(&r, previousEnd);
  if (!Finished(&r)) return XCERT_ERR_MALFORMED;
  *keyId = id;
  *issuer = names;
  *serial = number;
  return XCERT_OK;
}

uint32_t XCert_GetBasicConstraints(const XCert *cert, uint8_t *critical, uint8_t *cA,
                                   uint64_t *pathLen) {
  *critical = 0;
  *cA = 0;
  *pathLen = XCERT_NO_PATH_LEN;
  uint8_t crit = 0;
  UsefulBuf value;
  uint32_t result = ByOid(cert, kOidBasicConstraints, sizeof(kOidBasicConstraints), &crit, &value);
  if (result != XCERT_OK) return result;
  ASN1Reader r;
  ASN1Reader_init(&r, value.ptr, value.len);
  uint8_t ca = 0;
  int64_t length = -1;
  size_t previousEnd = ASN1Reader__enter(&r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0) return XCERT_ERR_MALFORMED;
  size_t saved = r.position;
  ASN1Reader_readBoolean(&r, &ca);
  if (ASN1Reader_isError(&r)) {
    r.position = saved;
    ca = 0;
  }
  if (ASN1Reader_remaining(&r) != 0) {
    ASN1Reader_readInteger(&r, &length);
    if (length < 0) ASN1Reader__setError(&r);  // INTEGER (0..MAX)
  }
  ASN1Reader__leave(&r, previousEnd);
  if (!Finished(&r)) return XCERT_ERR_MALFORMED;
  *critical = crit;
  *cA = ca;
  if (length >= 0) *pathLen = static_cast<uint64_t>(length);
  return XCERT_OK;
}

// Both outputs are 0 unless the result is XCERT_OK, so callers need the result to tell an absent
// keyUsage from one with no bits set.
uint32_t XCert_GetStdKeyUse(const XCert *cert, uint8_t *critical, uint64_t *bits) {
  *critical = 0;
  *bits = 0;
  uint8_t crit = 0;
  UsefulBuf value;
  uint32_t result = ByOid(cert, kOidKeyUsage, sizeof(kOidKeyUsage), &crit, &value);
  if (result != XCERT_OK) return result;
  ASN1Reader r;
  ASN1Reader_init(&r, value.ptr, value.len);
  uint64_t set = 0;
  // The value is a bare BIT STRING with no SEQUENCE around it, so there is nothing to enter or
  // leave.
  ASN1Reader_readBitStringIntoUInt64(&r, &set);
  if (!Finished(&r)) return XCERT_ERR_MALFORMED;
  *critical = crit;
  *bits = set;
  return XCERT_OK;
}
