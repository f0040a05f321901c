#include "platform/host/device/device.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/host/peers/device_info.h"
#include "platform/host/peers/key_service.h"
#include "platform/host/peers/rtic.h"
#include "platform/host/peers/token_signing.h"
#include "platform/host/services/device_files.h"
#include "platform/host/services/secure_channel.h"
#include "platform/host/services/storage.h"

namespace host {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr size_t kSecretLen = 32;
constexpr const char *kStateDirName = "lumiotoken";

// The fields of device.json, in the order they are written.
constexpr const char *kFields[] = {"hw_id",          "hw_version",  "oem_id",    "pk_hash",
                                   "os_version",     "fw_version",  "device_id", "fuses",
                                   "oem_properties", "rtic_report", "location"};

// ---- Hex and integers ------------------------------------------------------

std::string Hex(const std::vector<uint8_t> &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

std::string HexNumber(uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llx", width, static_cast<unsigned long long>(v));
  return buf;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexBytes(const std::string &s, std::vector<uint8_t> *out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// ---- Reading fields ----------------------------------------------------------

struct Reader {
  std::string *error;

  bool Fail(const std::string &field, const std::string &what) {
    *error = "\"" + field + "\": " + what;
    return false;
  }

  bool Unsigned(const json &v, const std::string &field, uint64_t max, const char *what,
                uint64_t *out) {
    uint64_t x = 0;
    if (v.is_number_unsigned()) {
      x = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      return Fail(field, std::string("expected ") + what + ", not a negative number");
    } else if (v.is_string()) {
      if (!ParseUnsignedText(v.get<std::string>(), &x))
        return Fail(field,
                    std::string("expected ") + what + " (a number, \"0x...\" or decimal text)");
    } else {
      return Fail(field, std::string("expected ") + what);
    }
    if (x > max) return Fail(field, std::string("expected ") + what + ", value too large");
    *out = x;
    return true;
  }

  bool Text(const json &v, const std::string &field, std::string *out) {
    if (!v.is_string()) return Fail(field, "expected a text string");
    *out = v.get<std::string>();
    return true;
  }

  bool HexBytes(const json &v, const std::string &field, std::vector<uint8_t> *out) {
    if (!v.is_string() || !ParseHexBytes(v.get<std::string>(), out))
      return Fail(field, "expected bytes as a string of hexadecimal digit pairs");
    return true;
  }

  bool Number(const json &v, const std::string &field, double *out) {
    if (!v.is_number()) return Fail(field, "expected a number");
    *out = v.get<double>();
    if (!std::isfinite(*out)) return Fail(field, "expected a finite number");
    return true;
  }
};

bool ReadLocation(Reader &r, const json &v, LocationFix *fix) {
  if (!v.is_object()) return r.Fail("location", "expected an object or null");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = it.key();
    const std::string field = "location." + key;
    const json &x = it.value();
    if (x.is_null()) continue;  // an absent field
    double d = 0;
    uint64_t u = 0;
    if (key == "latitude" || key == "longitude") {
      if (!r.Number(x, field, &d)) return false;
      (key == "latitude" ? fix->latitude : fix->longitude) = d;
    } else if (key == "accuracy" || key == "altitude" || key == "bearing" || key == "speed") {
      if (!r.Number(x, field, &d)) return false;
      if (std::fabs(d) > std::numeric_limits<float>::max())
        return r.Fail(field, "expected a number within single precision");
      const float f = static_cast<float>(d);
      if (key == "accuracy")
        fix->accuracy = f;
      else if (key == "altitude")
        fix->altitude = f;
      else if (key == "bearing")
        fix->bearing = f;
      else
        fix->speed = f;
    } else if (key == "technology") {
      if (!r.Unsigned(x, field, UINT32_MAX, "an unsigned 32-bit integer", &u)) return false;
      fix->technology = static_cast<uint32_t>(u);
    } else if (key == "utc_ms") {
      if (!r.Unsigned(x, field, UINT64_MAX, "milliseconds since 1970", &u)) return false;
      fix->utc_ms = u;
    } else {
      return r.Fail(field, "unknown field");
    }
  }
  return true;
}

bool ReadOemProperty(Reader &r, const std::string &name, const json &v, OemProperty *p) {
  const std::string field = "oem_properties." + name;
  if (v.is_array()) {
    std::vector<std::string> names;
    for (size_t i = 0; i < v.size(); i++) {
      std::string s;
      if (!r.Text(v[i], field + "[" + std::to_string(i) + "]", &s)) return false;
      names.push_back(std::move(s));
    }
    p->names = std::move(names);
    p->type = kForceDisableType;
    return true;
  }
  if (!v.is_object()) return r.Fail(field, "expected a list of names or {\"type\", \"data\"}");
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != "type" && it.key() != "data")
      return r.Fail(field + "." + it.key(), "unknown field");
  if (!v.contains("type")) return r.Fail(field + ".type", "missing");
  if (!v.contains("data")) return r.Fail(field + ".data", "missing");
  uint64_t type = 0;
  if (!r.Unsigned(v["type"], field + ".type", UINT32_MAX, "an unsigned 32-bit integer", &type))
    return false;
  p->type = static_cast<uint32_t>(type);
  return r.HexBytes(v["data"], field + ".data", &p->data);
}

json LocationToJson(const LocationFix &f) {
  json j = json::object();
  if (f.latitude) j["latitude"] = *f.latitude;
  if (f.longitude) j["longitude"] = *f.longitude;
  if (f.accuracy) j["accuracy"] = *f.accuracy;
  if (f.technology) j["technology"] = *f.technology;
  if (f.utc_ms) j["utc_ms"] = *f.utc_ms;
  if (f.altitude) j["altitude"] = *f.altitude;
  if (f.bearing) j["bearing"] = *f.bearing;
  if (f.speed) j["speed"] = *f.speed;
  return j;
}

// ---- Files -------------------------------------------------------------------

// The device directory itself: made when missing (as the user asked for it,
// with the umask's mode); everything inside it goes through device_files.h.
bool MakeDeviceDir(const fs::path &dir, std::string *error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    *error =
        "cannot create directory " + dir.string() + ": " + (ec ? ec.message() : "not a directory");
    return false;
  }
  return true;
}

bool MakePrivateDir(const fs::path &dir, const char *name, std::string *error) {
  int fd = OpenDirBelow(dir, {name}, true);
  if (fd < 0) {
    *error = "cannot create directory " + (dir / name).string() + ": " + std::strerror(errno) +
             (errno == ENOTDIR || errno == ELOOP ? " (links are not followed)" : "");
    return false;
  }
  ::close(fd);
  return true;
}

// ---- Secrets -----------------------------------------------------------------

bool MakeRandomSecret(const fs::path &dir, const char *rel, std::string *error) {
  uint8_t s[kSecretLen];
  if (RAND_bytes(s, sizeof s) != 1) {
    *error = "the random generator failed";
    return false;
  }
  WriteStatus r = WriteBelow(dir, rel, s, sizeof s, kPrivateFileMode, true, error);
  OPENSSL_cleanse(s, sizeof s);
  return r != WriteStatus::kFailed;
}

bool MakeSigningKey(const fs::path &dir, std::string *error) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  BIO *b = BIO_new(BIO_s_mem());
  BIO *pub = BIO_new(BIO_s_mem());
  bool ok = key != nullptr && b != nullptr && pub != nullptr &&
            PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
            PEM_write_bio_PUBKEY(pub, key) == 1;
  EVP_PKEY_free(key);
  if (!ok) {
    BIO_free(b);
    BIO_free(pub);
    *error = "cannot make a P-256 key";
    return false;
  }
  char *data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  WriteStatus r = WriteBelow(dir, kTokenSigningKeyName, reinterpret_cast<const uint8_t *>(data),
                             static_cast<size_t>(n), kPrivateFileMode, true, error);
  OPENSSL_cleanse(data, static_cast<size_t>(n));
  BIO_free(b);
  // The public half beside it, for tools and verifiers.
  if (r == WriteStatus::kWritten) {
    const long pn = BIO_get_mem_data(pub, &data);
    const std::string pubName = std::string(kTokenSigningKeyName) + ".pub.pem";
    if (WriteBelow(dir, pubName, reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(pn),
                   kPublicFileMode, false, error) == WriteStatus::kFailed)
      r = WriteStatus::kFailed;
  }
  BIO_free(pub);
  return r != WriteStatus::kFailed;
}

