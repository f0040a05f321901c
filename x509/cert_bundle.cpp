#include "x509/cert_bundle.h"

#include "x509/asn1_reader.h"
#include "x509/pem.h"

namespace {

bool IsNull(UsefulBuf b) {
  return b.ptr == nullptr || b.len == 0;
}

// One DER element, whatever its identifier.
bool ReadDerElement(const uint8_t *data, size_t len, UsefulBuf *cert, size_t *consumed) {
  ASN1Reader r;
  ASN1Reader_init(&r, data, len);
  ASN1Reader_readRawEncoding(&r, cert);
  if (ASN1Reader_isError(&r)) return false;
  *consumed = cert->len;
  return true;
}

}  // namespace

int32_t XCertFormat_ParseChainBundle(uint8_t *bundle, size_t len, UsefulBuf *certs,
                                     uint32_t count) {
  if (count == 0 || certs == nullptr) return XCERT_BUNDLE_TOO_MANY;
  for (uint32_t k = 0; k < count; k++) certs[k] = UsefulBuf{nullptr, 0};
  if (bundle == nullptr || len == 0) return XCERT_BUNDLE_EMPTY;

  uint32_t label = 0;
  size_t consumed = 0;
  UsefulBuf cert = XCertFormat_PEM2DER(bundle, len, &label, &consumed);
  bool pem = cert.ptr != nullptr;
  if (pem) {
    if (label != PEM_LABEL_CERTIFICATE) return XCERT_BUNDLE_NOT_CERT;
  } else if (!ReadDerElement(bundle, len, &cert, &consumed)) {
    return XCERT_BUNDLE_BAD_DER;
  }

  int32_t result = XCERT_BUNDLE_OK;
  size_t offset = 0;
  for (uint32_t n = 0;; n++) {
    if (n == count) {
      result = XCERT_BUNDLE_TOO_MANY;
      break;
    }
    certs[n] = cert;
    if (consumed > len - offset) {
      result = XCERT_BUNDLE_LENGTH;
      break;
    }
    offset += consumed;
    if (offset == len) break;
    if (pem) {
      cert = XCertFormat_PEM2DER(bundle + offset, len - offset, &label, &consumed);
      if (cert.ptr == nullptr) break;  // trailing text
      if (label != PEM_LABEL_CERTIFICATE) {
        result = XCERT_BUNDLE_NOT_CERT;
        break;
      }
    } else if (!ReadDerElement(bundle + offset, len - offset, &cert, &consumed)) {
      result = XCERT_BUNDLE_BAD_DER;
      break;
    }
  }
  if (IsNull(certs[0])) {  // an empty block is no certificate
    certs[0] = UsefulBuf{nullptr, 0};
    return XCERT_BUNDLE_EMPTY;
  }
  return result;
}
