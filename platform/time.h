#pragma once
#include <stdint.h>

// The uptime and the credential times count milliseconds; the trusted time counts seconds.
constexpr uint64_t VAEL_MS_PER_SECOND = 1000;

extern "C" {
struct VaelUtcTime {
  uint32_t seconds;
  uint32_t nanoseconds;
};

// Milliseconds since the platform started.
uint64_t vael_get_uptime(void);
// The platform UTC clock; 0 on success.
int time_getutcsec(VaelUtcTime *out);
}
