// The token signing service of an emulated device, with OpenSSL.
//
// Request (op 1, counts 69): in 0 header {u64 options, u64 authenticator,
// u32 signing key ID, i32 -70010}; in 1 recipient subject; in 2 SHA-256 of
// group 3 or empty; in 3 empty; in 4 SHA-256 of group 1 or empty. Outputs:
// device claims (CBOR map), protected header, signature, key identifier.
#include "platform/host/peers/token_signing.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "lt_cms_config.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/cbor_build.h"
#include "platform/host/peers/device_info.h"
#include "platform/host/services/algorithms.h"
#include "platform/host/services/storage.h"
#include "platform/invoke.h"
#include "platform/storage.h"

namespace host {
namespace {

constexpr int32_t kRequestConstant = -70010;
constexpr uint32_t kRequestCounts = 69;
constexpr size_t kHeaderLen = 24;
constexpr size_t kDigestLen = 32;
constexpr size_t kSignatureHalf = 32;
constexpr uint8_t kPadByte = 0xA5;
// Room that holds a device's claims map (the versions and warnings are short).
constexpr size_t kClaimsRoom = 512;

// Argument slots.
enum : size_t {
  kInHeader,
  kInSubject,
  kInDigest3,
  kInUnused,
  kInDigest1,
  kOutClaims,
  kOutProtected,
  kOutSignature,
  kOutKid
};

// Options bits the claims follow.
constexpr uint64_t kOptSimulated = 1ull << 0;
constexpr uint64_t kOptRawDeviceId = 1ull << 7;
constexpr uint64_t kOptTestKeys = 1ull << 61;

// Protected header labels.
constexpr int64_t kHdrAlg = 1;
constexpr int64_t kAlgES256 = -7;
constexpr int64_t kHdrOptions = -70001;
constexpr int64_t kHdrSigningKeyId = -70002;

constexpr const char *kTbsContext = "LumioServiceSigned1";

// Device facts the claims use, and their simulated stand-ins (the TA's own samples).
constexpr const char *kSaltPath = "/vendor/data/salt.txt";
constexpr size_t kSaltLen = 16;
constexpr size_t kDerivedIdLen = 16;
const char *const kWarn1 = "Data in this token is simulated";
const char *const kWarn2 = "This is signed & encrypted with insecure test keys";
constexpr uint32_t kSimHwVersion = 512;
constexpr uint32_t kSimOemId = 0xFFF0;
const char *const kSimOsVersion = "TZ.BF.4.x.x.n-nnnn :abuyy-mm";
const char *const kSimFwVersion = "BSP.4.x.x.n-nnnn :abuyy-mm";
const uint8_t kSimDeviceId[8] = {0x00, 0x00, 0x09, 0x12, 0x06, 0x06, 0x09, 0x0B};
const uint8_t kSimHwid[] = {0xFF, 0x00, 'T', 'e', 's', 't', ' ', 'H', 'W', 'I', 'D', 0x00, 0xFF};
const uint8_t kSimSalt[kSaltLen] = {0x53, 0x69, 0x6D, 0x75, 0x6C, 0x61, 0x74, 0x65,
                                    0x64, 0x20, 0x73, 0x61, 0x6C, 0x74, 0x21, 0x00};
const uint8_t kSimPkHash[32] = {0x50, 0x4B, 0x48, 0x61, 0x73, 0x68, 0x20, 0x70, 0x6C, 0x61, 0x63,
                                0x65, 0x68, 0x6F, 0x6C, 0x64, 0x65, 0x72, 0x20, 0x2D, 0x20, 0x6E,
                                0x6F, 0x74, 0x20, 0x61, 0x20, 0x68, 0x61, 0x73, 0x68, 0x2E};
bool weak_key_id(uint32_t id) {
  return id == 1 || id == 5 || id == 11;
}

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

// What the service keeps while installed, as a device's does: its key, the
// key's identifier and a signing context ready for it.
struct State {
  TokenSigningConfig config;
  Pkey key;
  Bytes kid;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> sign;
  TokenSigningStats stats;
};
State &state() {
  static State s;
  return s;
}

// ---- The authenticator -----------------------------------------------------------------

uint32_t param(size_t i) {
  const uint8_t *p = LT_CFG_TOKEN_AUTH_PARAMS + 4 * i;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
enum : size_t {
  kPMul,
  kPSeed13,
  kPSeed3,
  kPSeed9,
  kPByteMul,
  kPByteShift,
  kPRun6Mul,
  kPRun6Add,
  kPSplit1,
  kPSplit2
};

uint8_t derive_byte(uint32_t seed, size_t i) {
  return static_cast<uint8_t>((((seed >> (8 * i)) & 0xFFu) * param(kPByteMul)) >>
                              (param(kPByteShift) & 31u));
}

void generate(uint32_t seed, uint8_t *out, size_t n) {
  if (n == 0) return;
  if (n <= 3) {
    for (size_t i = 0; i < n; i++) out[i] = derive_byte(seed, i);
  } else if (n == 6) {
    out[0] = derive_byte(seed, 0);
    generate(seed * param(kPRun6Mul) + param(kPRun6Add), out + 1, 5);
  } else {
    size_t half = n / 2;
    generate(seed * param(kPSplit1) + static_cast<uint32_t>(n), out, half);
    generate(seed * param(kPSplit2) + static_cast<uint32_t>(n), out + half, n - half);
  }
}

// ---- The key ------------------------------------------------------------------------------

Pkey new_key() {
  return Pkey(EVP_EC_gen("P-256"));
}

// The device's key from its PEM text; a fresh key held in memory when there is none.
Pkey load_key(const std::string &pem) {
  if (pem.empty()) return new_key();
  BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (b == nullptr) return nullptr;
  Pkey k(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  if (k && EVP_PKEY_get_base_id(k.get()) != EVP_PKEY_EC) return nullptr;
  return k;
}

Bytes public_point(EVP_PKEY *key) {
  size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &n) != 1) return {};
  Bytes point(n);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), n, &n) != 1)
    return {};
  point.resize(n);
  return point;
}

