// AES-256 in CBC (or ECB) mode over OpenSSL. Parameters are kept in the
// context until the one encryption call; the padding is done here, so that
// the platform decides exactly what goes into the last block.
#include "platform/cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "platform/host/control/control.h"
#include "platform/host/services/algorithms.h"

namespace {
constexpr int kOk = 0;
constexpr int kFailed = -1;
constexpr uint32_t kKeySize = 32;
}  // namespace

struct VaelCipherCtx {
  uint32_t algorithm = 0;
  bool have_key = false, have_iv = false, have_mode = false;
  uint8_t key[kKeySize] = {};
  uint8_t iv[VAEL_CIPHER_BLOCK_SIZE] = {};
  uint32_t mode = 0;
  uint32_t padding = VAEL_CIPHER_PAD_NONE;

  ~VaelCipherCtx() { OPENSSL_cleanse(key, sizeof key); }
};

extern "C" int vael_cipher_init(uint32_t algorithm, VaelCipherCtx **ctx) {
  if (host::faults().should_fail("vael_cipher_init")) return kFailed;
  if (ctx == nullptr || algorithm != VAEL_CIPHER_ALG_AES256) return kFailed;
  auto *c = new (std::nothrow) VaelCipherCtx;
  if (c == nullptr) return kFailed;
  c->algorithm = algorithm;
  *ctx = c;
  return kOk;
}

static bool read_u32(const void *value, uint32_t size, uint32_t *out) {
  if (value == nullptr || size != sizeof(uint32_t)) return false;
  std::memcpy(out, value, sizeof *out);
  return true;
}

extern "C" int vael_cipher_set_param(VaelCipherCtx *ctx, uint32_t param, const void *value,
                                     uint32_t size) {
  if (host::faults().should_fail("vael_cipher_set_param")) return kFailed;
  if (ctx == nullptr) return kFailed;
  uint32_t v = 0;
  switch (param) {
    case VAEL_CIPHER_PARAM_KEY:
      if (value == nullptr || size != kKeySize) return kFailed;
      std::memcpy(ctx->key, value, kKeySize);
      ctx->have_key = true;
      return kOk;
    case VAEL_CIPHER_PARAM_IV:
      if (value == nullptr || size != VAEL_CIPHER_BLOCK_SIZE) return kFailed;
      std::memcpy(ctx->iv, value, VAEL_CIPHER_BLOCK_SIZE);
      ctx->have_iv = true;
      return kOk;
    case VAEL_CIPHER_PARAM_MODE:
      if (!read_u32(value, size, &v) || (v != VAEL_CIPHER_MODE_CBC && v != VAEL_CIPHER_MODE_ECB))
        return kFailed;
      ctx->mode = v;
      ctx->have_mode = true;
      return kOk;
    case VAEL_CIPHER_PARAM_PADDING:
      if (!read_u32(value, size, &v) || (v != VAEL_CIPHER_PAD_NONE && v != VAEL_CIPHER_PAD_RFC5652))
        return kFailed;
      ctx->padding = v;
      return kOk;
    default:
      return kFailed;
  }
}

extern "C" int vael_cipher_encrypt(VaelCipherCtx *ctx, const uint8_t *in, uint32_t in_len,
                                   uint8_t *out, uint32_t *out_len) {
  if (host::faults().should_fail("vael_cipher_encrypt")) return kFailed;
  if (ctx == nullptr || out_len == nullptr || (in == nullptr && in_len != 0)) return kFailed;
  if (!ctx->have_key || !ctx->have_mode || (ctx->mode == VAEL_CIPHER_MODE_CBC && !ctx->have_iv))
    return kFailed;
  // The whole blocks go through as they are (in place when out is in); the
  // last, padded block is built apart from the tail of the input.
  const uint32_t rest = in_len % VAEL_CIPHER_BLOCK_SIZE;
  uint32_t pad = 0;
  if (ctx->padding == VAEL_CIPHER_PAD_RFC5652) {
    pad = VAEL_CIPHER_BLOCK_SIZE - rest;
  } else if (rest != 0) {
    return kFailed;
  }
  const uint64_t total = static_cast<uint64_t>(in_len) + pad;
  if (total > *out_len || (out == nullptr && total != 0)) return kFailed;
  const uint32_t whole = in_len - (pad != 0 ? rest : 0);
  uint8_t last[VAEL_CIPHER_BLOCK_SIZE];
  if (pad != 0) {
    if (rest != 0) std::memcpy(last, in + whole, rest);
    std::memset(last + rest, static_cast<int>(pad), pad);
  }
  const EVP_CIPHER *cipher =
      ctx->mode == VAEL_CIPHER_MODE_CBC ? host::aes256_cbc() : host::aes256_ecb();
  EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
  if (e == nullptr) return kFailed;
  int len1 = 0, len2 = 0, len3 = 0;
  bool ok = EVP_EncryptInit_ex(e, cipher, nullptr, ctx->key,
                               ctx->mode == VAEL_CIPHER_MODE_CBC ? ctx->iv : nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(e, 0) == 1 &&
            (whole == 0 || EVP_EncryptUpdate(e, out, &len1, in, static_cast<int>(whole)) == 1) &&
            (pad == 0 || EVP_EncryptUpdate(e, out + len1, &len2, last, sizeof last) == 1) &&
            EVP_EncryptFinal_ex(e, out + len1 + len2, &len3) == 1;
  EVP_CIPHER_CTX_free(e);
  OPENSSL_cleanse(last, sizeof last);
  if (!ok) return kFailed;
  *out_len = static_cast<uint32_t>(len1 + len2 + len3);
  return kOk;
}

extern "C" int vael_cipher_free_ctx(VaelCipherCtx *ctx) {
  // A failing release still releases: the caller has no way to retry.
  bool fail = host::faults().should_fail("vael_cipher_free_ctx");
  delete ctx;
  return fail ? kFailed : kOk;
}
