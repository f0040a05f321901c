// The token signing service of an emulated device (service 77): it checks the
// TA's signing request, answers with the device identity claims, a protected
// header, an ES256 signature and a key identifier. What it signs is described
// in docs/token-format.md.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

constexpr uint32_t kTokenSigningServiceId = 77;
constexpr uint32_t kTokenSigningOpSign = 1;

// Statuses the service answers (the TA maps them to token results).
enum TokenSigningStatus : int32_t {
  kTssOk = 0,
  kTssFailed = 1,          // internal failure
  kTssBadRequest = 2,      // counts word, header or digest sizes, unused buffer not empty
  kTssRefused = 3,         // authenticator or request constant wrong
  kTssOutputTooSmall = 4,  // an output buffer cannot hold its answer
  kTssUnknownOperation = 5,
  kTssKeyIdNotAllowed = 10,  // signing key ID listed in refused_key_ids
  kTssEncodingFailed = 11,
  kTssSubjectTooLong = 12,      // recipient subject above kTssMaxSubject bytes
  kTssKeyUnavailable = 13,      // the signing key cannot be loaded or created
  kTssDeviceClaimsFailed = 14,  // a device fact the claims need cannot be read
  kTssSignFailed = 15,          // ECDSA failed
  kTssDigestFailed = 16,        // hashing failed
  kTssRandomFailed = 17,        // the device salt could not be generated
};

constexpr size_t kTssMaxSubject = 192;

struct TokenSigningConfig {
  // The service's P-256 private key (PKCS#8 PEM text, as the device keeps it
  // in secrets/token_signing.pem). Empty: a fresh key held in memory for this
  // install. Wiped from the installed configuration once loaded.
  std::string key_pem;
  // Non-zero: every request answers this status (outputs untouched).
  int32_t force_status = 0;
  // Output sizes to report instead of the real ones (claims, protected header,
  // signature, key identifier): a shorter answer is cut, a longer one padded
  // with 0xA5 as far as the buffer reaches, and the size reported as given.
  std::array<std::optional<uint64_t>, 4> force_size{};
  std::vector<uint32_t> refused_key_ids;
  // Fault points: "token_signing:sign" (ECDSA fails), "token_signing:key"
  // (the key cannot be loaded).
};

// Registers service 77 answering from config (replacing an earlier one). The
// key is loaded at once; false if it is not a P-256 private key.
bool install_token_signing(const TokenSigningConfig &config);
TokenSigningConfig &token_signing();

// The installed service's public key: SubjectPublicKeyInfo DER, and the
// key identifier it answers with (SHA-1 of the uncompressed point).
std::vector<uint8_t> token_signing_public_key_der();
std::vector<uint8_t> token_signing_key_id();

// Counters since install: signing requests, objects handed out and released.
struct TokenSigningStats {
  uint64_t requests = 0, opened = 0, released = 0;
};
const TokenSigningStats &token_signing_stats();

// The authenticator the service expects for an uptime second (the same
// construction and build configuration as the TA's make_auth_data).
uint64_t token_signing_expected_auth(uint64_t seconds);

}  // namespace host
