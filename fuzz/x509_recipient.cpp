// Fuzz target: a recipient certificate bundle, as a client passes it to
// Start, through the bundle reader, the first certificate and the recipient
// details (both with and without the subject key identifier), then every
// accessor and extension reader on each certificate of the bundle.
// Checks: results are ones the set-up can give, a failure leaves no key,
// every view lies inside the bundle, nothing outlives the key's release.
//
// Seeds in corpus/x509_recipient: `openssl req -x509 -newkey rsa:2048 -nodes
// -subj /CN=seed -keyout /dev/null -outform DER` and the like (PEM, DER, EC).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "context/result.h"
#include "platform/host/control/control.h"
#include "token/recipient.h"
#include "x509/x509.h"

namespace {

constexpr uint32_t kMaxCerts = 8;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

bool AllowedResult(uint32_t r) {
  switch (r) {
    case LUMIO_OK:
    case LUMIO_ERR_GENERAL:
    case LUMIO_ERR_BUFFER_TOO_SMALL:
    case LUMIO_ERR_NO_MEMORY:
    case LUMIO_ERR_CERT_MALFORMED:
    case LUMIO_ERR_CERT_SIG_ALG:
    case LUMIO_ERR_CERT_INDEX:
      return true;
    default:
      return false;
  }
}

struct Range {
  const uint8_t *lo, *hi;
  void Inside(UsefulBuf b) const {
    if (b.ptr == nullptr) {
      Require(b.len == 0);
      return;
    }
    Require(b.ptr >= lo && b.len <= static_cast<size_t>(hi - b.ptr));
  }
};

void SetUpCtx(SvcCtx *ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->issuer = UsefulBuf{ctx->issuerArea, SVC_ISSUER_CAP};
  ctx->subject = UsefulBuf{ctx->subjectArea, SVC_SUBJECT_CAP};
  ctx->serial = UsefulBuf{ctx->serialArea, SVC_SERIAL_CAP};
  ctx->skid = UsefulBuf{ctx->skidArea, SVC_SKID_CAP};
}

void Recipient(const uint8_t *data, size_t size, uint8_t wantSkid) {
  SvcCtx ctx;
  SetUpCtx(&ctx);
  uint32_t r = SetupRecipient(&ctx, data, size, wantSkid);
  Require(AllowedResult(r));
  if (r != LUMIO_OK) {
    Require(ctx.recipientKey == nullptr);
  } else {
    Require(ctx.recipientKey != nullptr);
    Require(ctx.subject.len <= SVC_SUBJECT_CAP && ctx.issuer.len <= SVC_ISSUER_CAP);
    Require(ctx.serial.len <= SVC_SERIAL_CAP && ctx.skid.len <= SVC_SKID_CAP);
    Require(wantSkid != 0 || ctx.skid.len == 0);
    Require(ctx.recipientKey->bits <= VAEL_BIGINT_MAX_OCTETS * 8);
  }
  vael_rsa_deinit(ctx.recipientKey);
  Require(host::heap().live_blocks() == 0);
}

void Accessors(const XCert &c, const Range &in) {
  in.Inside(XCert_GetDERCert(&c));
  in.Inside(XCert_GetSubjectDER(&c));
  in.Inside(XCert_GetIssuerDER(&c));
  in.Inside(XCert_GetSerial(&c));
  in.Inside(XCert_GetPubKeyDER(&c));
  in.Inside(XCert_GetExtensions(&c));
  in.Inside(XCert_GetSignature(&c));
  ASN1SubjectPublicKeyInfo spki = XCert_GetPubKey(&c);
  in.Inside(spki.key);
  in.Inside(spki.modulus);
  UsefulBuf b, oid, v;
  uint8_t unused, crit, ca;
  if (XCert_GetIssuerID(&c, &b, &unused) == XCERT_OK) in.Inside(b);
  if (XCert_GetSubjectID(&c, &b, &unused) == XCERT_OK) in.Inside(b);
  for (uint32_t n = 0; n < 64; n++) {
    uint32_t r = XCert_GetNthExtn(&c, n, &oid, &crit, &v);
    Require(r == XCERT_OK || r == XCERT_ERR_INDEX || r == XCERT_ERR_ABSENT ||
            r == XCERT_ERR_MALFORMED);
    if (r != XCERT_OK) break;
    in.Inside(oid);
    in.Inside(v);
    Require(crit <= 1);
  }
  if (XCert_GetSubjectKeyID(&c, &b) == XCERT_OK) in.Inside(b);
  for (uint32_t n = 0; n < 16 && XCert_GetNthExtdKeyUse(&c, n, &b, &crit) == XCERT_OK; n++)
    in.Inside(b);
  UsefulBuf k, i, s;
  if (XCert_GetAuthority(&c, &k, &i, &s) == XCERT_OK) {
    in.Inside(k);
    in.Inside(i);
    in.Inside(s);
  }
  uint64_t path, bits;
  XCert_GetBasicConstraints(&c, &crit, &ca, &path);
  XCert_GetStdKeyUse(&c, &crit, &bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  host::reset_all();
  host::logs().set_capture(false);
  Recipient(data, size, 1);
  Recipient(data, size, 0);

  std::vector<uint8_t> bundle(data, data + size);
  Range in{bundle.data(), bundle.data() + bundle.size()};
  UsefulBuf certs[kMaxCerts];
  int32_t r = XCertFormat_ParseChainBundle(bundle.data(), bundle.size(), certs, kMaxCerts);
  Require(r <= XCERT_BUNDLE_OK && r >= XCERT_BUNDLE_TOO_MANY);
  for (const UsefulBuf &cert : certs) {
    in.Inside(cert);
    if (cert.ptr == nullptr) continue;
    XCert c;
    uint32_t res = XCert_InitDER(&c, cert.ptr, cert.len);
    Require(res == XCERT_OK || res == XCERT_ERR_MALFORMED || res == XCERT_ERR_SIG_ALG ||
            res == XCERT_ERR_VERSION);
    if (res != XCERT_OK) {
      Require(XCert_IsNULL(&c) == 1 && c.version == XCERT_VERSION_NONE);
      continue;
    }
    Accessors(c, in);
  }
  return 0;
}