Bytes key_id(EVP_PKEY *key) {
  Bytes point = public_point(key);
  Bytes id(SHA_DIGEST_LENGTH);
  SHA1(point.data(), point.size(), id.data());
  return id;
}

// ---- Device claims --------------------------------------------------------------------------

bool failing(const DeviceInfoConfig &c, const char *name) {
  auto it = c.fail.find(name);
  return it != c.fail.end() && it->second != 0;
}

// The device's salt, shared with the TA's device identity claims so that a
// device has one pseudonym per recipient whichever path made the token. It
// lives in the TA's storage and is read and created by the same rules.
// An empty salt file is what an interrupted creation leaves, and it never
// gave an ID: the salt is made in that very file, as the TA's GetSalt does.
int32_t fill_empty_salt(Bytes *salt) {
  salt->assign(kSaltLen, 0);
  if (RAND_bytes(salt->data(), static_cast<int>(kSaltLen)) != 1) return kTssRandomFailed;
  const std::string path(kSaltPath);
  const int32_t fd = vael_sfs_open(path.c_str(), VAEL_SFS_WRONLY);
  int32_t rc = fd == VAEL_SFS_INVALID_FD ? kTssDeviceClaimsFailed : kTssOk;
  if (rc == kTssOk && vael_sfs_write(fd, salt->data(), static_cast<uint32_t>(kSaltLen)) !=
                          static_cast<int32_t>(kSaltLen))
    rc = kTssDeviceClaimsFailed;
  if (fd != VAEL_SFS_INVALID_FD && vael_sfs_close(fd) != 0) rc = kTssDeviceClaimsFailed;
  if (rc != kTssOk) OPENSSL_cleanse(salt->data(), salt->size());
  return rc;
}

int32_t device_salt(Bytes *salt) {
  for (int attempt = 0; attempt < 2; attempt++) {
    switch (storage_read(kSaltPath, salt)) {
      case FileStatus::kOk:
        if (salt->empty()) return fill_empty_salt(salt);
        return salt->size() == kSaltLen ? kTssOk : kTssDeviceClaimsFailed;
      case FileStatus::kFailed:
        return kTssDeviceClaimsFailed;
      case FileStatus::kAbsent:
        break;
    }
    salt->assign(kSaltLen, 0);
    if (RAND_bytes(salt->data(), static_cast<int>(kSaltLen)) != 1) return kTssRandomFailed;
    switch (storage_create(kSaltPath, salt->data(), salt->size())) {
      case WriteStatus::kWritten:
        return kTssOk;
      case WriteStatus::kExists:  // made meanwhile: that one counts
        OPENSSL_cleanse(salt->data(), salt->size());
        continue;
      case WriteStatus::kFailed:
        OPENSSL_cleanse(salt->data(), salt->size());
        return kTssDeviceClaimsFailed;
    }
  }
  return kTssDeviceClaimsFailed;
}

