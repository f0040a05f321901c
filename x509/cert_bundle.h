// Certificate bundles: PEM text with CERTIFICATE blocks, or DER certificates
// laid end to end, split into one DER view per certificate.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"

constexpr int32_t XCERT_BUNDLE_OK = 0;
constexpr int32_t XCERT_BUNDLE_EMPTY = -1;     // empty, or no certificate found
constexpr int32_t XCERT_BUNDLE_BAD_DER = -2;   // DER bundle: an element is not readable
constexpr int32_t XCERT_BUNDLE_NOT_CERT = -3;  // PEM block with a label other than CERTIFICATE
constexpr int32_t XCERT_BUNDLE_LENGTH = -4;    // a block consumed more than remained
constexpr int32_t XCERT_BUNDLE_TOO_MANY = -5;  // no entries, or more certificates than entries

// Fills certs[0..] with the certificates in input order and nulls the rest.
// PEM is decoded in place, so the views point into the bundle, which is
// modified. In a PEM bundle trailing text is ignored; in a DER bundle every
// byte must belong to an element. After a failure the entries may hold the
// certificates found before it.
int32_t XCertFormat_ParseChainBundle(uint8_t *bundle, size_t len, UsefulBuf *certs, uint32_t count);
