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

TrustStore BuildTrustStore(const host::Device *device,
                           const std::vector<std::string> &trust_files) {
  TrustStore ring;
  static const host::Device kNoDevice;
  const host::Device &d = device != nullptr ? *device : kNoDevice;
  if (device != nullptr) ring.device_id = device->facts.device_id;
  for (uint32_t id = 0; id <= kKeyIdLast; id++) {
    SigningKeyEntry entry;
    if (!SigningKey_Lookup(id, &entry)) continue;
    if (entry.source == SIGNING_KEY_DEMO) {
      if (!ring.demo) {
        SigningKeyInfo k = SigningKeyPublic(id, d);
        if (k.found) {
          ring.demo = k.key;
          ring.demo->label = "the demo key (insecure: its private half is build configuration)";
          ring.demo->published = true;
        }
      }
    } else if (entry.source == SIGNING_KEY_NULL_TEST) {
      SigningKeyInfo k = SigningKeyPublic(id, d);
      if (k.found) {
        ring.null_test = k.key;
        ring.null_test->published = true;
      }
    } else if (entry.source == SIGNING_KEY_MODULE && device != nullptr) {
      KeyModuleSequence rec;
      if (!get_key_module(entry.moduleId, &rec)) continue;
      SigningKeyInfo k = SigningKeyPublic(id, d);
      if (k.found) ring.key_service[id] = k.key;
    }
  }
  if (device != nullptr) {
    SigningKeyInfo tss = TokenSigningPublic(d);
    if (tss.found) ring.token_signing = tss.key;
  }
  for (const std::string &f : trust_files) {
    std::string why;
    std::optional<Bytes> p = LoadP256Point(ReadInput(f, "trusted key", kKeyFileLimit), &why);
    if (!p) throw UsageError("--trust " + f + ": " + why);
    SignerKey k{"the trusted key " + f, *p, false};
    if (ring.demo && ring.demo->point == *p) {
      k.label += " (the demo key: insecure, its private half is build configuration)";
      k.published = true;
    }
    ring.trusted.push_back(k);
  }
  return ring;
}

}  // namespace lt
