// `lumiotoken device show`: every part of a device (lock, facts, storage,
// each secret, the directories' modes, the signing keys) with its state,
// also when some part is broken; exit 1 naming each broken part.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>

#include "platform/host/device/secrets.h"
#include "platform/host/services/device_files.h"
#include "tools/commands.h"
#include "tools/device_keys.h"
#include "tools/text.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSecretSize = 32;

std::string Octal(mode_t mode) {
  char buf[16];
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// One part and its state: "0600", "missing", "31 bytes, not 32", ...
struct Part {
  std::string name;
  std::string file;
  std::string state;
  bool ok = true;
};

struct KeyRow {
  uint32_t id;
  std::string role;
  std::string kid;  // hex, empty when there is no key
  std::string error;
};

struct DeviceReport {
  fs::path dir;
  bool is_default = false;
  Part lock{"lock", "", "", true};
  Part facts_part{"device.json", "", "valid", true};
  host::DeviceFacts facts;
  Part storage{"secure storage", "", "", true};
  std::string salt;
  Part secrets_dir{"secrets", "", "", true};
  std::vector<Part> secrets;
  bool usable = false;  // the parts the services need sound, and the services installed
  std::vector<KeyRow> keys;
  std::string token_signing_kid, token_signing_error;
  std::vector<std::string> problems, warnings;
};

// The lock, taken for the rest of the command as every command takes it.
void CheckLock(DeviceReport *r) {
  const auto start = std::chrono::steady_clock::now();
  std::string err;
  if (!host::lock_device(r->dir, &SessionLock(), &err)) {
    r->lock.state = err;
    r->lock.ok = false;
    r->problems.push_back(err);
    return;
  }
  const auto waited =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  r->lock.state = waited.count() > 0 ? "held by this command, after waiting " +
                                           std::to_string(waited.count()) + " s for another process"
                                     : "held by this command (no other process had it)";
}

void CheckFacts(DeviceReport *r) {
  const std::string file = (r->dir / host::kDeviceFileName).string();
  r->facts_part.file = file;
  Bytes text;
  std::string why;
  if (host::read_below(r->dir, host::kDeviceFileName, &text, &why) != host::FileStatus::kOk) {
    r->facts_part.state = "cannot be read" + (why.empty() ? "" : ": " + why);
  } else if (!host::device_facts_from_json(std::string(text.begin(), text.end()), &r->facts,
                                           &why)) {
    r->facts_part.state = why;
  } else {
    return;
  }
  r->facts_part.ok = false;
  r->problems.push_back(file + ": " + r->facts_part.state);
}

// A directory of the device: present, a directory, 0700.
void CheckDir(DeviceReport *r, const char *relative, Part *p) {
  p->file = (r->dir / relative).string();
  struct stat st {};
  std::string why;
  switch (host::stat_below(r->dir, relative, &st, &why)) {
    case host::FileStatus::kAbsent:
      p->state = "missing";
      p->ok = false;
      break;
    case host::FileStatus::kFailed:
      p->state = why;
      p->ok = false;
      break;
    case host::FileStatus::kOk:
      if (!S_ISDIR(st.st_mode)) {
        p->state = "not a directory";
        p->ok = false;
        break;
      }
      p->state = Octal(st.st_mode & 07777);
      if ((st.st_mode & 07777 & ~host::kPrivateDirMode) != 0)
        r->warnings.push_back(p->file + " has mode " + p->state +
                              ", wider than 0700: `chmod 700` it");
      return;
  }
  r->problems.push_back(p->file + ": " + p->state);
}

// The salt as it really is: absent, valid, or broken with its size.
std::string SaltState(const host::Device &d, DeviceReport *r) {
  const host::DeviceFileState f = host::inspect_device_file(d, host::kSaltFileName);
  std::string broken;
  switch (f.status) {
    case host::FileStatus::kAbsent:
      return "salt absent: the first token with a derived DevID makes it";
    case host::FileStatus::kFailed:
      broken = f.error;
      break;
    case host::FileStatus::kOk:
      if (f.link)
        broken = "a link, not followed";
      else if (!f.plain)
        broken = "not a plain file";
      else if (f.size != host::kSaltFileSize)
        broken = std::to_string(f.size) + " bytes, not " + std::to_string(host::kSaltFileSize) +
                 "; tokens with a derived DevID fail until the device's storage is reset";
      break;
  }
  if (broken.empty()) return "salt valid, " + std::to_string(f.size) + " bytes";
  r->problems.push_back((d.dir / host::kSaltFileName).string() + ": " + broken);
  return "salt broken: " + broken;
}

// What is wrong with a secret's contents, or empty; the bytes are wiped.
std::string SecretContents(const host::Device &d, const char *relative) {
  Bytes b;
  std::string why;
  if (host::read_below(d.dir, relative, &b, &why) != host::FileStatus::kOk)
    return "cannot be read" + (why.empty() ? "" : ": " + why);
  std::string wrong;
  if (std::string(relative) == host::kTokenSigningKeyName) {
    Pkey key = LoadPrivateKey(b);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_bits(key.get()) != 256)
      wrong = "not a P-256 private key in PEM";
  } else if (b.size() != kSecretSize) {
    wrong = std::to_string(b.size()) + " bytes, not " + std::to_string(kSecretSize);
  }
  OPENSSL_cleanse(b.data(), b.size());
  return wrong;
}

