#include "tools/device_keys.h"

#include "context/result.h"
#include "cose/key_module.h"
#include "cose/signing_keys.h"
#include "lt_cose_config.h"
#include "platform/host/peers/key_service.h"
#include "platform/host/peers/token_signing.h"
#include "tools/result_text.h"
#include "tools/util.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

constexpr uint32_t kKeyIdLast = 31;  // beyond every entry of the signing key table
constexpr size_t kHeaderBytes = 4;

}  // namespace

SigningKeyInfo SigningKeyPublic(uint32_t key_id, const host::Device &device) {
  SigningKeyInfo info;
  SigningKeyEntry entry;
  if (!SigningKey_Lookup(key_id, &entry)) {
    info.refused_id = true;
    info.error = "the TA refuses signing key ID " + std::to_string(key_id) +
                 "; its tokens fail with " + ResultLine(LUMIO_ERR_KEY_ID);
    return info;
  }
  const std::string id = "signing key ID " + std::to_string(key_id);
  switch (entry.source) {
    case SIGNING_KEY_DEMO:
      info.found = true;
      info.key.label =
          "the demo key (" + id + "; insecure: its private half is build configuration)";
      info.key.point.assign(LT_CFG_DEMO_SIGN_PUBLIC,
                            LT_CFG_DEMO_SIGN_PUBLIC + LT_CFG_DEMO_SIGN_PUBLIC_LEN);
      return info;
    case SIGNING_KEY_NULL_TEST:
      info.key.point.assign(LT_CFG_TEST_VALUE, LT_CFG_TEST_VALUE + LT_CFG_TEST_VALUE_LEN);
      info.key.label = "the null test key (" + id + ")";
      if (!P256PointValid(info.key.point)) {
        info.error =
            id + " is the null test key: its public key is a fixed test value, not a P-256 point";
        return info;
      }
      info.found = true;
      return info;
    case SIGNING_KEY_MODULE: {
      KeyModuleSequence rec;
      if (!get_key_module(entry.moduleId, &rec)) {
        info.error = "the TA carries no module sequence for key module " +
                     std::to_string(entry.moduleId) + " of " + id + "; its tokens fail with " +
                     ResultLine(LUMIO_ERR_NO_MODULE_SEQUENCE);
        return info;
      }
      host::ModuleSequence seq;
      for (size_t i = 0; i < kHeaderBytes; i++)
        seq.header.push_back(static_cast<uint8_t>(rec.header >> (8 * i)));
      seq.seq1.assign(rec.seq1, rec.seq1 + rec.seq1Len);
      seq.seq2.assign(rec.seq2, rec.seq2 + rec.seq2Len);
      if (rec.seq3 != nullptr) seq.seq3.assign(rec.seq3, rec.seq3 + rec.seq3Len);
      std::optional<host::P256Point> p = host::key_service_public_key(seq);
      if (!p) {
        info.error =
            "the key service of " + device.dir.string() + " cannot release the key of " + id;
        return info;
      }
      info.found = true;
      info.key.point.assign(p->begin(), p->end());
      info.key.label = "the device key of " + id + " (key service of " + device.dir.string() + ")";
      return info;
    }
    default:
      info.refused_id = true;
      info.error = "the TA refuses " + id;
      return info;
  }
}

SigningKeyInfo TokenSigningPublic(const host::Device &device) {
  SigningKeyInfo info;
  std::optional<Bytes> p = P256PointFromSpki(host::token_signing_public_key_der());
  if (!p) {
    info.error = "the token signing service of " + device.dir.string() + " has no usable key";
    return info;
  }
  info.found = true;
  info.key.point = *p;
  info.key.label = "the token signing service key of " + device.dir.string();
  return info;
}

Bytes DeviceFormKid(uint32_t key_id, uint64_t device_id) {
  Bytes kid{static_cast<uint8_t>(key_id)};
  for (int i = 7; i >= 0; i--) kid.push_back(static_cast<uint8_t>(device_id >> (8 * i)));
  return kid;
}

