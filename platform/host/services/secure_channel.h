// Emulated secure channel: AES-256-GCM between the TA and its peers in the
// rich OS under this device's channel key, a setting of the emulated device
// (install_secure_channel) that its peers, such as the location engine, hold
// too. Without an installed key the channel refuses everything.
//
// Sealed form: 12-byte IV || ciphertext || 16-byte tag. The associated data
// binds the subsystem, the client ID and the direction, so bytes the TA sealed
// for a peer never open as that peer's answer.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

namespace host {

constexpr size_t kScKeySize = 32;
constexpr size_t kScIvSize = 12;
constexpr size_t kScTagSize = 16;
constexpr size_t kScOverhead = kScIvSize + kScTagSize;

enum class ScDirection : uint8_t {
  kToPeer = 0,  // sealed by the TA (vael_secure_message)
  kToTa = 1,    // sealed by the peer, opened by vael_authenticate_decrypt_message
};

struct SecureChannelConfig {
  std::vector<uint8_t> device_key;  // kScKeySize bytes
};

// Installs the channel with cfg's key; false (nothing installed) for a key of
// the wrong size.
bool install_secure_channel(const SecureChannelConfig &cfg);
void remove_secure_channel();
// The installed device key, if any.
std::optional<std::vector<uint8_t>> secure_channel_key();
// A fresh random device key.
std::vector<uint8_t> secure_channel_random_key();

// Sealing and opening under an explicit key (a peer's side, or a forger's).
std::optional<std::vector<uint8_t>> sc_seal(const std::vector<uint8_t> &key, uint32_t subsystem,
                                            uint32_t client, ScDirection dir, const uint8_t *in,
                                            size_t len);
std::optional<std::vector<uint8_t>> sc_open(const std::vector<uint8_t> &key, uint32_t subsystem,
                                            uint32_t client, ScDirection dir, const uint8_t *in,
                                            size_t len);

// The peer's side under the installed device key: open what the TA sealed,
// seal an answer for the TA. Empty when no key is installed or opening fails.
std::optional<std::vector<uint8_t>> secure_channel_peer_open(uint32_t subsystem, uint32_t client,
                                                             const uint8_t *in, size_t len);
std::optional<std::vector<uint8_t>> secure_channel_peer_seal(uint32_t subsystem, uint32_t client,
                                                             const uint8_t *in, size_t len);

}  // namespace host
