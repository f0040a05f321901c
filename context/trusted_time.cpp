#include "context/trusted_time.h"

#include "platform/time.h"

namespace {
// Plain TA-wide words: the platform delivers invocations one at a time.
uint64_t g_timeBase;    // seconds since 1970; 0: no time set
uint64_t g_uptimeBase;  // uptime in seconds when g_timeBase was set

uint64_t uptime_seconds() {
  return vael_get_uptime() / VAEL_MS_PER_SECOND;
}
}  // namespace

void SetTime(uint64_t seconds) {
  g_timeBase = seconds;
  g_uptimeBase = uptime_seconds();
}

void GetTime(uint64_t *out) {
  if (g_timeBase == 0) {
    *out = 0;
    g_uptimeBase = 0;
    return;
  }
  *out = g_timeBase + uptime_seconds() - g_uptimeBase;
}
