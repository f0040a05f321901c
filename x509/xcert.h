// One parsed X.509 certificate: views into its DER, checked for structure
// only (no signature, validity or chain checks), with accessors and the
// extension readers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "x509/asn1_algid.h"
#include "x509/asn1_reader.h"
#include "x509/asn1_spki.h"

// Results of the certificate parser and its readers.
constexpr uint32_t XCERT_OK = 0;
constexpr uint32_t XCERT_ERR_INDEX = 3;       // index past the last extension or purpose
constexpr uint32_t XCERT_ERR_ABSENT = 4;      // extension, unique ID or extensions field absent
constexpr uint32_t XCERT_ERR_MALFORMED = 10;  // malformed DER or structure
constexpr uint32_t XCERT_ERR_SIG_ALG = 11;    // outer and inner signature algorithms disagree
constexpr uint32_t XCERT_ERR_VERSION = 12;    // version other than v1, v2, v3

constexpr uint8_t XCERT_V1 = 0;
constexpr uint8_t XCERT_V2 = 1;
constexpr uint8_t XCERT_V3 = 2;
constexpr uint8_t XCERT_VERSION_NONE = 0xFF;  // an empty record

// All views point into the DER given to XCert_InitDER, which must stay
// unchanged while the record is used. An empty record is all zero with
// version XCERT_VERSION_NONE; a failed parse always leaves an empty record.
struct XCert {
  UsefulBuf der;
  UsefulBuf tbs;                 // header included
  ASN1AlgID signatureAlgorithm;  // the tbsCertificate's signature field
  UsefulBuf serial;              // magnitude, one leading zero octet removed
  UsefulBuf issuer;              // Name, header included
  ASN1PKITime notBefore;
  ASN1PKITime notAfter;
  UsefulBuf subject;    // Name, header included
  UsefulBuf publicKey;  // subjectPublicKeyInfo, header included
  uint8_t version;
  uint8_t hasExtensions;
  uint8_t hasIssuerUniqueID;
  uint8_t hasSubjectUniqueID;
  UsefulBuf issuerUniqueID;
  uint8_t issuerUniqueIDUnusedBits;
  UsefulBuf subjectUniqueID;
  uint8_t subjectUniqueIDUnusedBits;
  UsefulBuf signature;
  uint8_t signatureUnusedBits;
  UsefulBuf extensions;  // content of the Extensions SEQUENCE
};

// ---- Parsing ----------------------------------------------------------------

// XCERT_OK, _MALFORMED, _SIG_ALG or _VERSION. Octets after the Certificate
// SEQUENCE are ignored.
uint32_t XCert_InitDER(XCert *cert, const uint8_t *der, size_t len);
// Fills the tbsCertificate fields from a TBSCertificate element: XCERT_OK,
// _MALFORMED or _VERSION (those fields empty on failure).
uint32_t XCert_InitTBS(XCert *cert, const uint8_t *tbs, size_t len);

// ---- Record accessors ---------------------------------------------------------

void XCert_InitToNULL(XCert *cert);
uint8_t XCert_IsNULL(const XCert *cert);
UsefulBuf XCert_GetDERCert(const XCert *cert);
UsefulBuf XCert_GetSubjectDER(const XCert *cert);
UsefulBuf XCert_GetIssuerDER(const XCert *cert);
UsefulBuf XCert_GetSerial(const XCert *cert);
UsefulBuf XCert_GetPubKeyDER(const XCert *cert);
uint8_t XCert_GetVersion(const XCert *cert);
void XCert_GetValidity(const XCert *cert, ASN1PKITime *notBefore, ASN1PKITime *notAfter);
ASN1AlgID XCert_GetSignatureAlg(const XCert *cert);
// XCERT_OK with the unique ID's bytes and unused-bit count, or XCERT_ERR_ABSENT.
uint32_t XCert_GetIssuerID(const XCert *cert, UsefulBuf *bytes, uint8_t *unusedBits);
uint32_t XCert_GetSubjectID(const XCert *cert, UsefulBuf *bytes, uint8_t *unusedBits);
ASN1SubjectPublicKeyInfo XCert_GetPubKey(const XCert *cert);
// The null buffer if the certificate has no extensions.
UsefulBuf XCert_GetExtensions(const XCert *cert);
// The null buffer if the signature's unused-bit count is not 0.
UsefulBuf XCert_GetSignature(const XCert *cert);
ASN1BitString XCert_GetSignatureBS(const XCert *cert);
