// What the recipient set-up takes from a certificate bundle, through the
// TA's own parser (x509/, token/recipient.h).
#pragma once
#include <stdint.h>

#include <optional>
#include <string>

#include "tools/util.h"

namespace lt {

struct CertInfo {
  bool parsed = false;  // the first certificate was found and parsed
  std::string parse_error;
  size_t certificates = 0;  // in the bundle, as far as the bundle reader got
  Bytes subject, issuer, serial, spki;
  std::optional<Bytes> skid;
  std::string key_algorithm;  // "RSA", "RSA-PSS", "EC P-256", ...
  uint32_t bits = 0;
  // Why the TA cannot use it, in words, when the reason is plain (not an
  // RSA key; a bundle larger than the TA's heap can copy).
  std::string advice;
  // The recipient set-up's token result on the default (CMS) path, which
  // takes no subject key identifier, and on the COSE path, which needs one.
  uint32_t result_cms = 0;
  uint32_t result_cose = 0;
};

CertInfo InspectCertificate(const Bytes &bundle);

// The advice for a recipient bundle whose set-up failed with `result`, or
// empty: shared by `cert` and `issue`.
std::string RecipientAdvice(const Bytes &bundle, uint32_t result);

}  // namespace lt
