// Real certificates made by OpenSSL at test time: an RSA-2048 or EC P-256
// key, self-signed, with the usual v3 extensions.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/x509/der_build.h"

namespace fixtures {

using dertest::Bytes;

inline EVP_PKEY *RsaKey() {
  static EVP_PKEY *k = EVP_RSA_gen(2048);
  return k;
}

inline EVP_PKEY *EcKey() {
  static EVP_PKEY *k = EVP_EC_gen("P-256");
  return k;
}

struct CertOptions {
  std::string cn = "Recipient";
  long serial = 0x1001;
  bool skid = true;
  // Further extensions as OpenSSL config values, e.g. {NID_key_usage, "critical,keyCertSign"}.
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_basic_constraints, "critical,CA:TRUE,pathlen:3"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth,clientAuth"},
      {NID_authority_key_identifier, "keyid:always"},
  };
};

inline Bytes MakeCert(EVP_PKEY *key, const CertOptions &o = {}) {
  X509 *x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), o.serial);
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Lumio Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(o.cn.c_str()), -1, -1, 0);
  X509_set_subject_name(x, name);
  X509_set_issuer_name(x, name);
  X509_NAME_free(name);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_set_pubkey(x, key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string &value) {
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (e != nullptr) {
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    }
  };
  if (o.skid) add(NID_subject_key_identifier, "hash");
  for (const auto &[nid, value] : o.extensions) add(nid, value);
  X509_sign(x, key, EVP_sha256());
  unsigned char *der = nullptr;
  int n = i2d_X509(x, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

inline const Bytes &RsaCert() {
  static Bytes c = MakeCert(RsaKey());
  return c;
}

}  // namespace fixtures
