// The public keys of an installed emulated device, as a verifier needs them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/device/device.h"
#include "verifier/verifier.h"

namespace lt {

struct SigningKeyInfo {
  bool found = false;
  bool refused_id = false;  // the TA refuses this signing key ID outright
  SignerKey key;
  std::string error;  // why there is no key
};

// The public key the TA signs with for a signing key ID on this device (the
// device must be installed): the demo key, the null test key, or the key
// service's key for the ID's key module.
SigningKeyInfo SigningKeyPublic(uint32_t key_id, const host::Device &device);
// The token signing service's key (installed device).
SigningKeyInfo TokenSigningPublic(const host::Device &device);

// The key identifier a token of a device-form signing key ID carries: the
// ID's byte, then the device ID in 8 bytes, most significant first.
Bytes DeviceFormKid(uint32_t key_id, uint64_t device_id);

// The keys the relying party names on the command line, and nothing else.
struct TrustChoice {
  std::string device;                  // --device DIR: an emulated device's keys (read only)
  std::vector<std::string> trust;      // --trust FILE
  std::vector<std::string> trust_kid;  // --trust-kid KID=FILE
  bool demo_key = false;               // --trust-demo-key: the published demo key
};

// The trust store of a choice (UsageError for an unusable file, a device
// directory that is not one, or no key at all). Reads the device's files and
// writes nothing: a verification never creates or changes a device.
TrustStore BuildTrustStore(const TrustChoice &choice);

// The keys an emulated device signs with, read from its directory: the key
// service's keys (by the key identifiers its tokens carry) and the token
// signing service's. Failure when the device cannot be read.
std::vector<SignerKey> DeviceKeys(const std::filesystem::path &dir);

// The published demo key (signing key IDs 1 and 11).
SignerKey DemoKey();

}  // namespace lt
