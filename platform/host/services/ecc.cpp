// ECDSA over P-256 with OpenSSL, speaking the platform's 36-byte little-endian numbers.
#include "platform/host/services/ecc.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>

#include "platform/ecc.h"
#include "platform/host/control/control.h"

namespace host {
namespace {

constexpr size_t kScalarLen = 32;
constexpr size_t kPointLen = 65;  // 04 || X || Y
constexpr uint8_t kUncompressed = 0x04;
constexpr int32_t kFailed = -1;

struct Freer {
  void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT *p) const { EC_POINT_free(p); }
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
  void operator()(OSSL_PARAM_BLD *b) const { OSSL_PARAM_BLD_free(b); }
  void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
  void operator()(ECDSA_SIG *s) const { ECDSA_SIG_free(s); }
};
template <class T>
using Ptr = std::unique_ptr<T, Freer>;

// The curve, built once: a device's engine has it in ROM.
const EC_GROUP *group() {
  static const Ptr<EC_GROUP> g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return g.get();
}

// 36-byte little-endian number -> 32 big-endian bytes; false if it does not fit.
bool bigval_to_be32(const VaelBigVal &v, uint8_t out[kScalarLen]) {
  uint8_t le[VAEL_BIGVAL_BYTES];
  std::memcpy(le, v.data, sizeof le);
  bool fits = true;
  for (size_t i = kScalarLen; i < VAEL_BIGVAL_BYTES; i++) fits = fits && le[i] == 0;
  for (size_t i = 0; i < kScalarLen; i++) out[i] = le[kScalarLen - 1 - i];
  OPENSSL_cleanse(le, sizeof le);
  return fits;
}

void be32_to_bigval(const uint8_t in[kScalarLen], VaelBigVal *v) {
  uint8_t le[VAEL_BIGVAL_BYTES] = {};
  for (size_t i = 0; i < kScalarLen; i++) le[i] = in[kScalarLen - 1 - i];
  std::memcpy(v->data, le, sizeof le);
}

bool point_of(const EC_GROUP *g, const BIGNUM *d, uint8_t out[kPointLen]) {
  Ptr<EC_POINT> q(EC_POINT_new(g));
  Ptr<BN_CTX> bctx(BN_CTX_new());
  if (!q || !bctx || EC_POINT_mul(g, q.get(), d, nullptr, nullptr, bctx.get()) != 1) return false;
  return EC_POINT_point2oct(g, q.get(), POINT_CONVERSION_UNCOMPRESSED, out, kPointLen,
                            bctx.get()) == kPointLen;
}

// EVP key for signing with scalar d (valid, checked by the caller).
Ptr<EVP_PKEY> signing_key(const uint8_t d_be[kScalarLen]) {
  const EC_GROUP *g = group();
  Ptr<BIGNUM> d(BN_bin2bn(d_be, kScalarLen, nullptr));
  uint8_t pub[kPointLen];
  if (!g || !d || !point_of(g, d.get(), pub)) return nullptr;
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub) != 1)
    return nullptr;
  Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Ptr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY *key = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
      EVP_PKEY_fromdata(pctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return nullptr;
  return Ptr<EVP_PKEY>(key);
}

// The signing keys loaded lately, by scalar, each with a signing context
// ready: a device's engine keeps a loaded key in a slot rather than
// importing it for every signature. Only a handful of keys ever sign here
// (the demo key, the key service's keys), so a few slots, reused in turn.
struct LoadedKey {
  P256Scalar d{};
  Ptr<EVP_PKEY> key;
  Ptr<EVP_PKEY_CTX> ctx;
};
constexpr size_t kKeySlots = 4;
struct KeySlots {
  LoadedKey slot[kKeySlots];
  size_t next = 0;
  ~KeySlots() {
    for (LoadedKey &k : slot) OPENSSL_cleanse(k.d.data(), k.d.size());
  }
};

EVP_PKEY_CTX *signing_context(const P256Scalar &d) {
  static KeySlots slots;
  for (LoadedKey &k : slots.slot)
    if (k.ctx && CRYPTO_memcmp(k.d.data(), d.data(), d.size()) == 0) return k.ctx.get();
  Ptr<EVP_PKEY> key = signing_key(d.data());
  if (!key) return nullptr;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return nullptr;
  LoadedKey &k = slots.slot[slots.next];
  slots.next = (slots.next + 1) % kKeySlots;
  k.d = d;
  k.key = std::move(key);
  k.ctx = std::move(ctx);
  return k.ctx.get();
}

}  // namespace

bool p256_scalar_valid(const P256Scalar &s) {
  const EC_GROUP *g = group();
  Ptr<BIGNUM> d(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  if (!g || !d) return false;
  return !BN_is_zero(d.get()) && BN_cmp(d.get(), EC_GROUP_get0_order(g)) < 0;
}

bool p256_public_key(const P256Scalar &s, P256Point *out) {
  if (!p256_scalar_valid(s)) return false;
  const EC_GROUP *g = group();
  Ptr<BIGNUM> d(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  uint8_t pub[kPointLen];
  if (!g || !d || !point_of(g, d.get(), pub) || pub[0] != kUncompressed) return false;
  std::memcpy(out->data(), pub + 1, out->size());
  return true;
}

}  // namespace host

extern "C" int32_t vael_ECC_hash_to_bigval(VaelBigVal *out, const uint8_t *digest,
                                           uint32_t digestLen) {
  if (host::faults().should_fail("vael_ECC_hash_to_bigval")) return host::kFailed;
  if (out == nullptr || digest == nullptr || digestLen == 0) return host::kFailed;
  // The leftmost 256 bits of the digest (the order of P-256 has 256 bits).
  uint8_t be[host::kScalarLen] = {};
  if (digestLen >= host::kScalarLen) {
    std::memcpy(be, digest, host::kScalarLen);
  } else {
    std::memcpy(be + host::kScalarLen - digestLen, digest, digestLen);
  }
  host::be32_to_bigval(be, out);
  return 0;
}

extern "C" int32_t vael_SW_ECDSA_Sign(const VaelBigVal *digest, const VaelBigVal *privateKey,
                                      VaelECDSASig *signature) {
  using host::kFailed;
  using host::kScalarLen;
  if (host::faults().should_fail("vael_SW_ECDSA_Sign")) return kFailed;
  if (digest == nullptr || privateKey == nullptr || signature == nullptr) return kFailed;
  host::P256Scalar d{};
  uint8_t e[kScalarLen];
  bool ok = host::bigval_to_be32(*privateKey, d.data()) && host::bigval_to_be32(*digest, e) &&
            host::p256_scalar_valid(d);
  EVP_PKEY_CTX *sctx = ok ? host::signing_context(d) : nullptr;
  OPENSSL_cleanse(d.data(), d.size());
  uint8_t der[80];
  size_t der_len = sizeof der;
  if (sctx == nullptr || EVP_PKEY_sign(sctx, der, &der_len, e, sizeof e) != 1) return kFailed;
  const uint8_t *p = der;
  host::Ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) return kFailed;
  uint8_t r[kScalarLen], s[kScalarLen];
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), r, kScalarLen) != kScalarLen ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), s, kScalarLen) != kScalarLen)
    return kFailed;
  host::be32_to_bigval(r, &signature->r);
  host::be32_to_bigval(s, &signature->s);
  return 0;
}
