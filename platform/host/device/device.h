// An emulated device as a whole: a directory holding
//
//   device.json      the device's facts (hardware ID and version, OEM ID, PK
//                    hash, OS and firmware versions, device ID, fuse rows, OEM
//                    properties, runtime-integrity report, location fix)
//   sfs/             the TA's secure storage (the salt file lives here)
//   secrets/         the per-device secrets, 0600 files in a 0700 directory:
//     key_service.secret    input of the key service's device keys (32 bytes)
//     token_signing.pem     the token signing service's P-256 key (its public
//                           half beside it, token_signing.pem.pub.pem)
//     secure_channel.key    the secure channel's device key (32 bytes)
//
// LoadDevice reads one, InstallDevice configures and installs every
// emulated service from it. Secrets are only ever read, written and handed to
// the services; nothing here prints them. Only CreateDevice (`device init`,
// and the first use of the default device) makes secrets: a missing,
// unreadable or malformed secret of an existing device is an error naming
// the file, never replaced. Every file inside the device directory is reached
// through device_files.h: no link is followed, directories are 0700 and
// private files 0600 whatever the umask, new contents appear whole or not at all.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/peers/config_props.h"
#include "platform/host/peers/location.h"
#include "platform/host/services/device_files.h"
#include "platform/host/services/fuse.h"

namespace host {

constexpr const char *kDeviceFileName = "device.json";
// The device's files, relative to its directory.
constexpr const char *kKeyServiceSecretName = "secrets/key_service.secret";
constexpr const char *kTokenSigningKeyName = "secrets/token_signing.pem";
constexpr const char *kSecureChannelKeyName = "secrets/secure_channel.key";
constexpr const char *kSaltFileName = "sfs/vendor/data/salt.txt";
constexpr size_t kSaltFileSize = 16;

// An OEM configuration property: a list of names (type 17, the CBOR array of
// text strings the force-disable property carries) or raw bytes of a type.
struct OemProperty {
  std::optional<std::vector<std::string>> names;
  uint32_t type = kForceDisableType;
  std::vector<uint8_t> data;  // ignored when names is set
};

// What device.json holds.
struct DeviceFacts {
  uint64_t hw_id = 0x000A50E1;  // the TA reads the low 32 bits
  uint32_t hw_version = 0x00020001;
  uint32_t oem_id = 0x0000004A;
  std::vector<uint8_t> pk_hash = std::vector<uint8_t>(32, 0x3C);
  std::string os_version = "TZ.BF.4.5.1.c2-00042 :abu24-06";
  std::string fw_version = "BSP.4.5.1.c2-00042 :abu24-06";
  uint64_t device_id = 0x0123456789ABCDEFull;
  std::map<uint32_t, uint64_t> fuses;  // row address -> 64-bit row value
  std::map<std::string, OemProperty> oem_properties;
  // The runtime-integrity service's report (CBOR); none: a report built from
  // the TA's request word.
  std::optional<std::vector<uint8_t>> rtic_report;
  // The location engine's fix; none: no location listener in the rich OS. A
  // fix without a time gets the time of each request.
  std::optional<LocationFix> location;
};

// A number as device.json and the tools write it: "0x..." hexadecimal or
// plain decimal, the whole string, no sign.
bool ParseUnsignedText(const std::string &s, uint64_t *out);

// The built-in default device's facts.
DeviceFacts DefaultDeviceFacts();
// device.json text of a facts (stable key order, two-space indent, final newline).
std::string DeviceFactsToJson(const DeviceFacts &facts);
// Parses device.json text. On failure false, and *error names the field
// ("\"hw_version\": expected an unsigned 32-bit integer").
bool DeviceFactsFromJson(const std::string &text, DeviceFacts *facts, std::string *error);

struct Device {
  std::filesystem::path dir;
  DeviceFacts facts;

  std::filesystem::path json_file() const { return dir / kDeviceFileName; }
  std::filesystem::path storage_root() const { return dir / "sfs"; }
  std::filesystem::path secrets_dir() const { return dir / "secrets"; }
  std::filesystem::path key_service_secret() const { return dir / kKeyServiceSecretName; }
  std::filesystem::path token_signing_key() const { return dir / kTokenSigningKeyName; }
  std::filesystem::path secure_channel_key() const { return dir / kSecureChannelKeyName; }
};

enum class SecretsMode {
  kCreateMissing,  // make any missing secret (fresh random values): CreateDevice, test devices
  kRequire,        // a missing, unreadable or malformed secret is an error
};

// Creates a device in dir (made if missing; an existing device.json is an
// error): device.json from facts, the storage directory and fresh secrets.
bool CreateDevice(const std::filesystem::path &dir, const DeviceFacts &facts, Device *out,
                  std::string *error);
// Reads dir's device.json and checks (or creates) its secrets.
bool LoadDevice(const std::filesystem::path &dir, SecretsMode mode, Device *out,
                std::string *error);

// The default device's directory: $XDG_STATE_HOME/lumiotoken, or
// ~/.local/state/lumiotoken; empty (and *error set) when neither is usable.
std::filesystem::path DefaultDeviceDir(std::string *error);
// Holds a device for one TA session: an exclusive lock on the device
// directory, so that processes on one device run one after another, as the
// clients of one TA do. Released when the record goes.
class DeviceLock {
 public:
  DeviceLock() = default;
  DeviceLock(const DeviceLock &) = delete;
  DeviceLock &operator=(const DeviceLock &) = delete;
  ~DeviceLock();
  bool held() const { return fd_ >= 0; }

 private:
  friend bool LockDevice(const std::filesystem::path &dir, DeviceLock *lock, std::string *error);
  int fd_ = -1;
};

// How long LockDevice waits: $LUMIOTOKEN_LOCK_TIMEOUT seconds, or 60.
constexpr const char *kLockTimeoutVariable = "LUMIOTOKEN_LOCK_TIMEOUT";
constexpr uint64_t kDefaultLockTimeoutSeconds = 60;
constexpr uint64_t kMaxLockTimeoutSeconds = 86400;
constexpr std::chrono::milliseconds kLockPoll{20};
constexpr std::chrono::seconds kLockNoticeAfter{2};
std::chrono::milliseconds DeviceLockTimeout();

// Takes the lock of the device in dir, waiting up to DeviceLockTimeout() (a
// notice on standard error once the wait passes kLockNoticeAfter). False
// with *error naming the device when the wait ran out.
bool LockDevice(const std::filesystem::path &dir, DeviceLock *lock, std::string *error);

// The default device, locked into *lock, and created with
// DefaultDeviceFacts() and fresh secrets on first use (no device.json yet).
bool OpenDefaultDevice(Device *out, DeviceLock *lock, std::string *error);

// A file of the device (kSaltFileName, the secrets) as it is, not followed.
struct DeviceFileState {
  FileStatus status = FileStatus::kAbsent;
  bool plain = false;  // a plain file
  bool link = false;
  uint64_t size = 0;
  mode_t mode = 0;    // permission bits
  std::string error;  // for kFailed
};
DeviceFileState InspectDeviceFile(const Device &device, std::string_view relative);

// Configures and installs every emulated service of the device: storage,
// device information, key service, token signing, runtime integrity, fuses,
// configuration properties, secure channel and (with a fix) the location
// listener. False with *error when a secret cannot be used.
bool InstallDevice(const Device &device, std::string *error);

}  // namespace host