void CheckSecrets(DeviceReport *r, const host::Device &d) {
  CheckDir(r, "secrets", &r->secrets_dir);
  for (const char *rel :
       {host::kKeyServiceSecretName, host::kTokenSigningKeyName, host::kSecureChannelKeyName}) {
    Part p{fs::path(rel).filename().string(), (d.dir / rel).string(), "", false};
    const host::DeviceFileState f = host::inspect_device_file(d, rel);
    if (f.status == host::FileStatus::kAbsent) {
      p.state = "missing";
    } else if (f.status == host::FileStatus::kFailed) {
      p.state = f.error;
    } else if (f.link) {
      p.state = "a link, not followed";
    } else if (!f.plain) {
      p.state = "not a plain file";
    } else {
      const std::string wrong = SecretContents(d, rel);
      p.state = Octal(f.mode) + (wrong.empty() ? "" : "; " + wrong);
      p.ok = wrong.empty();
      if ((f.mode & ~host::kPrivateFileMode) != 0)
        r->warnings.push_back(p.file + " has mode " + Octal(f.mode) +
                              ", wider than 0600: `chmod 600` it");
    }
    if (!p.ok) r->problems.push_back(p.file + ": " + p.state);
    r->secrets.push_back(p);
  }
}

// The key identifiers tokens carry, from the installed services.
void ListKeys(DeviceReport *r, const host::Device &d) {
  struct Row {
    uint32_t id;
    const char *role;
    bool deviceForm;
  };
  for (const Row &row :
       {Row{9, "device key from the key service", true}, Row{10, "key module 4096", true},
        Row{1, "demo key, insecure", false}, Row{11, "demo key, insecure", true}}) {
    SigningKeyInfo k = SigningKeyPublic(row.id, d);
    KeyRow out{row.id, row.role, "", k.found ? "" : k.error};
    if (k.found) {
      Bytes id =
          row.deviceForm ? DeviceFormKid(row.id, d.facts.device_id) : PointKeyId(k.key.point);
      if (!row.deviceForm) id.insert(id.begin(), 0x00);  // the hash form's prefix
      out.kid = Hex(id);
    }
    r->keys.push_back(out);
  }
  SigningKeyInfo t = TokenSigningPublic(d);
  if (t.found)
    r->token_signing_kid = Hex(PointKeyId(t.key.point));
  else
    r->token_signing_error = t.error;
}

DeviceReport Examine(const std::string &dir) {
  DeviceReport r;
  r.is_default = dir.empty();
  CheckLockTimeout();
  if (r.is_default) {
    std::string err;
    r.dir = host::default_device_dir(&err);
    if (r.dir.empty()) throw Failure("default device: " + err);
    std::error_code ec;
    if (!fs::exists(r.dir / host::kDeviceFileName, ec)) UseDevice("");  // first use makes it
  } else {
    CheckDeviceDir(dir);
    r.dir = dir;
  }
  CheckLock(&r);
  // A device others could have changed is refused by every command; shown
  // here part by part all the same.
  std::string refused;
  if (!host::check_device_private(r.dir, &refused)) r.problems.push_back(refused);
  CheckFacts(&r);
  host::Device d;
  d.dir = r.dir;
  d.facts = r.facts;
  CheckDir(&r, "sfs", &r.storage);
  CheckSecrets(&r, d);
  if (r.problems.empty()) {
    // Every part looks sound: the loader and the services have the last word.
    std::string err;
    host::SecretBytes secrets;
    if (host::read_secrets(d, &secrets, &err) && host::install_device(d, &err)) {
      r.usable = true;
      ListKeys(&r, d);
    } else {
      r.problems.push_back(err);
    }
  }
  // A broken salt fails some tokens, not the device's keys.
  if (r.storage.ok) r.salt = SaltState(d, &r);
  return r;
}

