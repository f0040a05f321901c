// The commands of lumiotoken, one file each (issue_command.cpp, ...). Each
// returns its exit status; UsageError and Failure thrown from inside are
// turned into statuses by main.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/device/device.h"
#include "tools/device_keys.h"
#include "tools/util.h"
#include "verifier/verifier.h"

namespace lt {

struct IssueArgs {
  std::string recipient;
  std::string path;  // "", "cose" or "cms"
  std::string key_id = "9";
  std::string options;
  bool simulated = false, test_keys = false, location = false, with_app_cert = false;
  std::string caller = "app";
  bool legacy_creds = false;
  std::vector<std::string> items;     // group 1
  std::vector<std::string> ta_items;  // group 3 (--caller ta)
  std::string nonce;
  std::string device;
  std::string output;
  std::string uid, app_name, app_cert;
  std::vector<std::string> permissions;
  bool no_permissions = false;
  bool verbose = false;
  bool json = false;  // what was issued as one JSON object
  // Which options were given: the caller options apply to --caller app
  // only; the key ID's default depends on the path and test mode.
  bool uid_given = false, app_cert_given = false, key_id_given = false;
};

struct InspectArgs {
  std::string token;
  std::string key;
  std::string cert;
  TrustChoice trust_choice;  // exactly the keys the command line names
  bool json = false;
  // The appraisal (each only when given).
  std::optional<std::string> expect_nonce, max_age, expect_app, expect_cert_hash, at;
  bool production = false;
  bool no_appraisal = false;
  // The appraisal as a signed EAR (both or neither).
  std::optional<std::string> ear, ear_key;
  std::string verifier_build;  // "ear.verifier-id" "build": the tool and its version
  std::string payload;         // where the decrypted, still signed content goes
};

int RunIssue(const IssueArgs &a);
int RunInspect(const InspectArgs &a);
int RunCert(const std::string &file, bool json);
int RunDeviceInit(const std::string &dir);
int RunDeviceShow(const std::string &dir, bool json);
int RunDevicePubkey(const std::string &dir, const std::optional<std::string> &key_id, bool service);
int RunCbor(const std::string &file);
int RunDemo(const std::string &device, bool verbose);

// An unsigned 32-bit option value (decimal or 0x...); UsageError naming option.
uint32_t ParseU32Arg(const std::string &text, const char *option);

// UsageError for a LUMIOTOKEN_LOCK_TIMEOUT that is not a number of seconds:
// a mistake to name, not a reason to wait the default 60 s (set but empty
// counts as unset).
void CheckLockTimeout();
// The lock of the command's one TA session (held until the process ends).
host::DeviceLock &SessionLock();
// UsageError unless dir holds a device.json (or LUMIOTOKEN_LOCK_TIMEOUT is bad).
void CheckDeviceDir(const std::string &dir);

// The device a command works on: dir, or the default device when dir is
// empty (created on first use); locked for the rest of the process, loaded
// (every secret required) and installed. Failure if unusable.
host::Device UseDevice(const std::string &dir);

}  // namespace lt