int32_t device_claims(uint64_t options, uint32_t keyId, const Bytes &subject, Bytes *out) {
  const DeviceInfoConfig &c = device_info();
  const bool sim = (options & kOptSimulated) != 0;
  Bytes m;
  m.reserve(kClaimsRoom);  // the claims fit: no reallocation as they grow
  size_t entries = 0;
  auto entry = [&](const char *label) {
    cbor_text(m, label);
    entries++;
  };
  if (sim) {
    entry("Warn1");
    cbor_text(m, kWarn1);
  }
  if ((options & kOptTestKeys) || weak_key_id(keyId)) {
    entry("Warn2");
    cbor_text(m, kWarn2);
  }
  if (sim || !failing(c, "hw_version")) {
    entry("HWVers");
    cbor_int(m, sim ? kSimHwVersion : c.hw_version);
  }
  Bytes devId;
  if (options & kOptRawDeviceId) {
    if (sim) {
      devId.assign(kSimDeviceId, kSimDeviceId + sizeof kSimDeviceId);
    } else {
      if (failing(c, "device_id")) return kTssDeviceClaimsFailed;
      for (int i = 7; i >= 0; i--) devId.push_back(static_cast<uint8_t>(c.device_id >> (8 * i)));
    }
  } else {
    Bytes input, salt;
    if (sim) {
      input.assign(kSimHwid, kSimHwid + sizeof kSimHwid);
      salt.assign(kSimSalt, kSimSalt + kSaltLen);
    } else {
      uint32_t hwid = failing(c, "hw_id") ? 0 : static_cast<uint32_t>(c.hw_id);
      for (int i = 3; i >= 0; i--) input.push_back(static_cast<uint8_t>(hwid >> (8 * i)));
      if (int32_t r = device_salt(&salt); r != kTssOk) return r;
    }
    input.insert(input.end(), subject.begin(), subject.end());
    input.insert(input.end(), salt.begin(), salt.end());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    if (!sha256_of(input.data(), input.size(), digest)) return kTssDigestFailed;
    devId.assign(digest, digest + kDerivedIdLen);
    OPENSSL_cleanse(salt.data(), salt.size());
    OPENSSL_cleanse(input.data(), input.size());
  }
  entry("DevID");
  cbor_bytes(m, devId);

  entry("OEMIDs");
  Bytes oem;
  oem.reserve(kClaimsRoom);
  size_t oemEntries = 0;
  if (sim || !failing(c, "oem_id")) {
    cbor_text(oem, "Int");
    cbor_int(oem, sim ? kSimOemId : c.oem_id);
    oemEntries++;
  }
  if (sim || !failing(c, "pk_hash")) {
    cbor_text(oem, "PKHash");
    if (sim)
      cbor_bytes(oem, kSimPkHash, sizeof kSimPkHash);
    else
      cbor_bytes(oem, c.pk_hash);
    oemEntries++;
  }
  cbor_map(m, oemEntries);
  m.insert(m.end(), oem.begin(), oem.end());

  if (sim || !failing(c, "os_version")) {
    entry("VAELVersion");
    cbor_text(m, sim ? kSimOsVersion : c.os_version);
    if (sim || !failing(c, "fw_version")) {
      entry("FWVersion");
      cbor_text(m, sim ? kSimFwVersion : c.fw_version);
    }
  }
  out->clear();
  constexpr size_t kHeadMax = 9;
  out->reserve(kHeadMax + m.size());  // the map's head and the map
  cbor_map(*out, entries);
  out->insert(out->end(), m.begin(), m.end());
  return kTssOk;
}

// ---- Signing ----------------------------------------------------------------------------------

