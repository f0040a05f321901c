#include "platform/host/services/algorithms.h"

namespace host {
namespace {

struct Fetched {
  EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER *cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER *ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  ~Fetched() {
    EVP_MD_free(sha1);
    EVP_MD_free(sha256);
    EVP_CIPHER_free(gcm);
    EVP_CIPHER_free(cbc);
    EVP_CIPHER_free(ecb);
  }
};

const Fetched &fetched() {
  static const Fetched f;
  return f;
}

}  // namespace

const EVP_MD *sha1() {
  return fetched().sha1;
}
const EVP_MD *sha256() {
  return fetched().sha256;
}
const EVP_CIPHER *aes256_gcm() {
  return fetched().gcm;
}
const EVP_CIPHER *aes256_cbc() {
  return fetched().cbc;
}
const EVP_CIPHER *aes256_ecb() {
  return fetched().ecb;
}

bool digest(const EVP_MD *md, const uint8_t *data, size_t len, uint8_t *out) {
  // One context kept for the process, as a device's hash engine is at hand:
  // each digest starts it afresh, so nothing of the last one carries over.
  struct Kept {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Kept() { EVP_MD_CTX_free(ctx); }
  };
  static Kept kept;
  static const uint8_t kEmpty = 0;
  unsigned int n = 0;
  return md != nullptr && kept.ctx != nullptr && EVP_DigestInit_ex(kept.ctx, md, nullptr) == 1 &&
         EVP_DigestUpdate(kept.ctx, data != nullptr ? data : &kEmpty, len) == 1 &&
         EVP_DigestFinal_ex(kept.ctx, out, &n) == 1;
}

bool sha256_of(const uint8_t *data, size_t len, uint8_t out[32]) {
  return digest(sha256(), data, len, out);
}

}  // namespace host
