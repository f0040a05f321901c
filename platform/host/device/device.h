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
// load_device reads one (facts.h: device.json; secrets.h: the secrets; lock.h:
// one process at a time), install_device (install.cpp) configures and installs
// every emulated service from it. Secrets are only ever read, written and handed to
// the services; nothing here prints them. Only create_device (`device init`,
// and the first use of the default device) makes secrets: a missing,
// unreadable or malformed secret of an existing device is an error naming
// the file, never replaced. Every file inside the device directory is reached
// through device_files.h: no link is followed, directories are 0700 and
// files 0600 whatever the umask, new contents appear whole or not at all.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/device/facts.h"
#include "platform/host/device/lock.h"
#include "platform/host/services/device_files.h"

namespace host {

constexpr const char *kDeviceFileName = "device.json";
// The device's files, relative to its directory.
constexpr const char *kKeyServiceSecretName = "secrets/key_service.secret";
constexpr const char *kTokenSigningKeyName = "secrets/token_signing.pem";
constexpr const char *kSecureChannelKeyName = "secrets/secure_channel.key";
constexpr const char *kSaltFileName = "sfs/vendor/data/salt.txt";
constexpr size_t kSaltFileSize = 16;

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
  kCreateMissing,  // make any missing secret (fresh random values): create_device, test devices
  kRequire,        // a missing, unreadable or malformed secret is an error
};

// Creates a device in dir (made 0700 if missing), holding its lock: the
// storage directory, fresh secrets, and device.json from facts last, as the
// mark that the device is complete. A directory without device.json is a
// creation that stopped (or none): it is finished, keeping the secrets it
// has (none was ever used); an existing device.json is an error.
bool create_device(const std::filesystem::path &dir, const DeviceFacts &facts, Device *out,
                   std::string *error);
// Reads dir's device.json and checks (or creates) its secrets. The caller
// holds the device's lock: the temporary files of killed writes are removed.
// A device whose files or directories group or others may write, or another
// user owns, is refused, with *error naming the path and its mode or owner.
bool load_device(const std::filesystem::path &dir, SecretsMode mode, Device *out,
                 std::string *error);
// The same for a reader that holds no lock (a verifier after the device's
// keys): device.json and the secrets are required, and nothing of the device
// is written or removed, since another process may be writing it.
bool read_device(const std::filesystem::path &dir, Device *out, std::string *error);

// False, with *error naming the path and its mode or owner, when anything of
// the device in dir (its directory, every file and directory below it; links
// are never followed, so not looked at) is writable by group or others or
// owned by another user than the one running.
bool check_device_private(const std::filesystem::path &dir, std::string *error);

// The default device's directory: $XDG_STATE_HOME/lumiotoken, or
// ~/.local/state/lumiotoken; empty (and *error set) when neither is usable.
std::filesystem::path default_device_dir(std::string *error);
// The default device, locked into *lock, and created with
// default_device_facts() and fresh secrets on first use (no device.json yet;
// a first use that stopped is finished as create_device finishes one).
bool open_default_device(Device *out, DeviceLock *lock, std::string *error);

// A file of the device (kSaltFileName, the secrets) as it is, not followed.
struct DeviceFileState {
  FileStatus status = FileStatus::kAbsent;
  bool plain = false;  // a plain file
  bool link = false;
  uint64_t size = 0;
  mode_t mode = 0;    // permission bits
  std::string error;  // for kFailed
};
DeviceFileState inspect_device_file(const Device &device, std::string_view relative);

// Configures and installs every emulated service of the device: storage,
// device information, key service, token signing, runtime integrity, fuses,
// configuration properties, secure channel and (with a fix) the location
// listener. False with *error when a secret cannot be used.
bool install_device(const Device &device, std::string *error);

}  // namespace host
