// Issuing a token on the installed emulated device, as a client of the TA.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "client/lumio_client.h"
#include "platform/host/peers/credentials.h"
#include "tools/util.h"

namespace lt {

enum class CallerKind { kApp, kTa };

struct IssueRequest {
  Bytes recipient;  // certificate bundle
  uint64_t options = 0;
  uint32_t key_id = 9;
  CallerKind caller = CallerKind::kApp;
  host::RichOsClient app;  // kApp; its time is set to now
  bool legacy_creds = false;
  std::string ta_name = "sample_ta";  // kTa
  std::vector<lumio::ClientItem> items;
  std::optional<uint64_t> time_ms;  // the rich-OS caller's clock; default: now
};

// One item of group `group`, as `option` (--item, --ta-item) names it:
// "KIND:LABEL=VALUE" with KIND int (decimal or 0x hex, signed), text, bytes
// (hex) or cbor (hex of exactly one CBOR item); "raw:COUNT=HEX" (type 3 with
// that count, unchecked); "map[:LABEL]", "array[:LABEL]" (types 5 and 7),
// "end-map", "end-array" (6 and 8). An empty LABEL sends no label; VALUE
// "@FILE" takes the bytes (or the text) of FILE. UsageError when malformed.
lumio::ClientItem ParseItem(const std::string &request, uint32_t group, const std::string &option);
// The byte-string item "Nonce" of group 1.
lumio::ClientItem NonceItem(const Bytes &nonce);

lumio::TokenOutcome IssueToken(const IssueRequest &request);

}  // namespace lt
