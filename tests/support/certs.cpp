/*
 * Wraps OpenSSL for tests: it loads or makes keys, builds and reads self-signed certificates, and
 * decrypts RSA-OAEP, AES-GCM and CMS data. RsaKey and EcKey return pointers to keys held in
 * function statics, which callers must not free, while PkeyPtr and X509Ptr results belong to the
 * caller. NewRsaKey and MakeX509 throw std::runtime_error on the failures they check, whereas the
 * decrypting functions report failure through an empty or absent result.
 */
#include "tests/support/certs.h"

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <map>
#include <stdexcept>
#include <string>

#include "tests/support/fixture_files.h"

namespace lt_test {

namespace {

constexpr int kGcmTagLen = 16;
constexpr size_t kAes256KeyLen = 32;

}  // namespace

namespace {

// The shared key of a size from tests/support/fixtures/rsa<bits>.pem (made with
// `openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:<bits>`); null when
// there is none. Making a 4096-bit key takes seconds here and half a minute
// under qemu-aarch64, in every test program that asks for one.
PkeyPtr FixtureRsaKey(int bits) {
  const Bytes pem = FixtureFile("support/fixtures/rsa" + std::to_string(bits) + ".pem");
  if (pem.empty()) return nullptr;
  // The memory BIO reads pem in place, so pem has to outlive it.
  BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  PkeyPtr k(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  // A key of the wrong size throws, but a PEM that does not parse yields null, and RsaKey then
  // generates a key instead.
  if (k && EVP_PKEY_get_bits(k.get()) != bits)
    throw std::runtime_error("RSA fixture of another size");
  return k;
}

}  // namespace

EVP_PKEY *RsaKey(int bits) {
  static std::map<int, PkeyPtr> keys;
  // A size asked for the first time gets a null entry here; the two steps below fill it, and later
  // calls return the same pointer.
  PkeyPtr &k = keys[bits];
  if (!k) k = FixtureRsaKey(bits);
  if (!k) k = NewRsaKey(bits);
  return k.get();
}

EVP_PKEY *EcKey() {
  static PkeyPtr k(EVP_EC_gen("P-256"));
  return k.get();
}

PkeyPtr NewRsaKey(int bits) {
  PkeyPtr k(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!k) throw std::runtime_error("RSA key generation");
  return k;
}

X509Ptr MakeX509(EVP_PKEY *key, const CertParams &params) {
  X509Ptr x(X509_new());
  if (!x || key == nullptr) throw std::runtime_error("certificate");
  // The version field counts from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  BIGNUM *serial = BN_bin2bn(params.serial.data(), static_cast<int>(params.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x.get()));
  BN_free(serial);
  X509_NAME *name = X509_NAME_new();
  // The trailing -1, -1, 0 take the value up to its NUL and append it as an RDN of its own, which
  // keeps the order of params.name.
  for (const auto &[field, value] : params.name)
    X509_NAME_add_entry_by_txt(name, field.c_str(), params.name_type,
                               reinterpret_cast<const unsigned char *>(value.c_str()), -1, -1, 0);
  // Both setters copy the name, so one object serves as subject and issuer and is freed
  // afterwards.
  X509_set_subject_name(x.get(), name);
  X509_set_issuer_name(x.get(), name);
  X509_NAME_free(name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), params.valid_seconds);
  X509_set_pubkey(x.get(), key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The certificate is its own issuer and subject. The "hash" identifier is computed from the
  // subject's public key, so the key must be set before the extensions are added.
  X509V3_set_ctx(&v3, x.get(), x.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string &value) {
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (e == nullptr) throw std::runtime_error("certificate extension " + value);
    X509_add_ext(x.get(), e, -1);
    X509_EXTENSION_free(e);
  };
  if (params.skid) add(NID_subject_key_identifier, "hash");
  for (const auto &[nid, value] : params.extensions) add(nid, value);
  // Signing comes last because the signature covers everything set above.
  if (X509_sign(x.get(), key, EVP_sha256()) == 0) throw std::runtime_error("certificate signature");
  return x;
}

Bytes MakeCertDer(EVP_PKEY *key, const CertParams &params) {
  return CertDer(MakeX509(key, params).get());
}

Bytes CertDer(X509 *cert) {
  unsigned char *der = nullptr;
  // With der null, OpenSSL allocates the buffer, which is copied and then freed here. A negative n
  // on failure gives an empty result.
  const int n = i2d_X509(cert, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

X509Ptr ParseCert(const Bytes &der) {
  // d2i_X509 advances the pointer it is given, so it works on a local copy.
  const unsigned char *p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Bytes NameDer(const X509_NAME *name) {
  unsigned char *d = nullptr;
  const int n = i2d_X509_NAME(name, &d);
  Bytes out(d, d + (n > 0 ? n : 0));
  OPENSSL_free(d);
  return out;
}

std::string CertPem(const Bytes &der) {
  X509Ptr x = ParseCert(der);
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x.get());
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The BIO still owns data, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

CertFacts Facts(const Bytes &der) {
  CertFacts f;
  X509Ptr x = ParseCert(der);
  // Input that does not parse gives facts with every field empty.
  if (!x) return f;
  f.subject = NameDer(X509_get_subject_name(x.get()));
  f.issuer = NameDer(X509_get_issuer_name(x.get()));
  const ASN1_INTEGER *serial = X509_get0_serialNumber(x.get());
  // OpenSSL keeps the magnitude without the DER sign octet: a serial encoded as 02 02 00 C1
  // appears here as the single octet C1.
  f.serial = Bytes(serial->data, serial->data + serial->length);
  const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(x.get());
  if (skid != nullptr) f.skid = Bytes(skid->data, skid->data + skid->length);
  return f;
}

Bytes Sha256(const Bytes &b) {
  Bytes d(SHA256_DIGEST_LENGTH);
  SHA256(b.data(), b.size(), d.data());
  return d;
}

Bytes BnParam(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  // BN_num_bytes counts significant bytes only, so the result has no leading zeros and can be
  // shorter than a fixed-width field.
  Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, b.data());
  BN_free(bn);
  return b;
}

Bytes OaepDecrypt(EVP_PKEY *key, const Bytes &ciphertext, const EVP_MD *md, const Bytes &label) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1;
  if (ok && !label.empty()) {
    // On success the context takes ownership of the label and frees it later, so it needs an
    // OPENSSL allocation of its own; the copy is freed here only when the call fails.
    void *copy = OPENSSL_memdup(label.data(), label.size());
    ok = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) == 1;
    if (!ok) OPENSSL_free(copy);
  }
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
  // n carries the buffer capacity in and the plaintext length out.
  size_t n = out.size();
  ok = ok && EVP_PKEY_decrypt(ctx, out.data(), &n, ciphertext.data(), ciphertext.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? n : 0);
  return out;
}

std::optional<Bytes> GcmOpen(const Bytes &key, const Bytes &iv, const Bytes &aad,
                             const Bytes &ciphertext_and_tag) {
  // The length check also keeps the subtraction below from wrapping: 20 input bytes split into 4
  // of ciphertext and 16 of tag.
  if (ciphertext_and_tag.size() < kGcmTagLen || key.size() != kAes256KeyLen) return std::nullopt;
  const size_t n = ciphertext_and_tag.size() - kGcmTagLen;
  Bytes tag(ciphertext_and_tag.end() - kGcmTagLen, ciphertext_and_tag.end());
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  // The extra room keeps the buffer non-empty when n is 0, because in GCM a null output pointer
  // would mark the input as additional data.
  Bytes out(n + kGcmTagLen);
  int len = 0, fin = 0;
  // The order is fixed by GCM in EVP: the IV length is set before the key and IV, additional data
  // goes in before the ciphertext, and the tag is supplied before the final call, which verifies
  // it.
  const bool ok =
      c != nullptr && EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), iv.data()) == 1 &&
      EVP_DecryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c, out.data(), &len, ciphertext_and_tag.data(), static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kGcmTagLen, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c, out.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<Bytes> OpenEnvelope(const Bytes &der, EVP_PKEY *key, X509 *cert) {
  const unsigned char *p = der.data();
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  // d2i leaves p behind the parsed structure, so comparing it with the end finds trailing bytes.
  // CMS_ContentInfo_free accepts null, so both cases share this exit.
  if (cms == nullptr || p != der.data() + der.size()) {
    CMS_ContentInfo_free(cms);
    return std::nullopt;
  }
  BIO *out = BIO_new(BIO_s_mem());
  std::optional<Bytes> result;
  if (CMS_decrypt(cms, key, cert, nullptr, out, CMS_BINARY) == 1) {
    char *data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    result = Bytes(data, data + n);
  }
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  return result;
}

}  // namespace lt_test
