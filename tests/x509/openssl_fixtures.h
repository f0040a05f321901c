// Real certificates made by OpenSSL at test time: an RSA-2048 or EC P-256
// key, self-signed, with the usual v3 extensions.
#pragma once
#include <openssl/x509v3.h>

#include <string>
#include <utility>

#include "tests/support/certs.h"

namespace fixtures {

using lt_test::Bytes;
using lt_test::EcKey;

inline EVP_PKEY *RsaKey() {
  return lt_test::RsaKey(2048);
}

// "O=Lumio Test, CN=<cn>", the given serial, a subject key identifier and a
// CA's basic constraints, key usages and authority key identifier.
inline lt_test::CertParams CertOptions(const std::string &cn = "Recipient",
                                       Bytes serial = {0x10, 0x01}) {
  lt_test::CertParams s;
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

inline Bytes MakeCert(EVP_PKEY *key, const lt_test::CertParams &params = CertOptions()) {
  return lt_test::MakeCertDer(key, params);
}

inline const Bytes &RsaCert() {
  static const Bytes c = MakeCert(RsaKey());
  return c;
}

}  // namespace fixtures
