#include "tools/cert_info.h"

#include <cstring>

#include "token/recipient.h"
#include "context/svc_ctx.h"
#include "x509/x509.h"

namespace lt {
namespace {

Bytes View(UsefulBuf b) {
  const auto *p = static_cast<const uint8_t *>(b.ptr);
  return p == nullptr ? Bytes{} : Bytes(p, p + b.len);
}

uint32_t BitLength(UsefulBuf magnitude) {
  const auto *p = static_cast<const uint8_t *>(magnitude.ptr);
  size_t n = magnitude.len, i = 0;
  while (i < n && p[i] == 0) i++;
  if (i == n) return 0;
  uint32_t bits = static_cast<uint32_t>((n - i - 1) * 8);
  for (uint8_t top = p[i]; top != 0; top = static_cast<uint8_t>(top >> 1)) bits++;
  return bits;
}

struct Curve {
  uint32_t id;
  const char *name;
  uint32_t bits;
};
constexpr Curve kCurves[] = {{ASN1_CURVE_P192, "P-192", 192},
                             {ASN1_CURVE_P224, "P-224", 224},
                             {ASN1_CURVE_P256, "P-256", 256},
                             {ASN1_CURVE_P384, "P-384", 384},
                             {ASN1_CURVE_P521, "P-521", 521}};

// The recipient set-up exactly as Start runs it, on a fresh context.
uint32_t RecipientResult(const Bytes &bundle, bool want_skid) {
  SvcCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.issuer = UsefulBuf{ctx.issuerArea, SVC_ISSUER_CAP};
  ctx.subject = UsefulBuf{ctx.subjectArea, SVC_SUBJECT_CAP};
  ctx.serial = UsefulBuf{ctx.serialArea, SVC_SERIAL_CAP};
  ctx.skid = UsefulBuf{ctx.skidArea, SVC_SKID_CAP};
  const uint32_t r = SetupRecipient(&ctx, bundle.data(), bundle.size(), want_skid ? 1 : 0);
  if (ctx.recipientKey != nullptr) vael_rsa_deinit(ctx.recipientKey);
  return r;
}

}  // namespace

CertInfo InspectCertificate(const Bytes &bundle) {
  CertInfo info;
  info.result_cms = RecipientResult(bundle, false);
  info.result_cose = RecipientResult(bundle, true);

  // The bundle reader decodes PEM in place: work on a copy.
  Bytes copy = bundle;
  UsefulBuf certs[RECIPIENT_MAX_CERTS];
  memset(certs, 0, sizeof certs);
  const int32_t rc =
      XCertFormat_ParseChainBundle(copy.data(), copy.size(), certs, RECIPIENT_MAX_CERTS);
  for (const UsefulBuf &c : certs) info.certificates += c.ptr != nullptr ? 1 : 0;
  if (rc != XCERT_BUNDLE_OK && certs[0].ptr == nullptr) {
    info.parse_error =
        "the bundle reader found no certificate (bundle result " + std::to_string(rc) + ")";
    return info;
  }
  if (rc != XCERT_BUNDLE_OK)
    info.parse_error = "the bundle reader stopped with result " + std::to_string(rc);
  XCert cert;
  const uint32_t xr =
      XCert_InitDER(&cert, static_cast<const uint8_t *>(certs[0].ptr), certs[0].len);
  if (xr != XCERT_OK) {
    info.parse_error =
        "the certificate parser refused the first certificate (result " + std::to_string(xr) + ")";
    return info;
  }
  info.parsed = true;
  info.subject = View(XCert_GetSubjectDER(&cert));
  info.issuer = View(XCert_GetIssuerDER(&cert));
  info.serial = View(XCert_GetSerial(&cert));
  info.spki = View(XCert_GetPubKeyDER(&cert));
  UsefulBuf skid{nullptr, 0};
  if (XCert_GetSubjectKeyID(&cert, &skid) == XCERT_OK) info.skid = View(skid);
  const ASN1SubjectPublicKeyInfo spki = XCert_GetPubKey(&cert);
  switch (spki.algorithm.kind) {
    case ASN1_ALG_RSA:
      info.key_algorithm = "RSA";
      info.bits = BitLength(spki.modulus);
      break;
    case ASN1_ALG_EC:
      info.key_algorithm = "EC (curve " + std::to_string(spki.algorithm.curveId) + ")";
      for (const Curve &c : kCurves) {
        if (c.id == spki.algorithm.curveId) {
          info.key_algorithm = std::string("EC ") + c.name;
          info.bits = c.bits;
        }
      }
      break;
    case ASN1_ALG_INVALID_KEY:
      info.key_algorithm = "unreadable key";
      break;
    default:
      info.key_algorithm = "other (algorithm kind " + std::to_string(spki.algorithm.kind) + ")";
      break;
  }
  return info;
}

}  // namespace lt
