#include "tools/cert_info.h"

#include <cstring>

#include "context/result.h"
#include "context/svc_ctx.h"
#include "cose/cose_recipient.h"
#include "platform/host/control/control.h"
#include "token/recipient.h"
#include "verifier/crypto.h"
#include "x509/x509.h"

namespace lt {
namespace {

// The RSA output the COSE recipient area holds: 256 bytes.
constexpr uint32_t kCoseMaxRsaBits = UCOSE_ENCRYPTED_CEK_CAP * 8;

// Copies the bytes, so the result outlives the buffer the parser's view points into. A null
// pointer gives empty Bytes.
Bytes View(UsefulBuf b) {
  const auto *p = static_cast<const uint8_t *>(b.ptr);
  return p == nullptr ? Bytes{} : Bytes(p, p + b.len);
}

// Counts the significant bits of a big-endian number, skipping leading zero bytes such as a DER
// sign byte. For 00 01 00 01, i stops at 1, the bytes below the top one give (4 - 1 - 1) * 8 = 16,
// and the top byte 01 adds 1: 17 bits. Empty or all-zero input gives 0.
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
uint32_t SetupResult(const Bytes &bundle, bool want_skid) {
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

std::string BundleResultText(int32_t rc) {
  switch (rc) {
    case XCERT_BUNDLE_EMPTY:
      return "the bundle holds no certificate (bundle result -1)";
    case XCERT_BUNDLE_BAD_DER:
      return "an element of the DER bundle is not readable (bundle result -2)";
    case XCERT_BUNDLE_NOT_CERT:
      return "a PEM block is not a CERTIFICATE (bundle result -3)";
    case XCERT_BUNDLE_LENGTH:
      return "a block runs past the end of the bundle (bundle result -4)";
    case XCERT_BUNDLE_TOO_MANY:
      return "the bundle holds more than the " + std::to_string(RECIPIENT_MAX_CERTS) +
             " certificates the recipient set-up reads (bundle result -5)";
    default:
      return "the bundle reader stopped (bundle result " + std::to_string(rc) + ")";
  }
}

std::string ReaderResultText(uint32_t rc) {
  switch (rc) {
    case XCERT_ERR_MALFORMED:
      return "malformed DER, or not a certificate's structure (certificate reader result 10)";
    case XCERT_ERR_SIG_ALG:
      return "its outer and inner signature algorithms disagree (certificate reader result 11)";
    case XCERT_ERR_VERSION:
      return "its version is not v1, v2 or v3 (certificate reader result 12)";
    default:
      return "certificate reader result " + std::to_string(rc);
  }
}

// "its subject Name is 230 bytes, more than the 192 the TA keeps".
std::string TooLarge(const char *what, size_t size, uint32_t cap) {
  return std::string("its ") + what + " is " + std::to_string(size) + " bytes, more than the " +
         std::to_string(cap) + " the TA keeps";
}

// Why a parsed certificate does not fit the recipient set-up's areas.
std::string AreaReason(const CertInfo &c, bool cose) {
  if (c.subject.size() > SVC_SUBJECT_CAP)
    return TooLarge("subject Name", c.subject.size(), SVC_SUBJECT_CAP);
  if (c.issuer.size() > SVC_ISSUER_CAP)
    return TooLarge("issuer Name", c.issuer.size(), SVC_ISSUER_CAP);
  if (c.serial.size() > SVC_SERIAL_CAP)
    return TooLarge("serial number", c.serial.size(), SVC_SERIAL_CAP);
  if (c.spki.size() > RECIPIENT_SPKI_CAP)
    return TooLarge("SubjectPublicKeyInfo", c.spki.size(), RECIPIENT_SPKI_CAP);
  if (cose && c.skid && c.skid->size() > SVC_SKID_CAP)
    return TooLarge("subject key identifier", c.skid->size(), SVC_SKID_CAP);
  return "";
}

}  // namespace

std::string RecipientAdvice(const Bytes &bundle, uint32_t result, bool cose) {
  if (result == LUMIO_ERR_NO_MEMORY && bundle.size() > host::kTaHeapSize / 2)
    return "the bundle (" + std::to_string(bundle.size()) + " bytes) is more than the TA's heap (" +
           std::to_string(host::kTaHeapSize) +
           " bytes, shared with all its other work) can copy: pass the recipient certificate "
           "alone";
  const CertInfo c = ParseCertificate(bundle);
  if (result == LUMIO_ERR_CERT_MALFORMED) {
    std::optional<CertSummary> s = LoadCertificate(bundle);
    std::optional<KeyKind> k = s ? CertKeyKind(s->der) : std::nullopt;
    if (k && k->name != "RSA")
      return "the TA encrypts only to RSA keys; this certificate's key is " + k->name +
             (k->name.rfind("EC ", 0) == 0 ? "" : ", " + std::to_string(k->bits) + " bits");
    if (!c.parse_error.empty()) return c.parse_error;
    if (cose && !c.skid)
      return "it has no subject key identifier, by which the COSE path names the recipient";
    return "";
  }
  if (result == LUMIO_ERR_BUFFER_TOO_SMALL && c.parsed) return AreaReason(c, cose);
  if (result == LUMIO_ERR_ENCRYPTION && cose && c.key_algorithm == "RSA" &&
      c.bits > kCoseMaxRsaBits)
    return "its RSA key has " + std::to_string(c.bits) +
           " bits; the COSE path's encrypted-CEK area holds keys of up to " +
           std::to_string(kCoseMaxRsaBits) + " bits (the CMS path takes it)";
  return "";
}

uint32_t RecipientResult(const Bytes &bundle, bool cose) {
  const uint32_t r = SetupResult(bundle, cose);
  if (r != LUMIO_OK || !cose) return r;
  // The set-up takes any RSA key; the COSE encryption cannot hold a larger key's output.
  const CertInfo c = ParseCertificate(bundle);
  if (c.key_algorithm == "RSA" && c.bits > kCoseMaxRsaBits) return LUMIO_ERR_ENCRYPTION;
  return r;
}

CertInfo InspectCertificate(const Bytes &bundle) {
  CertInfo info = ParseCertificate(bundle);
  info.result_cms = RecipientResult(bundle, false);
  info.result_cose = RecipientResult(bundle, true);
  info.reason_cms = RecipientAdvice(bundle, info.result_cms, false);
  info.reason_cose = RecipientAdvice(bundle, info.result_cose, true);
  info.advice = !info.reason_cms.empty() ? info.reason_cms : info.reason_cose;
  return info;
}

CertInfo ParseCertificate(const Bytes &bundle) {
  CertInfo info;

  // The bundle reader decodes PEM in place: work on a copy.
  Bytes copy = bundle;
  UsefulBuf certs[RECIPIENT_MAX_CERTS];
  memset(certs, 0, sizeof certs);
  const int32_t rc =
      XCertFormat_ParseChainBundle(copy.data(), copy.size(), certs, RECIPIENT_MAX_CERTS);
  // Counted are the elements that are certificates: a DER file of other
  // items splits into elements too.
  for (const UsefulBuf &c : certs) {
    XCert one;
    if (c.ptr != nullptr &&
        XCert_InitDER(&one, static_cast<const uint8_t *>(c.ptr), c.len) == XCERT_OK)
      info.certificates++;
  }
  if (rc != XCERT_BUNDLE_OK && certs[0].ptr == nullptr) {
    info.parse_error = "no certificate found: " + BundleResultText(rc);
    return info;
  }
  if (rc != XCERT_BUNDLE_OK) info.parse_error = BundleResultText(rc);
  XCert cert;
  const uint32_t xr =
      XCert_InitDER(&cert, static_cast<const uint8_t *>(certs[0].ptr), certs[0].len);
  if (xr != XCERT_OK) {
    info.parse_error =
        "the first element is not a certificate the TA reads: " + ReaderResultText(xr);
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
  // The TA's parser knows no RSA-PSS key; OpenSSL names it and its size.
  if (std::optional<KeyKind> k = CertKeyKind(View(certs[0]));
      k && k->name != "RSA" && info.key_algorithm.rfind("EC ", 0) != 0) {
    info.key_algorithm = k->name;
    info.bits = static_cast<uint32_t>(k->bits);
  }
  return info;
}

}  // namespace lt