// Reads one secret: it must be there, a plain file (no link) and readable.
bool ReadSecret(const fs::path &dir, const char *rel, std::vector<uint8_t> *out,
                std::string *error) {
  const std::string where = (dir / rel).string();
  std::string why;
  switch (ReadBelow(dir, rel, out, &why)) {
    case FileStatus::kOk:
      return true;
    case FileStatus::kAbsent:
      *error = "secret " + where +
               " is missing (only `lumiotoken device init` makes secrets; this device's "
               "tokens need the one it had)";
      return false;
    case FileStatus::kFailed:
      break;
  }
  *error = "secret " + where + " cannot be read: " + why;
  return false;
}

bool ReadSizedSecret(const fs::path &dir, const char *rel, std::vector<uint8_t> *out,
                     std::string *error) {
  if (!ReadSecret(dir, rel, out, error)) return false;
  if (out->size() == kSecretLen) return true;
  *error = "secret " + (dir / rel).string() + " is malformed: " + std::to_string(out->size()) +
           " bytes, not " + std::to_string(kSecretLen);
  OPENSSL_cleanse(out->data(), out->size());
  return false;
}

bool ReadSigningKeyPem(const fs::path &dir, std::string *pem, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadSecret(dir, kTokenSigningKeyName, &bytes, error)) return false;
  BIO *b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  EVP_PKEY *key = b != nullptr ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
  EVP_PKEY_free(key);
  BIO_free(b);
  if (ok) pem->assign(bytes.begin(), bytes.end());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!ok)
    *error = "secret " + (dir / kTokenSigningKeyName).string() +
             " is malformed: not a P-256 private key in PEM";
  return ok;
}

