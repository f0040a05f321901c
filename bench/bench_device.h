// The emulated device the benchmarks run on: every service a token meets
// (secure storage, device information, key service, runtime integrity, fuses,
// configuration, token signing, secure channel and location listener), a
// rich-OS client with a signing certificate and the fine-location permission,
// and a 2048-bit RSA recipient.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "client/lumio_client.h"
#include "platform/host/peers/credentials.h"

namespace lt_test {
class EmulatedDevice;
}

namespace bench {

using Bytes = std::vector<uint8_t>;

// A recipient certificate (DER, with a subject key identifier).
Bytes MakeRecipientCert(int bits);

// Installs every service under a fresh temporary directory; removes it again.
class Device {
 public:
  Device();
  ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

 private:
  std::unique_ptr<lt_test::EmulatedDevice> device_;
};

// The client items every benchmarked token carries.
struct Item {
  lumio::ItemDescriptor descriptor;
  std::string label;
  Bytes data;
};
std::vector<Item> TypicalItems();

// One token configuration: path and mode.
struct TokenKind {
  const char *name;
  uint64_t options;
  uint32_t key_id;
};
// COSE path with real claims, CMS path with real claims, simulated data.
const std::vector<TokenKind> &TokenKinds();

// The rich-OS client's credential map (CBOR), as the TA reads it.
Bytes CredentialMap();

// A token object of the rich-OS client, opened once and reused token after
// token, as a client does.
class Session {
 public:
  Session();
  lumio::TokenObject &object() { return obj_; }
  // Start, the items, GetSize, GetBytes, Finish; 0 or the first failure.
  int32_t MakeToken(const TokenKind &kind, const Bytes &cert, const std::vector<Item> &items,
                    Bytes *token = nullptr);

 private:
  std::unique_ptr<host::Credentials> creds_;
  lumio::TokenObject obj_;
};

}  // namespace bench
