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
// load_device reads one, install_device configures and installs every
// emulated service from it. Secrets are only ever read, written and handed to
// the services; nothing here prints them.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/config_props.h"
#include "platform/host/fuse.h"
#include "platform/host/location.h"

namespace host {

constexpr const char *kDeviceFileName = "device.json";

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
  std::filesystem::path key_service_secret() const { return secrets_dir() / "key_service.secret"; }
  std::filesystem::path token_signing_key() const { return secrets_dir() / "token_signing.pem"; }
  std::filesystem::path secure_channel_key() const { return secrets_dir() / "secure_channel.key"; }
};

enum class SecretsMode {
  kCreateMissing,  // make any missing secret (fresh random values)
  kRequire,        // a missing secret is an error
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
// The default device, created with DefaultDeviceFacts() and fresh secrets on
// first use.
bool OpenDefaultDevice(Device *out, std::string *error);

// Configures and installs every emulated service of the device: storage,
// device information, key service, token signing, runtime integrity, fuses,
// configuration properties, secure channel and (with a fix) the location
// listener. False with *error when a secret cannot be used.
bool InstallDevice(const Device &device, std::string *error);

}  // namespace host
