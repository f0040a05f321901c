// Certificates: enough DER, X.509 and PEM to take a recipient certificate
// apart and turn its key into the platform's RSA key record.
//
//   asn1_reader.h       ASN1Reader: the DER cursor with sticky errors, implicit
//                       tags, enter/leave, integers, strings, bit sets, PKI times
//   asn1_algid.h        ASN1AlgID_read and the tables of known algorithm OIDs
//                       and named curves (asn1_oid_table.cpp)
//   asn1_spki.h         ASN1SubjectPublicKeyInfo_read, XCertFormat_PubKeyDER2SPKI
//   rsa_key.h           SubjectPublicKeyInfo_to_VAELRSAKey, vael_rsa_deinit
//   xcert.h             XCert: XCert_InitDER, XCert_InitTBS and the record accessors
//   xcert_extensions.h  the extension walker and the standard extension readers
//   pem.h               XCertFormat_PEM2DER: PEM blocks decoded in place
//   cert_bundle.h       XCertFormat_ParseChainBundle: PEM or DER bundles
//
// Parsers return views into their input, which must outlive the results;
// nothing here allocates except the RSA key record and its numbers.
#pragma once

#include "x509/asn1_algid.h"
#include "x509/asn1_reader.h"
#include "x509/asn1_spki.h"
#include "x509/cert_bundle.h"
#include "x509/pem.h"
#include "x509/rsa_key.h"
#include "x509/xcert.h"
#include "x509/xcert_extensions.h"