SignerKey DemoKey() {
  SignerKey k;
  k.label = "the demo key (published: its private half is build configuration)";
  k.point.assign(LT_CFG_DEMO_SIGN_PUBLIC, LT_CFG_DEMO_SIGN_PUBLIC + LT_CFG_DEMO_SIGN_PUBLIC_LEN);
  k.published = true;
  for (uint32_t id = 0; id <= kKeyIdLast; id++) {
    SigningKeyEntry entry;
    if (SigningKey_Lookup(id, &entry) && entry.source == SIGNING_KEY_DEMO &&
        entry.kidForm == KEY_ID_DEVICE_ID)
      k.any_device_key_id = static_cast<uint8_t>(id);
  }
  return k;
}

std::vector<SignerKey> DeviceKeys(const std::filesystem::path &dir) {
  host::Device d;
  std::string err;
  if (!host::read_device(dir, &d, &err)) throw Failure(err);
  // Only the key service's view of the device's secret: nothing else of the
  // device is installed, nothing is written.
  host::KeyServiceConfig ks;
  ks.secret_file = d.key_service_secret();
  host::install_key_service(ks);
  std::vector<SignerKey> keys;
  for (uint32_t id = 0; id <= kKeyIdLast; id++) {
    SigningKeyEntry entry;
    KeyModuleSequence rec;
    if (!SigningKey_Lookup(id, &entry) || entry.source != SIGNING_KEY_MODULE ||
        !get_key_module(entry.moduleId, &rec))
      continue;
    SigningKeyInfo k = SigningKeyPublic(id, d);
    if (!k.found) throw Failure(k.error);
    k.key.label = "the device key of signing key ID " + std::to_string(id) + " (emulated device " +
                  dir.string() + ")";
    if (entry.kidForm == KEY_ID_DEVICE_ID)
      k.key.kids.push_back(DeviceFormKid(id, d.facts.device_id));
    keys.push_back(k.key);
  }
  std::string why;
  std::optional<Bytes> tss = LoadP256Point(
      ReadInput(d.token_signing_key().string(), "token signing key", kKeyFileLimit), &why);
  if (!tss) throw Failure(d.token_signing_key().string() + ": " + why);
  keys.push_back(SignerKey{"the token signing service key (emulated device " + dir.string() + ")",
                           *tss,
                           false,
                           {},
                           std::nullopt});
  return keys;
}

namespace {

SignerKey TrustedFile(const std::string &option, const std::string &file) {
  std::string why;
  std::optional<Bytes> p = LoadP256Point(ReadInput(file, "trusted key", kKeyFileLimit), &why);
  if (!p) throw UsageError(option + " " + file + ": " + why);
  SignerKey k{"the trusted key " + file, *p, false, {}, std::nullopt};
  // The demo key stays what it is, however it was named.
  if (k.point == DemoKey().point) {
    k.label += " (the published demo key)";
    k.published = true;
  }
  return k;
}

}  // namespace

TrustStore BuildTrustStore(const TrustChoice &c) {
  TrustStore store;
  if (c.device.empty() && c.trust.empty() && c.trust_kid.empty() && !c.demo_key)
    throw UsageError(
        "name the keys to trust: --trust FILE, --trust-kid KID=FILE, --device DIR (an emulated "
        "device) or --trust-demo-key");
  for (const std::string &f : c.trust) store.keys.push_back(TrustedFile("--trust", f));
  for (const std::string &entry : c.trust_kid) {
    const size_t eq = entry.find('=');
    Bytes kid;
    if (eq == std::string::npos || !ParseHex(entry.substr(0, eq), &kid) || kid.empty() ||
        eq + 1 == entry.size())
      throw UsageError("--trust-kid " + entry +
                       ": expected KID=FILE, the key identifier in hex and a public key file");
    SignerKey k = TrustedFile("--trust-kid", entry.substr(eq + 1));
    k.label += " (for key identifier " + Hex(kid) + ")";
    k.kids.push_back(kid);
    store.keys.push_back(k);
  }
  if (!c.device.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(c.device) / host::kDeviceFileName,
                                          ec))
      throw UsageError("--device " + c.device + ": not a device directory (no " +
                       host::kDeviceFileName + "; `lumiotoken device init " + c.device +
                       "` makes one)");
    for (SignerKey &k : DeviceKeys(c.device)) store.keys.push_back(std::move(k));
  }
  if (c.demo_key) store.keys.push_back(DemoKey());
  return store;
}

}  // namespace lt
