/*
 * Replays the cryptographic work recorded in a CryptoRecord straight on OpenSSL, so that its cost
 * can be timed alone. The constructor fetches the algorithms and prepares the RSA and signing
 * contexts once. Run then draws random bytes and passes through hashing, AES, RSA-OAEP, optional
 * key derivation and signing, reusing those contexts. The steps share two growing buffers and
 * throw their outputs away; just success or failure is carried along. Because contexts and buffers
 * are shared and changed in place, one object must not serve two Run calls at once.
 */
#include "bench/token_floor.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "platform/hash.h"
#include "platform/host/services/ecc.h"

namespace bench {

namespace {
constexpr size_t kKeyLen = 32, kIvLen = 16, kTagLen = 16;
constexpr size_t kDigestLen = 32;
// A DER-encoded P-256 signature takes at most 72 bytes: 2 for the sequence header and twice 2 + 33
// for r and s.
constexpr size_t kMaxSig = 80;
constexpr size_t kSessionKeyLen = 32;
// What the token signing service hashes and signs besides the TA's digests:
// its own signed structure, about this size.
constexpr size_t kServiceSignedBytes = 160;
}  // namespace

struct TokenFloor::Loaded {
  EVP_MD *sha1 = nullptr, *sha256 = nullptr;
  EVP_MD_CTX *md = nullptr;
  EVP_CIPHER *gcm = nullptr, *cbc = nullptr;
  EVP_CIPHER_CTX *cipher = nullptr;
  EVP_PKEY *recipient = nullptr, *signer = nullptr;
  EVP_PKEY_CTX *oaep_sha1 = nullptr, *oaep_sha256 = nullptr, *sign = nullptr;
  EVP_KDF *hkdf = nullptr;
  std::vector<uint8_t> in, out;  // plaintext and ciphertext areas

  // The OpenSSL free functions used here accept null, so a Loaded that was only partly filled when
  // the constructor threw is released correctly too.
  ~Loaded() {
    EVP_MD_free(sha1);
    EVP_MD_free(sha256);
    EVP_MD_CTX_free(md);
    EVP_CIPHER_free(gcm);
    EVP_CIPHER_free(cbc);
    EVP_CIPHER_CTX_free(cipher);
    EVP_PKEY_CTX_free(oaep_sha1);
    EVP_PKEY_CTX_free(oaep_sha256);
    EVP_PKEY_CTX_free(sign);
    EVP_PKEY_free(recipient);
    EVP_PKEY_free(signer);
    EVP_KDF_free(hkdf);
  }

  // A recipient's key as a device meets it the first time: its modulus and
  // exponent taken in, an OAEP context made, then the encryption (which
  // makes the Montgomery set-up).
  bool FreshRsa(const TokenFloor::RsaPublic &pub, const EVP_MD *h, const uint8_t *key) {
    // Given a null destination, BN_bin2bn allocates the number. The builder keeps only a pointer
    // to it, so n and e must live until OSSL_PARAM_BLD_to_param has run; they are freed at the
    // end.
    BIGNUM *n = BN_bin2bn(pub.n.data(), static_cast<int>(pub.n.size()), nullptr);
    BIGNUM *e = BN_bin2bn(pub.e.data(), static_cast<int>(pub.e.size()), nullptr);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    EVP_PKEY *k = nullptr;
    EVP_PKEY_CTX *from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // The chain stops at the first failure, leaving k or params null; the frees below run on
    // success and failure alike.
    bool ok = n != nullptr && e != nullptr && bld != nullptr && from != nullptr &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
              (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
              EVP_PKEY_fromdata_init(from) == 1 &&
              EVP_PKEY_fromdata(from, &k, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // A null c carries any earlier failure into the next test, so ok can be assigned afresh there.
    EVP_PKEY_CTX *c = ok ? EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr) : nullptr;
    ok = c != nullptr && EVP_PKEY_encrypt_init(c) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(c, h) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(c, h) == 1 &&
         Rsa(c, key);
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(k);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return ok;
  }

  // The key service's derivation: HKDF-SHA-256 from the device secret to a
  // scalar, then its public point.
  bool Derive() {
    // The inputs are fixed, so each call derives the same scalar and does the same amount of work.
    static const uint8_t secret[32] = {7}, salt[] = "device key", info[48] = {1};
    host::P256Scalar d{};
    EVP_KDF_CTX *k = EVP_KDF_CTX_new(hkdf);
    char digest[] = "SHA256";
    // Length 0 makes OpenSSL measure the digest name itself. The salt is passed as sizeof salt -
    // 1, 10 bytes, to leave out the terminating NUL.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(secret), sizeof secret),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_SALT, const_cast<uint8_t *>(salt), sizeof salt - 1),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_INFO, const_cast<uint8_t *>(info), sizeof info),
                           OSSL_PARAM_construct_end()};
    const bool derived = k != nullptr && EVP_KDF_derive(k, d.data(), d.size(), params) == 1;
    EVP_KDF_CTX_free(k);
    host::P256Point q;
    return derived && host::p256_public_key(d, &q);
  }

