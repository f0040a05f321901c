#include "location/tloc_log.h"

#include <stdint.h>
#include <string.h>

#include "base/log_lines.h"

int TLOC_LogInt(double value) {
  if (value != value) return 0;  // NaN
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int>(value);
}

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

// "[D]/[TLOC] \t\t" and then each byte as 0xHH, comma-separated.
void BytesLine(LogLines *l, const uint8_t *b, uint32_t n) {
  LogLines_PutText(l, "[D]/[");
  LogLines_PutText(l, TLOC_LOG_TAG);
  for (size_t w = strlen(TLOC_LOG_TAG); w < 4; w++) LogLines_Put(l, " ", 1);
  LogLines_Put(l, "] \t\t", 4);
  for (uint32_t i = 0; i < n; i++) {
    const char hex[5] = {',', '0', 'x', kHexDigits[b[i] >> 4], kHexDigits[b[i] & 0x0F]};
    if (i == 0)
      LogLines_Put(l, hex + 1, 4);
    else
      LogLines_Put(l, hex, 5);
  }
  LogLines_End(l);
}
}  // namespace

// The lines TLOC_LOG_D would make, put together in one buffer and logged in
// one call (a long dump in a few).
void TLOC_LogBytes(const uint8_t *data, uint32_t length) {
  constexpr uint32_t kPerLine = 8;
  if (data == nullptr || vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG) == 0) return;
  LogLines l;
  LogLines_Init(&l, VAEL_LOG_LEVEL_DEBUG);
  uint32_t i = 0;
  for (; length - i >= kPerLine; i += kPerLine) BytesLine(&l, data + i, kPerLine);
  for (; i < length; i++) BytesLine(&l, data + i, 1);
  LogLines_Flush(&l);
}