// ECDSA P-256 over SHA-256(tbs) as r || s, 32 bytes each, with the
// service's ready signing context.
int32_t sign_tbs(EVP_PKEY_CTX *ctx, const Bytes &tbs, Bytes *sig) {
  if (faults().should_fail("token_signing:sign")) return kTssSignFailed;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  uint8_t der[80];  // a DER ECDSA-Sig-Value over P-256 takes at most 72
  size_t derLen = sizeof der;
  if (ctx == nullptr || !sha256_of(tbs.data(), tbs.size(), digest) ||
      EVP_PKEY_sign(ctx, der, &derLen, digest, sizeof digest) != 1)
    return kTssSignFailed;
  const unsigned char *p = der;
  ECDSA_SIG *s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen));
  if (s == nullptr) return kTssSignFailed;
  sig->assign(2 * kSignatureHalf, 0);
  const bool ok =
      BN_bn2binpad(ECDSA_SIG_get0_r(s), sig->data(), kSignatureHalf) == kSignatureHalf &&
      BN_bn2binpad(ECDSA_SIG_get0_s(s), sig->data() + kSignatureHalf, kSignatureHalf) ==
          kSignatureHalf;
  ECDSA_SIG_free(s);
  return ok ? kTssOk : kTssSignFailed;
}

Bytes view(const VaelBuf &b) {
  const auto *p = static_cast<const uint8_t *>(b.ptr);
  return p == nullptr ? Bytes{} : Bytes(p, p + b.size);
}

bool authenticator_valid(uint64_t auth) {
  const uint64_t now = clock().uptime_ms() / 1000;
  return auth == token_signing_expected_auth(now) ||
         (now > 0 && auth == token_signing_expected_auth(now - 1));
}

// Reports an output: its real size, or the forced one.
int32_t answer(VaelBuf *out, const Bytes &value, const std::optional<uint64_t> &forced) {
  Bytes v = value;
  uint64_t report = v.size();
  if (forced) {
    report = *forced;
    v.resize(static_cast<size_t>(std::min<uint64_t>(*forced, out->size)), kPadByte);
  } else if (v.size() > out->size || (out->ptr == nullptr && !v.empty())) {
    return kTssOutputTooSmall;
  }
  if (!v.empty()) {
    if (out->ptr == nullptr) return kTssOutputTooSmall;
    std::memcpy(out->ptr, v.data(), v.size());
  }
  out->size = report;
  return kTssOk;
}

int32_t handle(uint32_t op, VaelArg *args, uint32_t counts) {
  State &st = state();
  st.stats.requests++;
  if (st.config.force_status != 0) return st.config.force_status;
  if (op != kTokenSigningOpSign) return kTssUnknownOperation;
  if (counts != kRequestCounts || args == nullptr) return kTssBadRequest;
  const VaelBuf &hdr = args[kInHeader].b;
  if (hdr.ptr == nullptr || hdr.size != kHeaderLen) return kTssBadRequest;
  for (size_t i : {kInDigest3, kInDigest1})
    if ((args[i].b.size != 0 && args[i].b.size != kDigestLen) ||
        (args[i].b.size != 0 && args[i].b.ptr == nullptr))
      return kTssBadRequest;
  if (args[kInUnused].b.size != 0) return kTssBadRequest;
  if (args[kInSubject].b.size != 0 && args[kInSubject].b.ptr == nullptr) return kTssBadRequest;

  uint64_t options = 0, auth = 0;
  uint32_t keyId = 0;
  int32_t constant = 0;
  const auto *h = static_cast<const uint8_t *>(hdr.ptr);
  std::memcpy(&options, h, 8);
  std::memcpy(&auth, h + 8, 8);
  std::memcpy(&keyId, h + 16, 4);
  std::memcpy(&constant, h + 20, 4);
  if (constant != kRequestConstant || !authenticator_valid(auth)) return kTssRefused;
  for (uint32_t refused : st.config.refused_key_ids)
    if (refused == keyId) return kTssKeyIdNotAllowed;
  if (args[kInSubject].b.size > kTssMaxSubject) return kTssSubjectTooLong;
  if (!st.key || faults().should_fail("token_signing:key")) return kTssKeyUnavailable;

  const Bytes subject = view(args[kInSubject].b);
  Bytes claims;
  if (int32_t r = device_claims(options, keyId, subject, &claims); r != kTssOk) return r;

  Bytes prot;
  cbor_map(prot, 3);
  cbor_int(prot, kHdrAlg);
  cbor_int(prot, kAlgES256);
  cbor_int(prot, kHdrOptions);
  cbor_uint(prot, options);
  cbor_int(prot, kHdrSigningKeyId);
  cbor_uint(prot, keyId);

  // The to-be-signed array (docs/token-format.md).
  Bytes tbs;
  cbor_array(tbs, 8);
  cbor_text(tbs, kTbsContext);
  cbor_bytes(tbs, prot);
  cbor_uint(tbs, options);
  cbor_uint(tbs, keyId);
  cbor_bytes(tbs, subject);
  cbor_bytes(tbs, view(args[kInDigest1].b));
  cbor_bytes(tbs, view(args[kInDigest3].b));
  cbor_bytes(tbs, claims);

  Bytes sig;
  if (int32_t r = sign_tbs(st.sign.get(), tbs, &sig); r != kTssOk) return r;
  const Bytes &kid = st.kid;

  const auto &f = st.config.force_size;
  // Sizes first, so that a refusal leaves every output as it came.
  struct Out {
    size_t slot;
    const Bytes *value;
    const std::optional<uint64_t> *forced;
  } outs[] = {{kOutClaims, &claims, &f[0]},
              {kOutProtected, &prot, &f[1]},
              {kOutSignature, &sig, &f[2]},
              {kOutKid, &kid, &f[3]}};
  for (const Out &o : outs)
    if (!*o.forced && o.value->size() > args[o.slot].b.size) return kTssOutputTooSmall;
  for (const Out &o : outs)
    if (int32_t r = answer(&args[o.slot].b, *o.value, *o.forced); r != kTssOk) return r;
  return kTssOk;
}

