// The key service of an emulated device (service 110) and the key objects it
// hands out: it releases a P-256 key derived from the module sequence it is
// given and from a secret of the device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/host/services/ecc.h"

namespace host {

constexpr uint32_t kKeyServiceId = 110;

// Service object: op 0 (two inputs: u32 selector, bytes) takes one part of a
// module sequence, op 1 (one output object) hands out the key object.
constexpr uint32_t kKeyServiceOpSet = 0;
constexpr uint32_t kKeyServiceOpGetKey = 1;
constexpr uint32_t kKeyServiceSelHeader = 0;
constexpr uint32_t kKeyServiceSelSeq1 = 1;
constexpr uint32_t kKeyServiceSelSeq2 = 2;
constexpr uint32_t kKeyServiceSelSeq3 = 3;
// Key object: op 0 (input u32 selector, one output buffer) reads an attribute.
constexpr uint32_t kKeyObjectOpGet = 0;
constexpr uint32_t kKeyAttrPrivate = 1;  // big-endian scalar
constexpr uint32_t kKeyAttrPublic = 2;   // X || Y
constexpr uint32_t kKeyAttrStatus = 3;   // u32

constexpr int32_t kKeyServiceFailed = -1;

struct KeyServiceConfig {
  // The device's secret (32 bytes), read on every request; the service never
  // makes one (only a new device gets secrets). Neither the file nor the
  // directory holding it may be a link. Keep it outside the TA's
  // secure-storage root: it is the service's, not the TA's.
  std::filesystem::path secret_file;
  uint32_t key_status = 0;           // what attribute 3 answers
  size_t public_key_len = 64;        // 65: attribute 2 answers 04 || X || Y
  bool open_without_object = false;  // vael_open(110) succeeds but yields no object
  bool key_without_object = false;   // op 1 succeeds but yields no object
  // Off: every request derives its key anew (HKDF-SHA-256 and d·G), as a
  // device whose service keeps nothing does; the benchmark's fresh row.
  bool keep_derived = true;
  // Fault points: "key_service:set", "key_service:get_key", "key_object:private",
  // "key_object:public", "key_object:status".
};

// One module sequence as the TA hands it over.
struct ModuleSequence {
  std::vector<uint8_t> header, seq1, seq2, seq3;
};

// Registers service 110 (replacing an earlier one).
void install_key_service(const KeyServiceConfig &config);
KeyServiceConfig &key_service();

// The key the installed service releases for a module sequence (reads the
// secret file); nothing if the secret cannot be read or is not 32 bytes.
std::optional<P256Point> key_service_public_key(const ModuleSequence &seq);

// Its private scalar (big-endian), for tests that look for it where it
// must not be.
std::optional<std::vector<uint8_t>> key_service_private_key(const ModuleSequence &seq);

// Service objects and key objects handed out and not yet released.
size_t key_service_live_objects();

}  // namespace host
