// Hostile answers from the location listener and engine. The first byte picks
// where the rest goes in:
//   0  straight into the response parser (8 bytes of nonce, then opened content)
//   1  records after a proper transaction id and nonce, sealed properly
//   2  the listener's whole answer, raw, to each of the three commands
//   3  the engine's whole record list, sealed properly, through AddTLocInfo
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "context/data_items.h"
#include "context/svc_ctx.h"
#include "location/location_claim.h"
#include "location/tloc_commands.h"
#include "location/trusted_response.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/location.h"
#include "platform/host/services/secure_channel.h"

namespace {

bool Setup() {
  host::install_secure_channel({host::secure_channel_random_key()});
  host::install_location_listener();
  host::logs().set_capture(false);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 4;
  const std::vector<uint8_t> rest(data + 1, data + size);
  // A fixed nonce sequence, so that the fuzzer can learn it.
  host::rng().set_deterministic(1);
  host::LocationListenerConfig cfg;
  TLocPosition pos;
  uint32_t quality = 0;
  switch (mode) {
    case 0: {
      uint64_t nonce = 0;
      size_t i = 0;
      for (; i < 8 && i < rest.size(); i++) nonce = (nonce << 8) | rest[i];
      if (TLOC_ParseTrustedResponse(rest.data() + i, rest.size() - i, nonce, &pos) == 0)
        TLOC_PositionReport(&pos);
      break;
    }
    case 1:
      cfg.extra_records = rest;
      host::install_location_listener(cfg);
      TLOC_GetTrustedLocation(&pos, &quality);
      break;
    case 2:
      cfg.raw_response = rest;
      host::install_location_listener(cfg);
      TLOC_GetTrustedLocation(&pos, &quality);
      TLOC_GetAvailableLocation(&pos, &quality);
      TLOC_WarmUp();
      break;
    default: {
      cfg.records = rest;
      host::install_location_listener(cfg);
      DIList list{nullptr, nullptr};
      AddTLocInfo(&list, 0, SVC_FLAG_CALLER_IS_TA, nullptr);
      DIList_Free(&list);
      break;
    }
  }
  return 0;
}
