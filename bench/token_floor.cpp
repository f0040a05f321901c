#include "bench/token_floor.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "platform/hash.h"

namespace bench {

namespace {
constexpr size_t kKeyLen = 32, kIvLen = 16, kTagLen = 16;
constexpr size_t kDigestLen = 32;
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
  std::vector<uint8_t> in, out;  // plaintext and ciphertext areas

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
  }

  EVP_PKEY_CTX *Oaep(const EVP_MD *h) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new_from_pkey(nullptr, recipient, nullptr);
    if (c == nullptr || EVP_PKEY_encrypt_init(c) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(c, h) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(c, h) != 1)
      throw std::runtime_error("floor: RSA-OAEP context");
    return c;
  }

  bool Hash(const EVP_MD *h, const uint8_t *p, size_t n) {
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned dl = 0;
    return EVP_DigestInit_ex(md, h, nullptr) == 1 && EVP_DigestUpdate(md, p, n) == 1 &&
           EVP_DigestFinal_ex(md, d, &dl) == 1;
  }

  uint8_t *Area(size_t n) {
    if (in.size() < n) in.assign(n, 0x33);
    if (out.size() < n + 2 * kIvLen) out.assign(n + 2 * kIvLen, 0);
    return in.data();
  }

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

  bool Cbc(size_t n, const uint8_t key[], const uint8_t iv[]) {
    const uint8_t *p = Area(n);
    int len = 0, fin = 0;
    return EVP_EncryptInit_ex2(cipher, cbc, key, iv, nullptr) == 1 &&
           EVP_EncryptUpdate(cipher, out.data(), &len, p, static_cast<int>(n)) == 1 &&
           EVP_EncryptFinal_ex(cipher, out.data() + len, &fin) == 1;
  }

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

TokenFloor::TokenFloor(const std::vector<uint8_t> &recipient_der) : l_(new Loaded) {
  const unsigned char *p = recipient_der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(recipient_der.size()));
  if (x != nullptr) l_->recipient = X509_get_pubkey(x);
  X509_free(x);
  l_->signer = EVP_EC_gen("P-256");
  l_->sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  l_->sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  l_->gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  l_->cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  l_->md = EVP_MD_CTX_new();
  l_->cipher = EVP_CIPHER_CTX_new();
  if (l_->recipient == nullptr || l_->signer == nullptr || !l_->sha1 || !l_->sha256 || !l_->gcm ||
      !l_->cbc || !l_->md || !l_->cipher)
    throw std::runtime_error("floor: OpenSSL set-up");
  l_->oaep_sha1 = l_->Oaep(l_->sha1);
  l_->oaep_sha256 = l_->Oaep(l_->sha256);
  l_->sign = EVP_PKEY_CTX_new_from_pkey(nullptr, l_->signer, nullptr);
  if (l_->sign == nullptr || EVP_PKEY_sign_init(l_->sign) != 1)
    throw std::runtime_error("floor: signing context");
}

TokenFloor::~TokenFloor() = default;

bool TokenFloor::Run(const CryptoRecord &r, bool service_signs) {
  Loaded &l = *l_;
  // Fresh secrets, as every token draws them: the content key and IV (and
  // any other random bytes the token asked for, once per encryption pass).
  const uint64_t passes = r.rsa > 0 ? r.rsa : 1;
  uint8_t random[256] = {};
  uint64_t want = r.random_bytes / passes;
  bool ok = true;
  while (ok && want > 0) {
    const uint64_t n = std::min<uint64_t>(want, sizeof random);
    ok = RAND_bytes(random, static_cast<int>(n)) == 1;
    want -= n;
  }
  const uint8_t *key = random, *iv = random + kKeyLen;

  for (const auto &[alg, len] : r.hashes) {
    const uint8_t *p = l.Area(len);
    ok = ok && l.Hash(alg == VAEL_HASH_SHA1 ? l.sha1 : l.sha256, p, len);
  }
  if (r.gcm_bytes > 0) ok = ok && l.Gcm(r.gcm_bytes, r.gcm_aad, key, iv);
  if (r.cbc_bytes > 0) ok = ok && l.Cbc(r.cbc_bytes, key, iv);
  if (r.rsa > 0) ok = ok && l.Rsa(r.rsa_hash == VAEL_HASH_SHA1 ? l.oaep_sha1 : l.oaep_sha256, key);
  uint8_t digest[kDigestLen] = {1};
  if (r.ecdsa > 0) ok = ok && l.Sign(digest);
  if (service_signs)
    ok = ok && l.Hash(l.sha256, l.Area(kServiceSignedBytes), kServiceSignedBytes) && l.Sign(digest);
  static_assert(kKeyLen + kIvLen <= sizeof random, "key and IV come from the random bytes");
  return ok;
}

}  // namespace bench