std::string Text(const DeviceReport &r) {
  std::string s = "device " + r.dir.string() + (r.is_default ? " (the default device)" : "") + "\n";
  s += "lock: " + r.lock.state + "\n";
  if (r.facts_part.ok)
    s += host::kDeviceFileName + std::string(":\n") + host::device_facts_to_json(r.facts);
  else
    s += host::kDeviceFileName + std::string(": broken: ") + r.facts_part.state + "\n";
  s += "secure storage: " + r.storage.file + " (" + r.storage.state +
       (r.salt.empty() ? "" : "; " + r.salt) + ")\n";
  s += "secrets (never shown) in " + r.secrets_dir.file + " (" + r.secrets_dir.state + "):\n";
  for (const Part &p : r.secrets) s += "  " + p.name + " (" + p.state + ")\n";
  if (!r.usable) {
    s += "signing keys: not listed, the device is not usable (" +
         std::to_string(r.problems.size()) + (r.problems.size() == 1 ? " problem" : " problems") +
         ")\n";
    return s;
  }
  s += "signing keys (the key identifiers tokens carry; `lumiotoken device pubkey` exports the "
       "keys):\n";
  for (const KeyRow &k : r.keys)
    s += "  key ID " + std::to_string(k.id) + " (" + k.role +
         "): " + (k.kid.empty() ? k.error : "kid " + k.kid) + "\n";
  s += "  token signing service (CMS path): " +
       (r.token_signing_kid.empty() ? r.token_signing_error : "kid " + r.token_signing_kid) + "\n";
  return s;
}

json PartJson(const Part &p) {
  return json{{"file", p.file}, {"state", p.state}, {"ok", p.ok}};
}

json Json(const DeviceReport &r) {
  json j = json::object();
  j["device"] = r.dir.string();
  j["default"] = r.is_default;
  j["usable"] = r.usable;
  j["problems"] = r.problems;
  j["warnings"] = r.warnings;
  j["lock"] = json{{"state", r.lock.state}, {"ok", r.lock.ok}};
  json facts = PartJson(r.facts_part);
  facts["facts"] =
      r.facts_part.ok ? json::parse(host::device_facts_to_json(r.facts)) : json(nullptr);
  j["device_json"] = facts;
  json storage = PartJson(r.storage);
  storage["salt"] = r.salt.empty() ? json(nullptr) : json(r.salt);
  j["storage"] = storage;
  json secrets = PartJson(r.secrets_dir);
  json files = json::object();
  for (const Part &p : r.secrets) files[p.name] = PartJson(p);
  secrets["files"] = files;
  j["secrets"] = secrets;
  json keys = json::array();
  for (const KeyRow &k : r.keys)
    keys.push_back(json{{"key_id", k.id},
                        {"role", k.role},
                        {"kid", k.kid.empty() ? json(nullptr) : json(k.kid)},
                        {"error", k.error.empty() ? json(nullptr) : json(k.error)}});
  j["signing_keys"] = r.usable ? keys : json(nullptr);
  j["token_signing_kid"] = r.token_signing_kid.empty() ? json(nullptr) : json(r.token_signing_kid);
  return j;
}

}  // namespace

int RunDeviceShow(const std::string &dir, bool json_out) {
  const DeviceReport r = Examine(dir);
  std::cout << (json_out ? Dump(Json(r)) : Text(r));
  for (const std::string &w : r.warnings)
    std::cerr << "lumiotoken device show: warning: " << w << "\n";
  for (const std::string &p : r.problems) std::cerr << "lumiotoken device show: " << p << "\n";
  return r.problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace lt