// Every secret of a device, read and checked; wiped by the destructor.
struct SecretBytes {
  std::vector<uint8_t> key_service, secure_channel;
  std::string token_signing_pem;
  ~SecretBytes() {
    OPENSSL_cleanse(key_service.data(), key_service.size());
    OPENSSL_cleanse(secure_channel.data(), secure_channel.size());
    OPENSSL_cleanse(token_signing_pem.data(), token_signing_pem.size());
  }
};

bool ReadSecrets(const Device &d, SecretBytes *s, std::string *error) {
  return ReadSizedSecret(d.dir, kKeyServiceSecretName, &s->key_service, error) &&
         ReadSizedSecret(d.dir, kSecureChannelKeyName, &s->secure_channel, error) &&
         ReadSigningKeyPem(d.dir, &s->token_signing_pem, error);
}

bool Missing(const Device &d, const char *rel, bool *missing, std::string *error) {
  struct stat st {};
  switch (StatBelow(d.dir, rel, &st, error)) {
    case FileStatus::kOk:
      *missing = false;
      return true;
    case FileStatus::kAbsent:
      *missing = true;
      return true;
    case FileStatus::kFailed:
      return false;
  }
  return false;
}

bool Secrets(const Device &d, SecretsMode mode, std::string *error) {
  if (mode == SecretsMode::kCreateMissing) {
    if (!MakePrivateDir(d.dir, "secrets", error)) return false;
    bool missing = false;
    for (const char *rel : {kKeyServiceSecretName, kSecureChannelKeyName}) {
      if (!Missing(d, rel, &missing, error)) return false;
      if (missing && !MakeRandomSecret(d.dir, rel, error)) return false;
    }
    if (!Missing(d, kTokenSigningKeyName, &missing, error)) return false;
    if (missing && !MakeSigningKey(d.dir, error)) return false;
  }
  SecretBytes s;
  return ReadSecrets(d, &s, error);
}

std::string Prefixed(const fs::path &file, const std::string &error) {
  return file.string() + ": " + error;
}

}  // namespace