int32_t invoke_service(void *, uint32_t op, VaelArg *args, uint32_t counts) {
  if (op == VAEL_OP_RELEASE) {
    state().stats.released++;
    return 0;
  }
  if (op == VAEL_OP_RETAIN) return 0;
  return handle(op, args, counts);
}

}  // namespace

uint64_t token_signing_expected_auth(uint64_t seconds) {
  uint8_t msg[37];
  for (int i = 0; i < 4; i++) msg[i] = static_cast<uint8_t>(seconds >> (8 * i));
  generate(param(kPSeed13), msg + 4, 13);
  generate(param(kPSeed3), msg + 17, 3);
  const uint64_t product = seconds * param(kPMul);
  for (int i = 0; i < 8; i++) msg[20 + i] = static_cast<uint8_t>(product >> (8 * i));
  generate(param(kPSeed9), msg + 28, 9);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(msg, sizeof msg, digest);
  uint64_t auth = 0;
  for (int i = 0; i < 8; i++) auth |= static_cast<uint64_t>(digest[i]) << (8 * i);
  return auth;
}

bool install_token_signing(const TokenSigningConfig &config) {
  State &st = state();
  st.config = config;
  st.stats = TokenSigningStats{};
  st.key = load_key(config.key_pem);
  OPENSSL_cleanse(st.config.key_pem.data(), st.config.key_pem.size());
  st.config.key_pem.clear();
  st.kid = st.key ? key_id(st.key.get()) : Bytes{};
  st.sign.reset(st.key ? EVP_PKEY_CTX_new(st.key.get(), nullptr) : nullptr);
  if (st.sign && EVP_PKEY_sign_init(st.sign.get()) != 1) st.sign.reset();
  services().add(kTokenSigningServiceId, [](VaelObject *out) {
    state().stats.opened++;
    *out = VaelObject{invoke_service, &state()};
    return 0;
  });
  return st.key != nullptr && st.sign != nullptr;
}

TokenSigningConfig &token_signing() {
  return state().config;
}

std::vector<uint8_t> token_signing_public_key_der() {
  if (!state().key) return {};
  unsigned char *p = nullptr;
  int n = i2d_PUBKEY(state().key.get(), &p);
  if (n <= 0) return {};
  Bytes out(p, p + n);
  OPENSSL_free(p);
  return out;
}

std::vector<uint8_t> token_signing_key_id() {
  return state().kid;
}

const TokenSigningStats &token_signing_stats() {
  return state().stats;
}

}  // namespace host
