// The secrets of a device: made only when a device is created, otherwise
// read and checked, and wiped from memory after use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/device/device.h"

namespace host {

// Every secret of a device, read and checked; wiped by the destructor.
struct SecretBytes {
  std::vector<uint8_t> key_service, secure_channel;
  std::string token_signing_pem;
  ~SecretBytes();
};

// Reads each secret of d: present, a plain file, and well formed (32 bytes;
// a P-256 private key in PEM). False with *error naming the file.
bool read_secrets(const Device &d, SecretBytes *s, std::string *error);

// With kCreateMissing, makes each missing secret (fresh random values) in a
// 0700 secrets/; then reads and checks every one as read_secrets does.
bool prepare_secrets(const Device &d, SecretsMode mode, std::string *error);

}  // namespace host