bool ParseUnsignedText(const std::string &s, uint64_t *out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (s.size() > 18) return false;
    for (size_t i = 2; i < s.size(); i++) {
      int d = HexDigit(s[i]);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint64_t>(d);
    }
  } else {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  *out = v;
  return true;
}

DeviceFacts DefaultDeviceFacts() {
  DeviceFacts s;
  s.oem_properties[kForceDisableProperty].names = std::vector<std::string>{};
  LocationFix fix;
  fix.latitude = 52.516275;
  fix.longitude = 13.377704;
  fix.accuracy = 8.5f;
  fix.technology = 1;
  fix.altitude = 34.0f;
  s.location = fix;
  return s;
}

std::string DeviceFactsToJson(const DeviceFacts &s) {
  json j = json::object();
  j["hw_id"] = HexNumber(s.hw_id, s.hw_id > UINT32_MAX ? 16 : 8);
  j["hw_version"] = HexNumber(s.hw_version, 8);
  j["oem_id"] = HexNumber(s.oem_id, 8);
  j["pk_hash"] = Hex(s.pk_hash);
  j["os_version"] = s.os_version;
  j["fw_version"] = s.fw_version;
  j["device_id"] = HexNumber(s.device_id, 16);
  json fuses = json::object();
  for (const auto &[addr, value] : s.fuses) fuses[HexNumber(addr, 8)] = HexNumber(value, 16);
  j["fuses"] = fuses;
  json props = json::object();
  for (const auto &[name, p] : s.oem_properties) {
    if (p.names)
      props[name] = *p.names;
    else
      props[name] = json{{"type", p.type}, {"data", Hex(p.data)}};
  }
  j["oem_properties"] = props;
  j["rtic_report"] = s.rtic_report ? json(Hex(*s.rtic_report)) : json(nullptr);
  j["location"] = s.location ? LocationToJson(*s.location) : json(nullptr);
  return j.dump(2) + "\n";
}

bool DeviceFactsFromJson(const std::string &text, DeviceFacts *out, std::string *error) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    *error = "expected a JSON object at the top";
    return false;
  }
  Reader r{error};
  DeviceFacts s;  // a field left out: no location fix, no OEM property, the built-in facts
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char *f : kFields) known = known || it.key() == f;
    if (!known) return r.Fail(it.key(), "unknown field");
  }
  uint64_t u = 0;
  if (j.contains("hw_id")) {
    if (!r.Unsigned(j["hw_id"], "hw_id", UINT64_MAX, "an unsigned 64-bit integer", &u))
      return false;
    s.hw_id = u;
  }
  if (j.contains("hw_version")) {
    if (!r.Unsigned(j["hw_version"], "hw_version", UINT32_MAX, "an unsigned 32-bit integer", &u))
      return false;
    s.hw_version = static_cast<uint32_t>(u);
  }
  if (j.contains("oem_id")) {
    if (!r.Unsigned(j["oem_id"], "oem_id", UINT32_MAX, "an unsigned 32-bit integer", &u))
      return false;
    s.oem_id = static_cast<uint32_t>(u);
  }
  if (j.contains("pk_hash") && !r.HexBytes(j["pk_hash"], "pk_hash", &s.pk_hash)) return false;
  if (j.contains("os_version") && !r.Text(j["os_version"], "os_version", &s.os_version))
    return false;
  if (j.contains("fw_version") && !r.Text(j["fw_version"], "fw_version", &s.fw_version))
    return false;
  if (j.contains("device_id")) {
    if (!r.Unsigned(j["device_id"], "device_id", UINT64_MAX, "an unsigned 64-bit integer", &u))
      return false;
    s.device_id = u;
  }
  if (j.contains("fuses")) {
    const json &f = j["fuses"];
    if (!f.is_object()) return r.Fail("fuses", "expected an object of row address -> value");
    for (auto it = f.begin(); it != f.end(); ++it) {
      uint64_t addr = 0, value = 0;
      if (!ParseUnsignedText(it.key(), &addr) || addr > UINT32_MAX)
        return r.Fail("fuses." + it.key(), "the row address must be a 32-bit number (\"0x...\")");
      if (!r.Unsigned(it.value(), "fuses." + it.key(), UINT64_MAX, "a 64-bit row value", &value))
        return false;
      s.fuses[static_cast<uint32_t>(addr)] = value;
    }
  }
  if (j.contains("oem_properties")) {
    const json &p = j["oem_properties"];
    if (!p.is_object()) return r.Fail("oem_properties", "expected an object of name -> value");
    s.oem_properties.clear();
    for (auto it = p.begin(); it != p.end(); ++it) {
      OemProperty prop;
      if (!ReadOemProperty(r, it.key(), it.value(), &prop)) return false;
      s.oem_properties[it.key()] = std::move(prop);
    }
  }
  if (j.contains("rtic_report") && !j["rtic_report"].is_null()) {
    std::vector<uint8_t> report;
    if (!r.HexBytes(j["rtic_report"], "rtic_report", &report)) return false;
    s.rtic_report = std::move(report);
  }
  if (j.contains("location") && !j["location"].is_null()) {
    LocationFix fix;
    if (!ReadLocation(r, j["location"], &fix)) return false;
    s.location = fix;
  }
  *out = std::move(s);
  return true;
}

