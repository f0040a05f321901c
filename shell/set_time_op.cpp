#include <string.h>

#include "claims/credentials.h"
#include "context/result.h"
#include "context/trusted_time.h"
#include "platform/log.h"
#include "platform/time.h"

namespace {
constexpr uint64_t kRealCredentials = 0;  // never the simulated samples
}  // namespace

// Operation 5: the caller's time (rich-OS client) or the UTC clock (TA, kernel).
// The client's 8-byte value carries nothing this operation reads.
uint32_t GetClientInfo_AND_SetTime(VaelObject credentials, uint64_t) {
  if (InvokerIsTA(credentials) != 0 && InvokerIsTZ(credentials) != 0) {
    InvokerCreds creds;
    memset(&creds, 0, sizeof creds);
    const uint32_t r = GetInvokerCreds(kRealCredentials, credentials, &creds);
    if (r != LUMIO_OK) {
      InvokerCredsDeinit(&creds);
      return r;
    }
    // Only a real credential map that carries a time sets it, as at Start: a
    // fixed record or a map without its time must not clear the time every
    // other client's tokens rely on.
    const uint64_t seconds = creds.timeMs / VAEL_MS_PER_SECOND;
    if (creds.isLegacy == 0 && seconds != 0) SetTime(seconds);
    InvokerCredsDeinit(&creds);
    return LUMIO_OK;
  }

  VaelUtcTime utc;
  memset(&utc, 0, sizeof utc);
  const int r = time_getutcsec(&utc);
  if (r == 0) {
    LT_LOG("Time is %u secs and %u nsecs", utc.seconds, utc.nanoseconds);
    SetTime(utc.seconds);
  } else {
    LT_LOG("Failed to get system time!, %d", r);
  }
  return LUMIO_OK;
}