  // Returns a context the caller owns, with h used for both the OAEP label hash and MGF1. After
  // one encrypt_init it can serve many encryptions, which is why Run need not set it up again.
  EVP_PKEY_CTX *Oaep(const EVP_MD *h) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new_from_pkey(nullptr, recipient, nullptr);
    if (c == nullptr || EVP_PKEY_encrypt_init(c) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(c, h) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(c, h) != 1)
      throw std::runtime_error("floor: RSA-OAEP context");
    return c;
  }

  // Initialising md again discards its previous state, so one context serves hash after hash. The
  // digest itself is dropped.
  bool Hash(const EVP_MD *h, const uint8_t *p, size_t n) {
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned dl = 0;
    return EVP_DigestInit_ex(md, h, nullptr) == 1 && EVP_DigestUpdate(md, p, n) == 1 &&
           EVP_DigestFinal_ex(md, d, &dl) == 1;
  }

  // Makes both buffers big enough for n bytes and never shrinks them, so repeated runs of the same
  // sizes stop allocating. A later, larger request may move the buffers and invalidate the
  // returned pointer. The 32 spare output bytes cover CBC padding: 100 bytes of input become 112
  // of ciphertext, and out holds at least 132.
  uint8_t *Area(size_t n) {
    if (in.size() < n) in.assign(n, 0x33);
    if (out.size() < n + 2 * kIvLen) out.assign(n + 2 * kIvLen, 0);
    return in.data();
  }

  // The AAD and the plaintext are read from the same area, hence the larger of the two sizes. An
  // update with a null output feeds AAD and has to come before the plaintext; the tag can be read
  // only after the final call. GCM uses the first 12 bytes of iv, OpenSSL's default length, while
  // CBC uses all 16.
  bool Gcm(size_t n, size_t aad, const uint8_t key[], const uint8_t iv[]) {
    const uint8_t *p = Area(std::max(n, aad));
    int len = 0;
    uint8_t tag[kTagLen];
    return EVP_EncryptInit_ex2(cipher, gcm, key, iv, nullptr) == 1 &&
           (aad == 0 || EVP_EncryptUpdate(cipher, nullptr, &len, p, static_cast<int>(aad)) == 1) &&
           EVP_EncryptUpdate(cipher, out.data(), &len, p, static_cast<int>(n)) == 1 &&
           EVP_EncryptFinal_ex(cipher, out.data() + len, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  }

  // Padding is on by default, so the final call writes one more whole block: for n = 32, len is 32
  // and fin is 16.
  bool Cbc(size_t n, const uint8_t key[], const uint8_t iv[]) {
    const uint8_t *p = Area(n);
    int len = 0, fin = 0;
    return EVP_EncryptInit_ex2(cipher, cbc, key, iv, nullptr) == 1 &&
           EVP_EncryptUpdate(cipher, out.data(), &len, p, static_cast<int>(n)) == 1 &&
           EVP_EncryptFinal_ex(cipher, out.data() + len, &fin) == 1;
  }

  // On input n tells OpenSSL the room in ct; 512 bytes fit a modulus of up to 4096 bits. The
  // plaintext is the 32-byte content key.
  bool Rsa(EVP_PKEY_CTX *c, const uint8_t *key) {
    uint8_t ct[512];
    size_t n = sizeof ct;
    return EVP_PKEY_encrypt(c, ct, &n, key, kSessionKeyLen) == 1;
  }

  bool Sign(const uint8_t digest[kDigestLen]) {
    uint8_t sig[kMaxSig];
    size_t n = sizeof sig;
    return EVP_PKEY_sign(sign, sig, &n, digest, kDigestLen) == 1;
  }
};

// Since l_ exists before the body runs, a throw from here still destroys it and frees what was
// loaded.
TokenFloor::TokenFloor(const std::vector<uint8_t> &recipient_der) : l_(new Loaded) {
  const unsigned char *p = recipient_der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(recipient_der.size()));
  // X509_get_pubkey returns a reference of its own, so the certificate can be freed right after.
  if (x != nullptr) l_->recipient = X509_get_pubkey(x);
  X509_free(x);
  l_->signer = EVP_EC_gen("P-256");
  l_->sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  l_->sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  l_->gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  l_->cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  l_->md = EVP_MD_CTX_new();
  l_->cipher = EVP_CIPHER_CTX_new();
  l_->hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (l_->recipient == nullptr || l_->signer == nullptr || !l_->sha1 || !l_->sha256 || !l_->gcm ||
      !l_->cbc || !l_->md || !l_->cipher || !l_->hkdf)
    throw std::runtime_error("floor: OpenSSL set-up");
  l_->oaep_sha1 = l_->Oaep(l_->sha1);
  l_->oaep_sha256 = l_->Oaep(l_->sha256);
  // No digest is set on this context: Sign hands it a finished 32-byte digest, and one sign_init
  // serves repeated signatures.
  l_->sign = EVP_PKEY_CTX_new_from_pkey(nullptr, l_->signer, nullptr);
  if (l_->sign == nullptr || EVP_PKEY_sign_init(l_->sign) != 1)
    throw std::runtime_error("floor: signing context");
}

