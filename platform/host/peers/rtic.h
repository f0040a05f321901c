// Emulated runtime-integrity service (service ID 70): op 0 answers the TA's
// request word with one CBOR report, op 65535 releases the object.
#pragma once
#include <stdint.h>

#include <optional>
#include <vector>

namespace host {

constexpr uint32_t kRticServiceId = 70;
constexpr uint32_t kRticOpReport = 0;
constexpr int kRticOpenAlways = -1;  // RticConfig::open_failures: every open fails

struct RticConfig {
  // The report op 0 writes. Empty with report_from_request set: a report built
  // from the request word (rtic_report_for_request). Empty otherwise: nothing
  // written, size 0.
  std::vector<uint8_t> report;
  bool report_from_request = true;
  // The next open_failures opens fail (kRticOpenAlways: all of them); counts down.
  int open_failures = 0;
  // Non-zero: op 0 refuses with this result (after writing nothing).
  int32_t report_result = 0;
  // Reported output size instead of the real one: 0 for "no report", or more
  // than the caller's capacity for a service that lies about its output.
  std::optional<uint64_t> reported_size;
};

// What the TA did with the service since install_rtic.
struct RticObserved {
  uint32_t open_attempts = 0;
  uint32_t opens = 0;  // successful
  uint32_t releases = 0;
  std::vector<uint64_t> requests;    // request words of op 0, in order
  std::vector<uint64_t> capacities;  // output capacities offered to op 0
  std::vector<uint32_t> bad_calls;   // ops called with the wrong counts or sizes
};

// Registers service 70 answering as cfg says, and clears the observations.
void install_rtic(RticConfig cfg = {});
RticConfig &rtic_config();
RticObserved &rtic_observed();

// The report the emulation builds from a request word:
// {"integrity": true, "type": "live", "request": <request word>}.
std::vector<uint8_t> rtic_report_for_request(uint64_t request);

}  // namespace host
