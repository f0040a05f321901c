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

// Every key above (device null: only the build configuration's demo key),
// plus the --trust files (UsageError for an unusable one). A trusted key
// that is the demo key stays marked as published.
TrustStore BuildTrustStore(const host::Device *device, const std::vector<std::string> &trust_files);

}  // namespace lt