bool CreateDevice(const fs::path &dir, const DeviceFacts &facts, Device *out, std::string *error) {
  Device d{dir, facts};
  if (!MakeDeviceDir(dir, error) || !MakePrivateDir(dir, "sfs", error)) return false;
  const std::string text = DeviceFactsToJson(facts);
  switch (WriteBelow(dir, kDeviceFileName, reinterpret_cast<const uint8_t *>(text.data()),
                     text.size(), kPublicFileMode, true, error)) {
    case WriteStatus::kWritten:
      break;
    case WriteStatus::kExists:
      *error = dir.string() + " already holds a device (" + kDeviceFileName + ")";
      return false;
    case WriteStatus::kFailed:
      return false;
  }
  if (!Secrets(d, SecretsMode::kCreateMissing, error)) return false;
  *out = std::move(d);
  return true;
}

bool LoadDevice(const fs::path &dir, SecretsMode mode, Device *out, std::string *error) {
  Device d;
  d.dir = dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    *error = "no device at " + dir.string() + " (not a directory)";
    return false;
  }
  std::vector<uint8_t> text;
  std::string why;
  if (ReadBelow(dir, kDeviceFileName, &text, &why) != FileStatus::kOk) {
    *error = "no device at " + dir.string() + " (cannot read " + kDeviceFileName +
             (why.empty() ? "" : ": " + why) + ")";
    return false;
  }
  if (!DeviceFactsFromJson(std::string(text.begin(), text.end()), &d.facts, &why)) {
    *error = Prefixed(d.json_file(), why);
    return false;
  }
  if (!Secrets(d, mode, error)) return false;
  *out = std::move(d);
  return true;
}

fs::path DefaultDeviceDir(std::string *error) {
  const char *state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return fs::path(state) / kStateDirName;
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "state" / kStateDirName;
  *error = "no place for the default device: neither XDG_STATE_HOME nor HOME is an absolute path";
  return {};
}

bool OpenDefaultDevice(Device *out, DeviceLock *lock, std::string *error) {
  fs::path dir = DefaultDeviceDir(error);
  if (dir.empty()) return false;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {  // made private; one that is there is the user's
    if (!MakeDeviceDir(dir.parent_path(), error) ||
        !MakePrivateDir(dir.parent_path(), dir.filename().c_str(), error))
      return false;
  }
  if (!LockDevice(dir, lock, error)) return false;
  struct stat st {};
  std::string why;
  switch (StatBelow(dir, kDeviceFileName, &st, &why)) {
    case FileStatus::kAbsent:  // first use: the only time a device's secrets are made
      return CreateDevice(dir, DefaultDeviceFacts(), out, error);
    case FileStatus::kOk:
      return LoadDevice(dir, SecretsMode::kRequire, out, error);
    case FileStatus::kFailed:
      break;
  }
  *error = why;
  return false;
}

