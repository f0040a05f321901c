// OpenSSL on the test side: keys, self-signed certificates made at test
// time, certificate facts, and the recipient's own operations (RSA-OAEP,
// AES-GCM, CMS) used to open what the TA produced.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

namespace lt_test {

struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Key generation is slow: one RSA key per size (the committed one of
// tests/support/fixtures for 1024, 2048 and 4096 bits) and one P-256 key for
// the whole process.
EVP_PKEY *RsaKey(int bits = 2048);
EVP_PKEY *EcKey();
// A fresh RSA key of its own.
PkeyPtr NewRsaKey(int bits = 2048);

// A self-signed X.509 v3 certificate, signed with SHA-256.
struct CertParams {
  // Subject (and issuer) attributes in order, e.g. {{"O", "Org"}, {"CN", "Name"}}.
  std::vector<std::pair<std::string, std::string>> name = {{"CN", "Recipient"}};
  int name_type = MBSTRING_ASC;  // MBSTRING_UTF8: UTF8String attributes
  Bytes serial = {0x10, 0x01};   // big-endian magnitude
  long valid_seconds = 86400L * 365;
  bool skid = true;  // a subject key identifier ("hash"), first of the extensions
  // Further extensions as OpenSSL config values, e.g. {NID_key_usage, "critical,keyCertSign"}.
  std::vector<std::pair<int, std::string>> extensions;
};
X509Ptr MakeX509(EVP_PKEY *key, const CertParams &params = {});
Bytes MakeCertDer(EVP_PKEY *key, const CertParams &params = {});

Bytes CertDer(X509 *cert);
X509Ptr ParseCert(const Bytes &der);  // null when der is no certificate
Bytes NameDer(const X509_NAME *name);
std::string CertPem(const Bytes &der);

// The DER of a certificate's subject and issuer, its raw serial octets and
// its subject key identifier (empty when it has none).
struct CertFacts {
  Bytes subject, issuer, serial, skid;
};
CertFacts Facts(const Bytes &der);

Bytes Sha256(const Bytes &b);
// A big-number parameter of a key (OSSL_PKEY_PARAM_RSA_N ...), big-endian.
Bytes BnParam(EVP_PKEY *key, const char *name);

// RSA-OAEP with md for the hash and MGF1, and an optional label; empty on failure.
Bytes OaepDecrypt(EVP_PKEY *key, const Bytes &ciphertext, const EVP_MD *md = EVP_sha256(),
                  const Bytes &label = {});
// AES-256-GCM open of ciphertext || 16-byte tag; nullopt when the tag does not verify.
std::optional<Bytes> GcmOpen(const Bytes &key, const Bytes &iv, const Bytes &aad,
                             const Bytes &ciphertext_and_tag);
// A CMS EnvelopedData (DER, nothing after it) opened as its recipient would;
// nullopt when OpenSSL refuses it.
std::optional<Bytes> OpenEnvelope(const Bytes &der, EVP_PKEY *key, X509 *cert);

}  // namespace lt_test
