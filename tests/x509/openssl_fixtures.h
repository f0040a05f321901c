// Real certificates made by OpenSSL at test time: an RSA-2048 or EC P-256
// key, self-signed, with the usual v3 extensions.
#pragma once
#include <openssl/x509v3.h>

#include <string>
#include <utility>

#include "tests/support/certs.h"

namespace lt_test {

// "O=Lumio Test, CN=<cn>", the given serial, a subject key identifier and a
// CA's basic constraints, key usages and authority key identifier.
inline CertParams RecipientCertParams(const std::string &cn = "Recipient",
                                      Bytes serial = {0x10, 0x01}) {
  CertParams s;
  s.name = {{"O", "Lumio Test"}, {"CN", cn}};
  s.serial = std::move(serial);
  s.extensions = {
      {NID_basic_constraints, "critical,CA:TRUE,pathlen:3"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth,clientAuth"},
      {NID_authority_key_identifier, "keyid:always"},
  };
  return s;
}

inline Bytes MakeRecipientCert(EVP_PKEY *key, const CertParams &params = RecipientCertParams()) {
  return MakeCertDer(key, params);
}

// One RSA-2048 recipient certificate made by OpenSSL at test time.
inline const Bytes &MadeRsaCert() {
  static const Bytes c = MakeRecipientCert(RsaKey());
  return c;
}

}  // namespace lt_test
