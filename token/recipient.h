// The recipient of a token: the first certificate of the bundle a client
// passes to Start, taken apart into what the later steps need (subject,
// issuer, serial number, subject key identifier, RSA public key).
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"
#include "context/svc_ctx.h"

// The most certificates a recipient bundle may hold; only the first is used.
constexpr uint32_t RECIPIENT_MAX_CERTS = 4;
// Working area for the recipient's SubjectPublicKeyInfo.
constexpr uint32_t RECIPIENT_SPKI_CAP = 560;
// SHA-256 of the recipient certificate's DER SubjectPublicKeyInfo.
constexpr uint32_t RECIPIENT_KEY_HASH_LEN = 32;

// Certificate reader code -> token result.
uint32_t CertReaderErr2LumioErr(uint32_t readerCode);

// Copies the first certificate's subject and issuer Names, serial number and
// SubjectPublicKeyInfo into the four areas (each: capacity on entry, used
// length on return). With wantSkid the subject key identifier is copied into
// skid, otherwise skid's length becomes 0. 0 or a token result; logs its
// failures. The bundle is copied first, since the bundle reader decodes PEM in
// place; the copy is freed on every path.
uint32_t GetCertDetails(const uint8_t *bundle, uint64_t bundleLen, UsefulBuf *subject,
                        UsefulBuf *issuer, UsefulBuf *serial, UsefulBuf *publicKey, UsefulBuf *skid,
                        uint8_t wantSkid);

// The recipient set-up of Start: fills the context's subject, issuer, serial
// and SKID (whose UsefulBufs Start has pointed at their areas, lengths the
// capacities) and, on success, stores the new recipient key in
// ctx->recipientKey (which must be empty on entry). A recipient key that is
// not RSA is refused here with LUMIO_ERR_CERT_MALFORMED. *detailsResult (if
// given) receives GetCertDetails' own result (0 when it succeeded or was not
// reached), which Start logs as "GetCertDetails - Fail". keyHash (if given,
// RECIPIENT_KEY_HASH_LEN bytes) receives SHA-256 of the certificate's DER
// SubjectPublicKeyInfo. 0 or a token result; no key is left on failure.
uint32_t SetupRecipient(SvcCtx *ctx, const uint8_t *bundle, uint64_t bundleLen, uint8_t wantSkid,
                        uint32_t *detailsResult = nullptr, uint8_t *keyHash = nullptr);
