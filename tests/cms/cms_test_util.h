// Recipient keys and certificates for the CMS tests, and OpenSSL as the
// independent party that opens an envelope.
#pragma once
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "der_test_util.h"
#include "shell/platform/rsa.h"

namespace cmstest {

// RSA key pair, made once per process for a given size.
inline EVP_PKEY *RsaKey(int bits = 2048) {
  static EVP_PKEY *k2048 = nullptr;
  EVP_PKEY **slot = bits == 2048 ? &k2048 : nullptr;
  if (slot && *slot) return *slot;
  EVP_PKEY *k = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (slot) *slot = k;
  return k;
}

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

struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// A certificate for pkey with the given serial magnitude and issuer common
// name (UTF8String); DER of its issuer Name in *issuerDer.
inline Cert MakeCert(EVP_PKEY *pkey, const Bytes &serial, const std::string &issuerCN,
                     Bytes *issuerDer) {
  Cert x(X509_new());
  X509_set_version(x.get(), 2);
  BIGNUM *s = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(s, X509_get_serialNumber(x.get()));
  BN_free(s);
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>(issuerCN.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_subject_name(x.get(), name);
  X509_NAME_free(name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), pkey);
  X509_sign(x.get(), pkey, EVP_sha256());
  if (issuerDer) {
    unsigned char *p = nullptr;
    int len = i2d_X509_NAME(X509_get_issuer_name(x.get()), &p);
    issuerDer->assign(p, p + len);
    OPENSSL_free(p);
  }
  return x;
}

// Opens an envelope as a recipient would; nullopt if OpenSSL refuses it.
inline std::optional<Bytes> OpenEnvelope(const Bytes &der, EVP_PKEY *pkey, X509 *cert) {
  const unsigned char *p = der.data();
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  if (cms == nullptr || p != der.data() + der.size()) {
    CMS_ContentInfo_free(cms);
    return std::nullopt;
  }
  BIO *out = BIO_new(BIO_s_mem());
  std::optional<Bytes> result;
  if (CMS_decrypt(cms, pkey, cert, nullptr, out, CMS_BINARY) == 1) {
    char *data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    result = Bytes(data, data + n);
  }
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  return result;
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

// DER length octets.
inline Bytes DerLen(size_t n) {
  if (n < 128) return {static_cast<uint8_t>(n)};
  Bytes b;
  for (size_t v = n; v; v >>= 8) b.insert(b.begin(), static_cast<uint8_t>(v));
  b.insert(b.begin(), static_cast<uint8_t>(0x80 | b.size()));
  return b;
}
inline Bytes Tlv(uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  Bytes l = DerLen(content.size());
  out.insert(out.end(), l.begin(), l.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace cmstest
