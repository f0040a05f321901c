// `lumiotoken device init|show|pubkey`: an emulated device made, described
// and its public keys exported.
#include <openssl/rand.h>
#include <stdio.h>

#include <algorithm>
#include <iostream>

#include "platform/host/services/storage.h"
#include "tools/commands.h"
#include "tools/device_keys.h"
#include "tools/text.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kSecretMode = 0600;

std::string ModeText(const host::DeviceFileState &f) {
  if (f.status == host::FileStatus::kAbsent) return "missing";
  if (f.status == host::FileStatus::kFailed) return f.error;
  if (f.link) return "a link, not followed";
  if (!f.plain) return "not a plain file";
  char buf[8];
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(f.mode));
  return buf;
}

// The salt as it really is: absent, valid, or broken with its size.
std::string SaltLine(const host::Device &d) {
  const host::DeviceFileState f = host::InspectDeviceFile(d, host::kSaltFileName);
  switch (f.status) {
    case host::FileStatus::kAbsent:
      return "salt absent: the first token with a derived DevID makes it";
    case host::FileStatus::kFailed:
      return "salt broken: " + f.error;
    case host::FileStatus::kOk:
      break;
  }
  if (!f.plain) return "salt broken: " + ModeText(f);
  if (f.size != host::kSaltFileSize)
    return "salt broken: " + std::to_string(f.size) + " bytes, not " +
           std::to_string(host::kSaltFileSize) +
           "; tokens with a derived DevID fail until the "
           "device's storage is reset";
  return "salt valid, " + std::to_string(f.size) + " bytes";
}

}  // namespace

int RunDeviceInit(const std::string &dir) {
  host::DeviceFacts facts = host::DefaultDeviceFacts();
  uint8_t id[8];
  if (RAND_bytes(id, sizeof id) != 1) throw Failure("the random generator failed");
  facts.device_id = 0;
  for (uint8_t b : id) facts.device_id = facts.device_id << 8 | b;
  host::Device d;
  std::string err;
  if (!host::CreateDevice(dir, facts, &d, &err)) throw Failure(err);
  std::cout << "created device " << dir << " (device ID " << HexWord(facts.device_id)
            << "): " << host::kDeviceFileName
            << ", secure storage sfs/, fresh secrets in secrets/ (0600)\n";
  return kExitOk;
}

int RunDeviceShow(const std::string &dir) {
  host::Device d = UseDevice(dir);
  std::string s;
  s += "device " + d.dir.string() + (dir.empty() ? " (the default device)" : "") + "\n";
  s += host::kDeviceFileName + std::string(":\n") + host::DeviceFactsToJson(d.facts);
  s += "secure storage: " + d.storage_root().string() + " (" + SaltLine(d) + ")\n";
  std::string warnings;
  s += "secrets (never shown) in " + d.secrets_dir().string() + ":\n";
  for (const char *rel :
       {host::kKeyServiceSecretName, host::kTokenSigningKeyName, host::kSecureChannelKeyName}) {
    const host::DeviceFileState f = host::InspectDeviceFile(d, rel);
    const std::string name = fs::path(rel).filename().string();
    s += "  " + name + " (" + ModeText(f) + ")\n";
    if (f.status == host::FileStatus::kOk && (f.mode & ~kSecretMode) != 0)
      warnings += "lumiotoken device show: warning: " + (d.dir / rel).string() + " has mode " +
                  ModeText(f) + ", wider than 0600: `chmod 600` it\n";
  }
  s += "signing keys (the key identifiers tokens carry; `lumiotoken device pubkey` exports the "
       "keys):\n";
  Bytes devId;
  for (int i = 7; i >= 0; i--) devId.push_back(static_cast<uint8_t>(d.facts.device_id >> (8 * i)));
  struct Row {
    uint32_t id;
    const char *role;
    bool deviceForm;
  };
  for (const Row &row :
       {Row{9, "device key from the key service", true}, Row{10, "key module 4096", true},
        Row{1, "demo key, insecure", false}, Row{11, "demo key, insecure", true}}) {
    SigningKeyInfo k = SigningKeyPublic(row.id, d);
    std::string kid;
    if (k.found) {
      Bytes id = row.deviceForm ? Bytes(1 + devId.size()) : Bytes(1);
      id[0] = static_cast<uint8_t>(row.deviceForm ? row.id : 0);
      if (row.deviceForm) {
        std::copy(devId.begin(), devId.end(), id.begin() + 1);
      } else {
        const Bytes h = PointKeyId(k.key.point);
        id.resize(1 + h.size());
        std::copy(h.begin(), h.end(), id.begin() + 1);
      }
      kid = "kid " + Hex(id);
    }
    s += "  key ID " + std::to_string(row.id) + " (" + row.role +
         "): " + (k.found ? kid : k.error) + "\n";
  }
  SigningKeyInfo t = TokenSigningPublic(d);
  if (t.found) {
    s += "  token signing service (CMS path): kid " + Hex(PointKeyId(t.key.point)) + "\n";
  } else {
    s += "  token signing service (CMS path): " + t.error + "\n";
  }
  std::cout << s;
  std::cerr << warnings;
  return kExitOk;
}

int RunDevicePubkey(const std::string &dir, const std::optional<std::string> &key_id,
                    bool service) {
  if (service == key_id.has_value())
    throw UsageError("give exactly one of --key-id N and --service");
  const uint32_t id = key_id ? ParseU32Arg(*key_id, "--key-id") : 0;
  host::Device d = UseDevice(dir);
  SigningKeyInfo k = service ? TokenSigningPublic(d) : SigningKeyPublic(id, d);
  if (k.refused_id) throw UsageError("--key-id " + *key_id + ": " + k.error);
  if (!k.found) throw Failure(k.error);
  std::cout << P256Pem(k.key.point);
  return kExitOk;
}

}  // namespace lt
