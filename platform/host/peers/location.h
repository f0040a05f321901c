// Emulated location listener of the rich OS (listener ID 0x5000) with the
// location engine behind it, reached through vael_request_service.
//
// The engine answers command 1 (warm-up) with its status, command 2 (get
// available location) with its status and the 88-byte position record of its
// fix, and command 3 (get trusted location) by opening the TA's sealed
// records through the secure channel (platform/host/services/secure_channel.h) and
// answering its status and, on status 0, a sealed record list: the 4-byte
// header word, transaction id, the request's nonce, then the fix's fields.
// The listener in between belongs to the rich OS: the config can make it
// lose readiness, garble, replay, forge or unseal the answers, and lie in the
// message header.
//
// Fault points: "vael_request_service" and "vael_request_service:<listener ID>"
// (nothing reaches the listener); the secure channel's own points apply to the
// TA's sealing and opening.
#pragma once
#include <stdint.h>

#include <optional>
#include <vector>

namespace host {

constexpr uint32_t kLocationListenerId = 0x5000;

// One fix; an absent field is sent as no record at all.
struct LocationFix {
  std::optional<double> latitude, longitude;
  std::optional<float> accuracy;  // metres
  std::optional<uint32_t> technology;
  std::optional<uint64_t> utc_ms;
  std::optional<float> altitude, bearing, speed;
};

enum class LocationTamper {
  kNone,
  kGarble,    // the listener flips one byte of the sealed answer
  kTruncate,  // the listener drops the sealed answer's last byte
  kReplay,    // the listener sends the engine's previous trusted-location answer (fresh one if none
              // yet)
  kForge,     // the listener makes up the answer and seals it under a key of its own
  kPlaintext,  // the listener sends the engine's records unsealed
};

struct LocationListenerConfig {
  bool ready = true;         // false: every answer has command ID 0 (not ready)
  LocationFix fix;           // what the engine reports
  uint32_t status = 0;       // the engine's status word in every answer
  uint32_t header_word = 0;  // the field ahead of the records (little-endian)
  uint32_t transaction_id = 0;
  uint64_t nonce_xor = 0;              // non-zero: the engine answers nonce ^ nonce_xor
  bool omit_nonce = false;             // the engine leaves the nonce record out
  std::vector<uint8_t> extra_records;  // TLNV bytes appended after the fix's records
  // The engine's whole record list (after the header word) instead of the
  // generated one; still sealed properly. For hostile-content tests.
  std::optional<std::vector<uint8_t>> records;
  LocationTamper tamper = LocationTamper::kNone;
  std::optional<uint32_t> answer_command;  // command ID the listener writes instead of the true one
  std::optional<uint32_t> answer_size;  // msgBufferSize the listener writes instead of the true one
  // The listener answers exactly these bytes (header included), whatever was asked.
  std::optional<std::vector<uint8_t>> raw_response;
};

// What the listener saw since install_location_listener.
struct LocationListenerObserved {
  uint32_t requests = 0;
  std::vector<uint32_t> commands;            // command IDs asked, in order
  std::vector<uint8_t> last_request;         // the last request as the TA sent it
  std::vector<uint8_t> last_opened_request;  // the last trusted-location records the engine opened
  uint32_t open_failures = 0;                // sealed requests the engine could not open
};

// Registers the listener answering as cfg says, and clears the observations.
void install_location_listener(LocationListenerConfig cfg = {});
void remove_location_listener();
LocationListenerConfig &location_listener_config();
LocationListenerObserved &location_listener_observed();

// Record bytes, for tests that build answers by hand: one TLNV record with
// the given count and raw value bytes.
std::vector<uint8_t> tlnv_record(uint32_t type, uint32_t value_type, uint8_t count,
                                 const std::vector<uint8_t> &values);
// One-value records: value big-endian in `size` bytes (1, 2, 4 or 8).
std::vector<uint8_t> tlnv_value(uint32_t type, uint32_t value_type, uint64_t value, size_t size);
std::vector<uint8_t> tlnv_double(uint32_t type, double value);  // value type 13
std::vector<uint8_t> tlnv_float(uint32_t type, float value);    // value type 14

// The record list the engine sends for a fix and a nonce (without header word).
std::vector<uint8_t> location_fix_records(const LocationFix &fix, uint64_t nonce,
                                          uint32_t transaction_id = 0);
// The 88-byte position record of a fix (get-available-location answer).
std::vector<uint8_t> location_position_record(const LocationFix &fix);

}  // namespace host
