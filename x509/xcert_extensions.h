// The extensions of a parsed certificate: a walker over the Extensions
// SEQUENCE, looked up by position or OID, and readers of the standard
// extensions the token path and its tools need. Every lookup walks from the
// first extension.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "x509/xcert.h"

// Values are the content of the extnValue OCTET STRING. Critical is 1 if the
// BOOLEAN is present and non-zero, else 0. OID and critical outputs may be null.

// XCERT_OK with the n-th extension (0-based); _INDEX if there are n or fewer;
// _ABSENT if none; _MALFORMED.
// RFC 5280 section 4.2: no extension more than once. With two, one reader
// takes the first and another the last: a subject key identifier the token
// signs would differ from the one the recipient's own tools show.
// XCERT_OK, or XCERT_ERR_MALFORMED (logged, naming both).
uint32_t XCert_CheckExtensionsUnique(const XCert *cert);

uint32_t XCert_GetNthExtn(const XCert *cert, uint32_t n, UsefulBuf *oid, uint8_t *critical,
                          UsefulBuf *value);
// XCERT_OK with the first extension of that OID (DER content form); _ABSENT; _MALFORMED.
uint32_t XCert_GetExtnByOID(const XCert *cert, const uint8_t *oid, size_t oidLen, uint8_t *critical,
                            UsefulBuf *value);

// The readers of particular extensions: XCERT_OK, _ABSENT or _MALFORMED.
uint32_t XCert_GetSubjectKeyID(const XCert *cert, UsefulBuf *keyId);
// The n-th KeyPurposeId of extendedKeyUsage; also _INDEX past the last one.
uint32_t XCert_GetNthExtdKeyUse(const XCert *cert, uint32_t n, UsefulBuf *purpose,
                                uint8_t *critical);
// authorityKeyIdentifier: keyIdentifier content, authorityCertIssuer content
// (its GeneralNames) and authorityCertSerialNumber magnitude, each the null
// buffer if absent.
uint32_t XCert_GetAuthority(const XCert *cert, UsefulBuf *keyId, UsefulBuf *issuer,
                            UsefulBuf *serial);
constexpr uint64_t XCERT_NO_PATH_LEN = UINT64_MAX;
// basicConstraints: critical, cA (0 when absent) and pathLenConstraint
// (XCERT_NO_PATH_LEN when absent).
uint32_t XCert_GetBasicConstraints(const XCert *cert, uint8_t *critical, uint8_t *cA,
                                   uint64_t *pathLen);
// keyUsage: critical and the bits as a bit set (bit 0 = digitalSignature).
uint32_t XCert_GetStdKeyUse(const XCert *cert, uint8_t *critical, uint64_t *bits);
