// Time spent below the TA, in the emulated platform. The benchmark binary is
// linked with --wrap for every platform operation the TA calls; each wrapper
// times the real operation while timing is on. Service objects handed out by
// vael_open / vael_open_singleton (and the objects they hand out in turn) are
// replaced by proxies whose invocations are timed as well. Nested calls (a
// service calling a platform operation) count once, at the outermost level.
#pragma once
#include <stdint.h>

#include <utility>
#include <vector>

#include "platform/invoke.h"

namespace bench {

enum PlatformArea : int {
  kCrypto = 0,    // hash, ciphers, AEAD, RSA, ECDSA, random bytes, secure channel
  kServices = 1,  // platform service objects: key, token signing, runtime integrity, device info
  kLog = 2,       // vael_log (formatting and keeping the line)
  kOther = 3,     // memory, time, storage, fuses, configuration, listener, big-integer records
  kAreas = 4,
};

struct PlatformTimes {
  uint64_t ns[kAreas] = {};
  uint64_t calls[kAreas] = {};
};

void SetPlatformTiming(bool on);
// A proxy for an object the platform hands the TA other than through
// vael_open (the caller's credentials object), timed as a service.
VaelObject TimedObject(VaelObject o);
PlatformTimes PlatformTimesNow();
// What timing one platform call adds, in ns (measured on an empty call).
double TimedCallCostNs();
uint64_t MonotonicNs();

// The crypto a token asks of the platform, recorded while on: what its
// floor (bench/token_floor.h) does again directly with OpenSSL.
struct CryptoRecord {
  std::vector<std::pair<uint32_t, uint32_t>> hashes;  // algorithm, bytes
  uint64_t cbc_bytes = 0;  // the largest AES-CBC encryption (the real pass)
  uint64_t gcm_bytes = 0;  // the largest AES-GCM message (data)
  uint64_t gcm_aad = 0;    // and its AAD
  uint32_t rsa = 0;        // RSA-OAEP encryptions
  uint32_t rsa_hash = 0;   // their OAEP hash (VAEL_HASH_*)
  uint32_t ecdsa = 0;      // ECDSA signatures made by the TA
  uint64_t random_bytes = 0;
};
void SetCryptoRecording(bool on);  // on: a fresh record
const CryptoRecord &RecordedCrypto();

// While on, the plaintext the TA hands to AES-GCM (on the COSE path: the
// COSE_Sign1) is kept; PlatformCapture() returns it.
void SetAeadCapture(bool on);
const uint8_t *PlatformCapture(uint64_t *length);

}  // namespace bench
