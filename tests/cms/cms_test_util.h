// Recipient keys and certificates for the CMS tests, and OpenSSL as the
// independent party that opens an envelope.
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "der_test_util.h"
#include "platform/rsa.h"
#include "tests/support/certs.h"
#include "tests/support/der.h"

namespace lt_test {

// The platform's key record for the public half, outside the TA heap.
struct RecipientKey {
  VAELRSAKey rec{};
  VaelSBigInt e{}, n{};
  explicit RecipientKey(EVP_PKEY *pkey) {
    BIGNUM *bn_n = nullptr, *bn_e = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &bn_n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &bn_e);
    int nlen = BN_num_bytes(bn_n);
    uint32_t words = static_cast<uint32_t>((nlen + 3) / 4);
    BN_bn2lebinpad(bn_n, n.magnitude, static_cast<int>(words * 4));
    BN_bn2lebinpad(bn_e, e.magnitude, static_cast<int>(words * 4));
    n.words = e.words = words;
    rec.bits = static_cast<uint32_t>(nlen) * 8;
    rec.numbers[VAEL_RSA_SLOT_EXPONENT] = &e;
    rec.numbers[VAEL_RSA_SLOT_MODULUS] = &n;
    BN_free(bn_n);
    BN_free(bn_e);
  }
};

// A certificate for pkey with the given serial magnitude and issuer common
// name (UTF8String); DER of its issuer Name in *issuerDer.
inline X509Ptr MakeCert(EVP_PKEY *pkey, const Bytes &serial, const std::string &issuerCN,
                        Bytes *issuerDer) {
  lt_test::CertParams params;
  params.name = {{"CN", issuerCN}};
  params.name_type = MBSTRING_UTF8;
  params.serial = serial;
  params.valid_seconds = 3600;
  params.skid = false;
  X509Ptr x = lt_test::MakeX509(pkey, params);
  if (issuerDer) *issuerDer = lt_test::NameDer(X509_get_issuer_name(x.get()));
  return x;
}

// AES-256-CBC with PKCS#7 padding, for the expected test-mode bytes.
inline Bytes AesCbc(const Bytes &key, const Bytes &iv, const Bytes &plain) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 16);
  int l1 = 0, l2 = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(c, out.data(), &l1, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, out.data() + l1, &l2);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(l1 + l2));
  return out;
}

}  // namespace lt_test
