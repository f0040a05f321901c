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
int RunDeviceInit(const std::string &dir) {
  host::DeviceFacts facts = host::default_device_facts();
  uint8_t id[8];
  if (RAND_bytes(id, sizeof id) != 1) throw Failure("the random generator failed");
  facts.device_id = 0;
  for (uint8_t b : id) facts.device_id = facts.device_id << 8 | b;
  host::Device d;
  std::string err;
  if (!host::create_device(dir, facts, &d, &err)) throw Failure(err);
  std::cout << "created device " << dir << " (device ID " << HexWord(facts.device_id)
            << "): " << host::kDeviceFileName
            << ", secure storage sfs/, fresh secrets in secrets/ (0600)\n";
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
