#include "token/recipient.h"

#include <string.h>

#include "base/alloc.h"
#include "context/digest.h"
#include "context/result.h"
#include "platform/log.h"
#include "x509/x509.h"

namespace {

// Codes above this carry a token result plus this offset.
constexpr uint32_t kReaderCodeTokenOffset = 1000;

// Certificate reader code -> token result. The reader's code space is wider
// than what this parser returns (XCERT_*); the other codes keep their results.
struct ReaderCodeRange {
  // Both ends are inclusive; a single code has first equal to last.
  uint32_t first;
  uint32_t last;
  uint32_t result;
};
// Searched from the top, and the first matching row wins.
const ReaderCodeRange kReaderCodes[] = {
    {XCERT_OK, XCERT_OK, LUMIO_OK},
    {1, 1, LUMIO_ERR_CERT_INDEX},
    {2, 2, LUMIO_ERR_NO_MEMORY},
    {XCERT_ERR_INDEX, XCERT_ERR_INDEX, LUMIO_ERR_CERT_INDEX},
    {XCERT_ERR_ABSENT, XCERT_ERR_ABSENT, LUMIO_ERR_CERT_MALFORMED},
    {XCERT_ERR_MALFORMED, XCERT_ERR_MALFORMED, LUMIO_ERR_CERT_MALFORMED},
    {XCERT_ERR_SIG_ALG, XCERT_ERR_SIG_ALG, LUMIO_ERR_CERT_SIG_ALG},
    {20, 20, LUMIO_ERR_CERT_SIG_ALG},
    {22, 22, LUMIO_ERR_HASH},
    {30, 34, LUMIO_ERR_CERT_SIG_ALG},
    {35, 35, LUMIO_ERR_CERT_MALFORMED},
    {36, 36, LUMIO_ERR_CERT_41},
    {37, 37, LUMIO_ERR_CERT_MALFORMED},
    {38, 38, LUMIO_ERR_CERT_16},
    {39, 40, LUMIO_ERR_CERT_SIG_ALG},
};

uint32_t BundleErr2LumioErr(int32_t bundleResult) {
  if (bundleResult == XCERT_BUNDLE_OK) return LUMIO_OK;
  // Relies on the bundle error codes being numbered without a gap in meaning from
  // XCERT_BUNDLE_TOO_MANY up to XCERT_BUNDLE_EMPTY.
  if (bundleResult >= XCERT_BUNDLE_TOO_MANY && bundleResult <= XCERT_BUNDLE_EMPTY) {
    return LUMIO_ERR_CERT_MALFORMED;
  }
  return LUMIO_ERR_GENERAL;
}

// The certificate's subject, issuer, serial number and SubjectPublicKeyInfo
// into their areas; false when one does not fit.
bool CopyCertFields(const XCert *cert, UsefulBuf *subject, UsefulBuf *issuer, UsefulBuf *serial,
                    UsefulBuf *publicKey) {
  const UsefulBuf s = XCert_GetSubjectDER(cert);
  const UsefulBuf i = XCert_GetIssuerDER(cert);
  const UsefulBuf n = XCert_GetSerial(cert);
  const UsefulBuf k = XCert_GetPubKeyDER(cert);
  // Stops at the first field that does not fit; the areas before it have been filled by then.
  return UsefulBuf_Copy(subject, s.ptr, s.len) == USEFUL_BUF_OK &&
         UsefulBuf_Copy(issuer, i.ptr, i.len) == USEFUL_BUF_OK &&
         UsefulBuf_Copy(serial, n.ptr, n.len) == USEFUL_BUF_OK &&
         UsefulBuf_Copy(publicKey, k.ptr, k.len) == USEFUL_BUF_OK;
}

// SHA-256 of the SubjectPublicKeyInfo's DER exactly as the certificate holds
// it: the key the token is encrypted to.
uint32_t HashRecipientKey(UsefulBuf spkiDer, uint8_t *keyHash) {
  UsefulBuf digest{keyHash, RECIPIENT_KEY_HASH_LEN};
  if (spkiDer.ptr == nullptr || spkiDer.len == 0) return LUMIO_ERR_CERT_MALFORMED;
  return SHA256HashUsefulBuf(spkiDer.ptr, spkiDer.len, &digest);
}

}  // namespace

uint32_t CertReaderErr2LumioErr(uint32_t readerCode) {
  for (const ReaderCodeRange &row : kReaderCodes) {
    if (readerCode >= row.first && readerCode <= row.last) return row.result;
  }
  // 1005 gives token result 5, while 1000 itself falls through to the general error.
  if (readerCode > kReaderCodeTokenOffset) return readerCode - kReaderCodeTokenOffset;
  return LUMIO_ERR_GENERAL;  // 5..9, 12..19, 21, 23..29 and anything else
}

