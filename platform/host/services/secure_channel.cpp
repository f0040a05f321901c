#include "platform/host/services/secure_channel.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "platform/host/control/control.h"
#include "platform/host/services/algorithms.h"
#include "platform/secure_channel.h"

namespace host {
namespace {

std::optional<std::vector<uint8_t>> &installed_key() {
  static std::optional<std::vector<uint8_t>> key;
  return key;
}

std::vector<uint8_t> channel_aad(uint32_t subsystem, uint32_t client, ScDirection dir) {
  static const char kLabel[] = "lumiotoken secure channel";
  constexpr size_t kLabelLen = sizeof kLabel - 1, kTail = 4 + 4 + 1;
  std::vector<uint8_t> aad;
  aad.reserve(kLabelLen + kTail);  // one allocation, not one per growth
  aad.assign(kLabel, kLabel + kLabelLen);
  for (uint32_t v : {subsystem, client})
    for (int shift = 24; shift >= 0; shift -= 8) aad.push_back(static_cast<uint8_t>(v >> shift));
  aad.push_back(static_cast<uint8_t>(dir));
  return aad;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

bool install_secure_channel(const SecureChannelConfig &cfg) {
  if (cfg.device_key.size() != kScKeySize) return false;
  installed_key() = cfg.device_key;
  return true;
}

void remove_secure_channel() {
  if (installed_key()) std::fill(installed_key()->begin(), installed_key()->end(), 0);
  installed_key().reset();
}

std::optional<std::vector<uint8_t>> secure_channel_key() {
  return installed_key();
}

std::vector<uint8_t> secure_channel_random_key() {
  std::vector<uint8_t> key(kScKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) key.clear();
  return key;
}

namespace {

// The channel's AES-GCM contexts with their key schedule, one per key and
// direction, as a device's secure channel keeps its session key loaded: a
// message only sets its IV. A few keys are kept, reused in turn.
struct KeyedContext {
  std::vector<uint8_t> key;
  CipherCtx ctx{nullptr, EVP_CIPHER_CTX_free};
};
constexpr size_t kKeptContexts = 4;

EVP_CIPHER_CTX *keyed_gcm(const std::vector<uint8_t> &key, bool encrypt) {
  static KeyedContext kept[2][kKeptContexts];
  static size_t next[2] = {0, 0};
  KeyedContext *slots = kept[encrypt ? 1 : 0];
  for (size_t i = 0; i < kKeptContexts; i++)
    if (slots[i].ctx && slots[i].key == key) return slots[i].ctx.get();
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), aes256_gcm(), nullptr, key.data(), nullptr,
                                encrypt ? 1 : 0) != 1)
    return nullptr;
  KeyedContext &k = slots[next[encrypt ? 1 : 0]];
  next[encrypt ? 1 : 0] = (next[encrypt ? 1 : 0] + 1) % kKeptContexts;
  std::fill(k.key.begin(), k.key.end(), 0);
  k.key = key;
  k.ctx = std::move(ctx);
  return k.ctx.get();
}

}  // namespace

std::optional<std::vector<uint8_t>> sc_seal(const std::vector<uint8_t> &key, uint32_t subsystem,
                                            uint32_t client, ScDirection dir, const uint8_t *in,
                                            size_t len) {
  if (key.size() != kScKeySize || (in == nullptr && len != 0) || len > INT32_MAX - kScOverhead)
    return std::nullopt;
  std::vector<uint8_t> out(kScIvSize + len + kScTagSize);
  if (!host_random(out.data(), kScIvSize)) return std::nullopt;
  EVP_CIPHER_CTX *ctx = keyed_gcm(key, true);
  const std::vector<uint8_t> aad = channel_aad(subsystem, client, dir);
  int n = 0;
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, out.data()) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  if (len != 0 &&
      EVP_EncryptUpdate(ctx, out.data() + kScIvSize, &n, in, static_cast<int>(len)) != 1)
    return std::nullopt;
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx, out.data() + kScIvSize + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kScTagSize, out.data() + kScIvSize + len) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> sc_open(const std::vector<uint8_t> &key, uint32_t subsystem,
                                            uint32_t client, ScDirection dir, const uint8_t *in,
                                            size_t len) {
  if (key.size() != kScKeySize || in == nullptr || len < kScOverhead || len > INT32_MAX)
    return std::nullopt;
  const size_t body = len - kScOverhead;
  std::vector<uint8_t> out(body);
  std::vector<uint8_t> tag(in + kScIvSize + body, in + len);
  EVP_CIPHER_CTX *ctx = keyed_gcm(key, false);
  const std::vector<uint8_t> aad = channel_aad(subsystem, client, dir);
  int n = 0;
  if (ctx == nullptr || EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, in) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  if (body != 0 &&
      EVP_DecryptUpdate(ctx, out.data(), &n, in + kScIvSize, static_cast<int>(body)) != 1)
    return std::nullopt;
  int fin = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kScTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx, out.data() + body, &fin) != 1) {
    std::fill(out.begin(), out.end(), 0);
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<uint8_t>> secure_channel_peer_open(uint32_t subsystem, uint32_t client,
                                                             const uint8_t *in, size_t len) {
  if (!installed_key()) return std::nullopt;
  return sc_open(*installed_key(), subsystem, client, ScDirection::kToPeer, in, len);
}

std::optional<std::vector<uint8_t>> secure_channel_peer_seal(uint32_t subsystem, uint32_t client,
                                                             const uint8_t *in, size_t len) {
  if (!installed_key()) return std::nullopt;
  return sc_seal(*installed_key(), subsystem, client, ScDirection::kToTa, in, len);
}

}  // namespace host

namespace {

constexpr int kScFailed = -1;

// Hands the result to the TA's area, or fails with *out_len 0 and nothing written.
int deliver(const std::optional<std::vector<uint8_t>> &result, uint8_t *out, uint32_t *out_len) {
  if (!result || result->size() > *out_len) {
    *out_len = 0;
    return kScFailed;
  }
  if (!result->empty()) std::memcpy(out, result->data(), result->size());
  *out_len = static_cast<uint32_t>(result->size());
  return 0;
}

}  // namespace

extern "C" int vael_secure_message(uint32_t subsystem, uint32_t client_id, const uint8_t *in,
                                   uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  if (out_len == nullptr) return kScFailed;
  if (host::faults().should_fail("vael_secure_message") || out == nullptr) {
    *out_len = 0;
    return kScFailed;
  }
  auto key = host::secure_channel_key();
  if (!key) {
    *out_len = 0;
    return kScFailed;
  }
  return deliver(host::sc_seal(*key, subsystem, client_id, host::ScDirection::kToPeer, in, in_len),
                 out, out_len);
}

extern "C" int vael_authenticate_decrypt_message(uint32_t subsystem, uint32_t client_id,
                                                 const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  if (out_len == nullptr) return kScFailed;
  if (host::faults().should_fail("vael_authenticate_decrypt_message") || out == nullptr) {
    *out_len = 0;
    return kScFailed;
  }
  auto key = host::secure_channel_key();
  if (!key) {
    *out_len = 0;
    return kScFailed;
  }
  auto opened = host::sc_open(*key, subsystem, client_id, host::ScDirection::kToTa, in, in_len);
  const int rc = deliver(opened, out, out_len);
  if (opened) std::fill(opened->begin(), opened->end(), 0);
  return rc;
}
