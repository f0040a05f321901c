#pragma once
#include <stdint.h>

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
