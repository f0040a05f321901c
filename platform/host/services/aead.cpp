// The platform's software AE cipher over OpenSSL's AES-256-GCM. Parameters
// are collected first; the OpenSSL context starts at the first AAD or data.
#include "platform/host/services/aead.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "platform/aead.h"
#include "platform/host/control/control.h"
#include "platform/host/services/algorithms.h"

struct VaelSWCipher {
  uint32_t direction = VAEL_SW_DIR_ENCRYPT;
  uint32_t mode = 0;
  std::vector<uint8_t> key, iv, aad_param;
  bool have_direction = false, have_key = false, have_iv = false;
  EVP_CIPHER_CTX *evp = nullptr;
  bool aad_fed = false;  // AAD went in through vael_SW_AE_UpdateAAD
  bool data_seen = false;
  bool finished = false;
  bool have_tag = false;
  uint8_t tag[VAEL_SW_GCM_TAG_LEN] = {};
};

namespace host {
namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kGcmIvLen = 12;
constexpr int32_t kFailed = -1;
size_t g_live = 0;

bool fail(const char *point) {
  return faults().should_fail(point);
}

// Starts the OpenSSL context once every parameter is there.
bool start(VaelSWCipher *c) {
  if (c->evp != nullptr) return true;
  if (c->mode != VAEL_SW_MODE_GCM || !c->have_key || !c->have_iv || !c->have_direction)
    return false;
  c->evp = EVP_CIPHER_CTX_new();
  if (c->evp == nullptr) return false;
  const int enc = c->direction == VAEL_SW_DIR_ENCRYPT ? 1 : 0;
  if (EVP_CipherInit_ex(c->evp, aes256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(c->evp, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(c->iv.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(c->evp, nullptr, nullptr, c->key.data(), c->iv.data(), enc) != 1) {
    EVP_CIPHER_CTX_free(c->evp);
    c->evp = nullptr;
    return false;
  }
  return true;
}

bool feed_aad(VaelSWCipher *c, const uint8_t *aad, size_t len) {
  if (len == 0) return true;
  int out = 0;
  return EVP_CipherUpdate(c->evp, nullptr, &out, aad, static_cast<int>(len)) == 1;
}

// Before the first data: the AAD parameter stands in when no AAD was fed.
bool before_data(VaelSWCipher *c) {
  if (!start(c)) return false;
  if (!c->data_seen && !c->aad_fed && !feed_aad(c, c->aad_param.data(), c->aad_param.size()))
    return false;
  c->data_seen = true;
  return true;
}

bool process(VaelSWCipher *c, const VaelIOSegList *in, VaelIOSegList *out) {
  if (in == nullptr || out == nullptr || (in->count != 0 && in->segs == nullptr) ||
      (out->count != 0 && out->segs == nullptr))
    return false;
  size_t total_in = 0, cap = 0;
  for (uint32_t i = 0; i < in->count; i++) {
    if (in->segs[i].ptr == nullptr && in->segs[i].len != 0) return false;
    total_in += in->segs[i].len;
  }
  for (uint32_t i = 0; i < out->count; i++) {
    if (out->segs[i].ptr == nullptr && out->segs[i].len != 0) return false;
    cap += out->segs[i].len;
  }
  if (cap < total_in) return false;  // GCM is a stream: output as long as input
  if (in->count == 1 && out->count == 1) {
    // One segment each, in place when they are the same bytes.
    int n = 0;
    if (total_in != 0 && EVP_CipherUpdate(c->evp, static_cast<uint8_t *>(out->segs[0].ptr), &n,
                                          static_cast<const uint8_t *>(in->segs[0].ptr),
                                          static_cast<int>(total_in)) != 1)
      return false;
    out->segs[0].len = static_cast<uint32_t>(n);
    return true;
  }
  std::vector<uint8_t> buf(total_in);
  size_t at = 0;
  for (uint32_t i = 0; i < in->count; i++) {
    if (in->segs[i].len) std::memcpy(buf.data() + at, in->segs[i].ptr, in->segs[i].len);
    at += in->segs[i].len;
  }
  std::vector<uint8_t> res(total_in);
  int n = 0;
  if (total_in != 0 &&
      EVP_CipherUpdate(c->evp, res.data(), &n, buf.data(), static_cast<int>(total_in)) != 1)
    return false;
  size_t left = static_cast<size_t>(n), from = 0;
  for (uint32_t i = 0; i < out->count; i++) {
    size_t take = left < out->segs[i].len ? left : out->segs[i].len;
    if (take) std::memcpy(out->segs[i].ptr, res.data() + from, take);
    out->segs[i].len = static_cast<uint32_t>(take);
    from += take;
    left -= take;
  }
  OPENSSL_cleanse(buf.data(), buf.size());
  OPENSSL_cleanse(res.data(), res.size());
  return true;
}

}  // namespace

size_t aead_live_contexts() {
  return g_live;
}

}  // namespace host

using host::kFailed;

extern "C" int32_t vael_SW_Cipher_Init(VaelSWCipher **ctx, uint32_t algorithm) {
  if (host::fail("vael_SW_Cipher_Init")) return kFailed;
  if (ctx == nullptr || algorithm != VAEL_SW_CIPHER_AES256) return kFailed;
  *ctx = new VaelSWCipher;
  host::g_live++;
  return 0;
}

extern "C" int32_t vael_SW_Cipher_SetParam(VaelSWCipher *c, uint32_t param, const void *value,
                                           uint32_t len) {
  if (host::fail("vael_SW_Cipher_SetParam")) return kFailed;
  if (c == nullptr || (value == nullptr && len != 0) || c->evp != nullptr) return kFailed;
  const auto *v = static_cast<const uint8_t *>(value);
  uint32_t word = 0;
  if (len == sizeof word) std::memcpy(&word, value, sizeof word);
  switch (param) {
    case VAEL_SW_PARAM_DIRECTION:
      if (len != sizeof word || (word != VAEL_SW_DIR_ENCRYPT && word != VAEL_SW_DIR_DECRYPT))
        return kFailed;
      c->direction = word;
      c->have_direction = true;
      return 0;
    case VAEL_SW_PARAM_MODE:
      if (len != sizeof word || word != VAEL_SW_MODE_GCM) return kFailed;
      c->mode = word;
      return 0;
    case VAEL_SW_PARAM_KEY:
      if (len != host::kKeyLen) return kFailed;
      OPENSSL_cleanse(c->key.data(), c->key.size());
      c->key.assign(v, v + len);
      c->have_key = true;
      return 0;
    case VAEL_SW_PARAM_IV:
      if (len != host::kGcmIvLen) return kFailed;
      c->iv.assign(v, v + len);
      c->have_iv = true;
      return 0;
    case VAEL_SW_PARAM_AAD:
      c->aad_param.assign(v, v + len);
      return 0;
    case VAEL_SW_PARAM_TAG:  // decryption: the tag to check at the end
      if (len != VAEL_SW_GCM_TAG_LEN) return kFailed;
      std::memcpy(c->tag, v, len);
      c->have_tag = true;
      return 0;
    default:
      return kFailed;
  }
}

extern "C" int32_t vael_SW_Cipher_GetParam(VaelSWCipher *c, uint32_t param, void *value,
                                           uint32_t *len) {
  if (host::fail("vael_SW_Cipher_GetParam")) return kFailed;
  if (c == nullptr || value == nullptr || len == nullptr) return kFailed;
  if (param != VAEL_SW_PARAM_TAG || !c->finished || c->direction != VAEL_SW_DIR_ENCRYPT)
    return kFailed;
  uint32_t n = *len < VAEL_SW_GCM_TAG_LEN ? *len : VAEL_SW_GCM_TAG_LEN;
  std::memcpy(value, c->tag, n);
  *len = n;
  return 0;
}

extern "C" int32_t vael_SW_AE_UpdateAAD(VaelSWCipher *c, const void *aad, uint32_t len) {
  if (host::fail("vael_SW_AE_UpdateAAD")) return kFailed;
  if (c == nullptr || (aad == nullptr && len != 0) || c->data_seen || c->finished) return kFailed;
  if (!host::start(c) || !host::feed_aad(c, static_cast<const uint8_t *>(aad), len)) return kFailed;
  c->aad_fed = true;
  return 0;
}

extern "C" int32_t vael_SW_AE_UpdateData(VaelSWCipher *c, const VaelIOSegList *in,
                                         VaelIOSegList *out) {
  if (host::fail("vael_SW_AE_UpdateData")) return kFailed;
  if (c == nullptr || c->finished || !host::before_data(c) || !host::process(c, in, out))
    return kFailed;
  return 0;
}

extern "C" int32_t vael_SW_AE_FinalData(VaelSWCipher *c, const VaelIOSegList *in,
                                        VaelIOSegList *out) {
  if (host::fail("vael_SW_AE_FinalData")) return kFailed;
  if (c == nullptr || c->finished || !host::before_data(c) || !host::process(c, in, out))
    return kFailed;
  if (c->direction == VAEL_SW_DIR_DECRYPT &&
      (!c->have_tag ||
       EVP_CIPHER_CTX_ctrl(c->evp, EVP_CTRL_GCM_SET_TAG, VAEL_SW_GCM_TAG_LEN, c->tag) != 1))
    return kFailed;
  uint8_t rest[16];
  int n = 0;
  if (EVP_CipherFinal_ex(c->evp, rest, &n) != 1 || n != 0) return kFailed;
  if (c->direction == VAEL_SW_DIR_ENCRYPT &&
      EVP_CIPHER_CTX_ctrl(c->evp, EVP_CTRL_GCM_GET_TAG, VAEL_SW_GCM_TAG_LEN, c->tag) != 1)
    return kFailed;
  c->finished = true;
  return 0;
}

extern "C" int32_t vael_SW_Cipher_DeInit(VaelSWCipher *c) {
  if (c == nullptr) return 0;
  // The context goes whatever the fault point says, so nothing leaks.
  const bool failed = host::fail("vael_SW_Cipher_DeInit");
  OPENSSL_cleanse(c->key.data(), c->key.size());
  OPENSSL_cleanse(c->tag, sizeof c->tag);
  EVP_CIPHER_CTX_free(c->evp);
  delete c;
  host::g_live--;
  return failed ? kFailed : 0;
}