// Defined here because unique_ptr needs the complete Loaded type to delete it, and the header only
// declares that type.
TokenFloor::~TokenFloor() = default;

TokenFloor::RsaPublic TokenFloor::RsaPublicOf(const std::vector<uint8_t> &cert_der) {
  RsaPublic out;
  const unsigned char *p = cert_der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  BIGNUM *n = nullptr, *e = nullptr;
  // This is a borrowed pointer that lives as long as x, so k is not freed. A key that is not RSA
  // fails the parameter reads and leaves both vectors empty.
  EVP_PKEY *k = x != nullptr ? X509_get0_pubkey(x) : nullptr;
  if (k != nullptr && EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
      EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
    // BN_num_bytes counts without leading zeros: an exponent of 65537 becomes the 3 bytes 01 00
    // 01.
    out.n.resize(static_cast<size_t>(BN_num_bytes(n)));
    out.e.resize(static_cast<size_t>(BN_num_bytes(e)));
    BN_bn2bin(n, out.n.data());
    BN_bn2bin(e, out.e.data());
  }
  BN_free(n);
  BN_free(e);
  X509_free(x);
  return out;
}

bool TokenFloor::Run(const CryptoRecord &r, bool service_signs, const Extra &extra) {
  Loaded &l = *l_;
  // Fresh secrets, as every token draws them: the content key and IV (and
  // any other random bytes the token asked for, once per encryption pass).
  const uint64_t passes = r.rsa > 0 ? r.rsa : 1;
  uint8_t random[256] = {};
  // The recorded total is shared out over the encryption passes: 96 bytes over 2 passes gives 48
  // for this run.
  uint64_t want = r.random_bytes / passes;
  bool ok = true;
  while (ok && want > 0) {
    // Larger requests are drawn in pieces that overwrite the buffer from its start; 600 bytes take
    // draws of 256, 256 and 88.
    const uint64_t n = std::min<uint64_t>(want, sizeof random);
    ok = RAND_bytes(random, static_cast<int>(n)) == 1;
    want -= n;
  }
  const uint8_t *key = random, *iv = random + kKeyLen;

  for (const auto &[alg, len] : r.hashes) {
    const uint8_t *p = l.Area(len);
    // Once ok is false the remaining operations are skipped, here and in the steps below.
    ok = ok && l.Hash(alg == VAEL_HASH_SHA1 ? l.sha1 : l.sha256, p, len);
  }
  if (r.gcm_bytes > 0) ok = ok && l.Gcm(r.gcm_bytes, r.gcm_aad, key, iv);
  if (r.cbc_bytes > 0) ok = ok && l.Cbc(r.cbc_bytes, key, iv);
  // However many RSA passes were recorded, one encryption is done. A fresh recipient pays for
  // import and context set-up within the run; otherwise the context prepared for the recorded hash
  // is used.
  if (r.rsa > 0 && extra.fresh_recipient != nullptr)
    ok = ok &&
         l.FreshRsa(*extra.fresh_recipient, r.rsa_hash == VAEL_HASH_SHA1 ? l.sha1 : l.sha256, key);
  else if (r.rsa > 0)
    ok = ok && l.Rsa(r.rsa_hash == VAEL_HASH_SHA1 ? l.oaep_sha1 : l.oaep_sha256, key);
  if (extra.derive_device_key) ok = ok && l.Derive();
  // Hash keeps no result, so both signatures are made over this fixed digest.
  uint8_t digest[kDigestLen] = {1};
  if (r.ecdsa > 0) ok = ok && l.Sign(digest);
  if (service_signs)
    ok = ok && l.Hash(l.sha256, l.Area(kServiceSignedBytes), kServiceSignedBytes) && l.Sign(digest);
  static_assert(kKeyLen + kIvLen <= sizeof random, "key and IV come from the random bytes");
  return ok;
}

}  // namespace bench
