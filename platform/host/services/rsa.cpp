// RSA-OAEP public-key encryption and the platform's big integers, with OpenSSL.
#include "platform/rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/hash.h"
#include "platform/host/control/control.h"
#include "platform/host/services/algorithms.h"
#include "platform/memory.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = -1;

struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD *b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A number as the key record holds it: `words` 32-bit words, least
// significant octet first.
Bn to_bignum(const VaelSBigInt *n) {
  if (n == nullptr || n->words > VAEL_BIGINT_MAX_WORDS || n->sign != 0) return nullptr;
  return Bn(BN_lebin2bn(n->magnitude, static_cast<int>(n->words * 4), nullptr));
}

std::unique_ptr<EVP_PKEY, PkeyFree> public_key(const VAELRSAKey *key) {
  Bn n = to_bignum(key->numbers[VAEL_RSA_SLOT_MODULUS]);
  Bn e = to_bignum(key->numbers[VAEL_RSA_SLOT_EXPONENT]);
  if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get())) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY *pkey = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(pkey);
}

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// An encryption context with RSA-OAEP over md, no label.
PkeyCtx oaep_context(EVP_PKEY *pkey, const EVP_MD *md) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1) {
    return nullptr;
  }
  return ctx;
}

// Public keys imported lately, keyed by modulus and exponent, with their
// OAEP contexts set up: a device's engine keeps an imported key and its
// Montgomery set-up rather than redoing them for every call. A key record
// with other numbers is a different key and gets a slot of its own.
struct ImportedKey {
  std::vector<uint8_t> n, e;  // the numbers as the key record holds them
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
  PkeyCtx sha1, sha256;  // made on first use
};
constexpr size_t kKeySlots = 4;
struct KeySlots {
  ImportedKey slot[kKeySlots];
  size_t next = 0;
};

std::vector<uint8_t> magnitude(const VaelSBigInt *n) {
  if (n == nullptr || n->words > VAEL_BIGINT_MAX_WORDS) return {};
  const auto *p = reinterpret_cast<const uint8_t *>(n->magnitude);
  return std::vector<uint8_t>(p, p + n->words * 4);
}

ImportedKey *imported_key(const VAELRSAKey *key) {
  static KeySlots slots;
  const VaelSBigInt *n = key->numbers[VAEL_RSA_SLOT_MODULUS];
  const VaelSBigInt *e = key->numbers[VAEL_RSA_SLOT_EXPONENT];
  if (n == nullptr || e == nullptr || n->sign != 0 || e->sign != 0) return nullptr;
  std::vector<uint8_t> nb = magnitude(n), eb = magnitude(e);
  for (ImportedKey &k : slots.slot)
    if (k.pkey && k.n == nb && k.e == eb) return &k;
  auto pkey = public_key(key);
  if (!pkey) return nullptr;
  ImportedKey &k = slots.slot[slots.next];
  slots.next = (slots.next + 1) % kKeySlots;
  k.n = std::move(nb);
  k.e = std::move(eb);
  k.pkey = std::move(pkey);
  k.sha1.reset();
  k.sha256.reset();
  return &k;
}

}  // namespace

extern "C" int vael_util_init_s_bigint(VaelSBigInt **out) {
  if (out == nullptr) return kFailed;
  if (host::faults().should_fail("vael_util_init_s_bigint")) return kFailed;
  // The platform library takes its numbers from the TA heap.
  auto *n = static_cast<VaelSBigInt *>(vael_malloc(sizeof(VaelSBigInt)));
  if (n == nullptr) return kFailed;
  std::memset(n, 0, sizeof(*n));
  *out = n;
  return kOk;
}

extern "C" void vael_util_free_s_bigint(VaelSBigInt *number) {
  vael_free(number);
}

extern "C" int vael_rsa_encrypt(const VAELRSAKey *key, uint32_t padding,
                                const VaelRsaOaepInfo *oaep, const uint8_t *in, uint32_t inLen,
                                uint8_t *out, uint32_t *outLen) {
  if (host::faults().should_fail("vael_rsa_encrypt")) return kFailed;
  if (key == nullptr || padding != VAEL_RSA_PAD_OAEP || oaep == nullptr || out == nullptr ||
      outLen == nullptr || (in == nullptr && inLen != 0) ||
      (oaep->label == nullptr && oaep->labelLen != 0)) {
    return kFailed;
  }
  const EVP_MD *md = oaep->hashAlgorithm == VAEL_HASH_SHA1     ? host::sha1()
                     : oaep->hashAlgorithm == VAEL_HASH_SHA256 ? host::sha256()
                                                               : nullptr;
  if (md == nullptr) return kFailed;
  ImportedKey *imported = imported_key(key);
  if (imported == nullptr) return kFailed;
  // Without a label the key's ready context serves; a label needs one of its own.
  PkeyCtx labelled;
  EVP_PKEY_CTX *ctx = nullptr;
  if (oaep->labelLen == 0) {
    PkeyCtx &ready = md == host::sha1() ? imported->sha1 : imported->sha256;
    if (!ready) ready = oaep_context(imported->pkey.get(), md);
    ctx = ready.get();
  } else {
    labelled = oaep_context(imported->pkey.get(), md);
    ctx = labelled.get();
    // OpenSSL takes ownership of the label copy.
    void *label = ctx != nullptr ? OPENSSL_memdup(oaep->label, oaep->labelLen) : nullptr;
    if (label == nullptr) return kFailed;
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, static_cast<int>(oaep->labelLen)) != 1) {
      OPENSSL_free(label);
      return kFailed;
    }
  }
  if (ctx == nullptr) return kFailed;
  size_t needed = 0;
  static const uint8_t kEmpty = 0;
  const uint8_t *src = in != nullptr ? in : &kEmpty;
  if (EVP_PKEY_encrypt(ctx, nullptr, &needed, src, inLen) != 1 || needed > *outLen) {
    return kFailed;
  }
  size_t written = *outLen;
  if (EVP_PKEY_encrypt(ctx, out, &written, src, inLen) != 1) return kFailed;
  *outLen = static_cast<uint32_t>(written);
  return kOk;
}
