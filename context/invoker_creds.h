// The rich-OS caller's credentials, read from its credentials object.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

// Owns every buffer it points to. A zero-filled record is a valid empty one.
struct InvokerCreds {
  uint8_t isLegacy;  // 1: read from the fixed credential record
  uint32_t uid;
  uint32_t flags;
  uint64_t timeMs;  // rich-OS time in ms since 1970; 0 from a fixed record
  UsefulBuf name;
  UsefulBuf cert;  // first signing certificate, DER
  uint32_t permCount;
  UsefulBuf *perms;
};
