/*
 * Makes received data fit for log lines: one helper turns a floating-point number into a printable
 * int, the other dumps bytes when debug logging is recorded.
 */
#include "location/tloc_log.h"

#include <stdint.h>

int TLOC_LogInt(double value) {
  if (value != value) return 0;  // NaN
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int>(value);
}

void TLOC_LogBytes(const uint8_t *data, uint32_t length) {
  constexpr uint32_t kPerLine = 8;
  if (data == nullptr || vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG) == 0) return;
  uint32_t i = 0;
  // i never passes length, so the subtraction cannot wrap; 19 bytes give two full lines and three
  // single ones.
  for (; length - i >= kPerLine; i += kPerLine) {
    const uint8_t *b = data + i;
    TLOC_LOG_D(" \t\t0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X", b[0], b[1], b[2],
               b[3], b[4], b[5], b[6], b[7]);
  }
  for (; i < length; i++) TLOC_LOG_D(" \t\t0x%02X", data[i]);
}