uint32_t GetCertDetails(const uint8_t *bundle, uint64_t bundleLen, UsefulBuf *subject,
                        UsefulBuf *issuer, UsefulBuf *serial, UsefulBuf *publicKey, UsefulBuf *skid,
                        uint8_t wantSkid) {
  // The bundle reader decodes PEM in place: it works on a copy. Without a
  // bundle there is nothing to copy, and the reader reports the empty bundle.
  uint8_t *copy = nullptr;
  size_t len = 0;
  if (bundleLen != 0 && bundle != nullptr) {
    if (bundleLen <= UINT32_MAX)
      copy = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(bundleLen)));
    if (copy == nullptr) {
      LT_LOG("Allocation - Fail, CertChain.len = %d", static_cast<int>(bundleLen));
      return LUMIO_ERR_NO_MEMORY;
    }
    len = static_cast<size_t>(bundleLen);
    memcpy(copy, bundle, len);
  }

  uint32_t result = LUMIO_OK;
  UsefulBuf certs[RECIPIENT_MAX_CERTS];
  XCert cert;
  UsefulBuf keyId = {nullptr, 0};
  uint32_t readerCode = XCERT_OK;
  const int32_t bundleResult = XCertFormat_ParseChainBundle(copy, len, certs, RECIPIENT_MAX_CERTS);
  if (bundleResult != XCERT_BUNDLE_OK) {
    result = BundleErr2LumioErr(bundleResult);
    LT_LOG("XCertFormat_ParseChainBundle - Fail, nReturn = %d", static_cast<int>(result));
  } else if ((readerCode = XCert_InitDER(&cert, certs[0].ptr, certs[0].len)) != XCERT_OK) {
    LT_LOG("XCert_InitDER - Fail, nReturn = %d", static_cast<int>(readerCode));
    result = CertReaderErr2LumioErr(readerCode);
  } else if (!CopyCertFields(&cert, subject, issuer, serial, publicKey)) {
    LT_LOG("Enough buffers are not passed to get cert info");
    result = LUMIO_ERR_BUFFER_TOO_SMALL;
  } else if (wantSkid == 0) {
    skid->len = 0;
  } else if ((readerCode = XCert_GetSubjectKeyID(&cert, &keyId)) != XCERT_OK) {
    LT_LOG("XCert_GetSubjectKeyID - Fail, nReturn = %d", static_cast<int>(readerCode));
    result = CertReaderErr2LumioErr(readerCode);
  } else if (UsefulBuf_Copy(skid, keyId.ptr, keyId.len) != USEFUL_BUF_OK) {
    // The key identifier is a view into the copy: taken while the copy lives.
    LT_LOG("%s\n", "Error copying SKID");
    result = LUMIO_ERR_BUFFER_TOO_SMALL;
  }
  _lumiot_free(copy);
  return result;
}

uint32_t SetupRecipient(SvcCtx *ctx, const uint8_t *bundle, uint64_t bundleLen, uint8_t wantSkid,
                        uint32_t *detailsResult, uint8_t *keyHash) {
  if (detailsResult != nullptr) *detailsResult = LUMIO_OK;
  auto *area = static_cast<uint8_t *>(_lumiot_malloc(RECIPIENT_SPKI_CAP));
  if (area == nullptr) return LUMIO_ERR_NO_MEMORY;
  UsefulBuf spkiDer{area, RECIPIENT_SPKI_CAP};
  uint32_t result = GetCertDetails(bundle, bundleLen, &ctx->subject, &ctx->issuer, &ctx->serial,
                                   &spkiDer, &ctx->skid, wantSkid);
  if (result != LUMIO_OK) {
    if (detailsResult != nullptr) *detailsResult = result;
  } else if (keyHash != nullptr && (result = HashRecipientKey(spkiDer, keyHash)) != LUMIO_OK) {
    LT_LOG("Hashing the recipient key - Fail, nReturn = %d", static_cast<int>(result));
  } else {
    ASN1SubjectPublicKeyInfo spki = XCertFormat_PubKeyDER2SPKI(spkiDer.ptr, spkiDer.len);
    if (spki.algorithm.kind != ASN1_ALG_RSA) {
      // Both encryptions need an RSA key: tell the client now, not at GetSize.
      LT_LOG("Recipient key is not RSA, algorithm kind = %u", spki.algorithm.kind);
      result = LUMIO_ERR_CERT_MALFORMED;
    } else {
      VAELRSAKey *key = nullptr;
      uint32_t conversion = SubjectPublicKeyInfo_to_VAELRSAKey(spki.modulus.ptr, spki.modulus.len,
                                                               spki.key.ptr, spki.key.len, &key);
      if (conversion == RSA_KEY_OK) {
        ctx->recipientKey = key;
      } else {
        result = conversion == RSA_KEY_NO_RESOURCES ? LUMIO_ERR_NO_MEMORY : LUMIO_ERR_GENERAL;
      }
    }
  }
  _lumiot_free(area);
  return result;
}