// ---- The device lock ---------------------------------------------------------

DeviceLock::~DeviceLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

std::chrono::milliseconds DeviceLockTimeout() {
  const char *s = std::getenv(kLockTimeoutVariable);
  uint64_t seconds = 0;
  if (s != nullptr && ParseUnsignedText(s, &seconds) && seconds <= kMaxLockTimeoutSeconds)
    return std::chrono::seconds(seconds);
  return std::chrono::seconds(kDefaultLockTimeoutSeconds);
}

bool LockDevice(const fs::path &dir, DeviceLock *lock, std::string *error) {
  if (lock->fd_ >= 0) return true;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the device directory " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  const auto timeout = DeviceLockTimeout();
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *error = "cannot lock the device directory " + dir.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= timeout) {
      *error = "device " + dir.string() + " is in use by another process; gave up after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
               " s (" + kLockTimeoutVariable + " sets the wait in seconds)";
      ::close(fd);
      return false;
    }
    if (!told && waited >= kLockNoticeAfter) {
      std::fprintf(stderr, "lumiotoken: waiting for device %s (in use by another process)\n",
                   dir.c_str());
      told = true;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  lock->fd_ = fd;
  return true;
}

// ---- What a device holds -------------------------------------------------------

DeviceFileState InspectDeviceFile(const Device &d, std::string_view relative) {
  DeviceFileState f;
  struct stat st {};
  f.status = StatBelow(d.dir, relative, &st, &f.error);
  if (f.status == FileStatus::kOk) {
    f.plain = S_ISREG(st.st_mode);
    f.link = S_ISLNK(st.st_mode);
    f.size = static_cast<uint64_t>(st.st_size);
    f.mode = st.st_mode & 07777;
  }
  return f;
}

bool InstallDevice(const Device &d, std::string *error) {
  const DeviceFacts &s = d.facts;
  // A missing sfs/ is made again (0700); one that is a link is refused.
  if (!MakePrivateDir(d.dir, "sfs", error)) return false;
  install_storage({d.storage_root()});

  DeviceInfoConfig info;
  info.hwid = s.hw_id;
  info.hw_version = s.hw_version;
  info.oem_id = s.oem_id;
  info.pk_hash = s.pk_hash;
  info.os_version = s.os_version;
  info.fw_version = s.fw_version;
  info.device_id = s.device_id;
  install_device_info(info);

  SecretBytes secrets;
  if (!ReadSecrets(d, &secrets, error)) return false;
  KeyServiceConfig ks;
  ks.secret_file = d.key_service_secret();
  install_key_service(ks);

  TokenSigningConfig tss;
  tss.key_pem = secrets.token_signing_pem;
  const bool loaded = install_token_signing(tss);
  OPENSSL_cleanse(tss.key_pem.data(), tss.key_pem.size());
  if (!loaded) {
    *error = "cannot load the token signing key " + d.token_signing_key().string();
    return false;
  }

  RticConfig rtic;
  if (s.rtic_report) {
    rtic.report = *s.rtic_report;
    rtic.report_from_request = false;
  }
  install_rtic(rtic);

  FuseConfig fuses;
  for (const auto &[addr, value] : s.fuses) fuses.rows[addr].value = value;
  install_fuses(fuses);

  ConfigProps props;
  for (const auto &[name, p] : s.oem_properties) {
    ConfigProperty cp;
    cp.type = p.type;
    cp.data = p.names ? cbor_text_array(*p.names) : p.data;
    props.props[name] = std::move(cp);
  }
  install_config_props(props);

  if (!install_secure_channel({secrets.secure_channel})) {
    *error = "cannot use the secure channel key " + d.secure_channel_key().string();
    return false;
  }

  if (s.location) {
    LocationListenerConfig loc;
    loc.fix = *s.location;
    if (!loc.fix.utc_ms) {
      loc.fix.utc_ms =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    }
    install_location_listener(loc);
  } else {
    remove_location_listener();
  }
  return true;
}

}  // namespace host
