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
  // The token result `issue` gets on the default (CMS) path, which takes no
  // subject key identifier, and on the COSE path, which needs one and holds
  // RSA keys of up to 2048 bits (RecipientResult).
  uint32_t result_cms = 0;
  uint32_t result_cose = 0;
  // Why each path refuses it, in words (RecipientAdvice); empty when usable
  // or when the result's own words say it all. advice: the first of the two.
  std::string reason_cms, reason_cose, advice;
};

// The certificate as the TA's parser reads it (no set-up results).
CertInfo ParseCertificate(const Bytes &bundle);
// ParseCertificate plus what each path makes of it.
CertInfo InspectCertificate(const Bytes &bundle);

// What `issue` gets for this recipient on one path: the recipient set-up's
// result, or the encryption's (29) for an RSA key the COSE path cannot hold.
uint32_t RecipientResult(const Bytes &bundle, bool cose);
// Why a recipient bundle fails with `result` on one path, in words, or
// empty: shared by `cert` and `issue`.
std::string RecipientAdvice(const Bytes &bundle, uint32_t result, bool cose);

}  // namespace lt
