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

// "[D]/[TLOC] \t\t" and then each byte as 0xHH, comma-separated, written in
// place.
void BytesLine(LogLines *l, const char *prefix, size_t prefixLen, const uint8_t *b, uint32_t n) {
  char *out = LogLines_Room(l, prefixLen + 5 * n);
  if (out == nullptr) return;  // never: a line always has room after End
  char *const start = out;
  memcpy(out, prefix, prefixLen);
  out += prefixLen;
  for (uint32_t i = 0; i < n; i++) {
    if (i != 0) *out++ = ',';
    out[0] = '0';
    out[1] = 'x';
    out[2] = kHexDigits[b[i] >> 4];
    out[3] = kHexDigits[b[i] & 0x0F];
    out += 4;
  }
  LogLines_Commit(l, static_cast<size_t>(out - start));
  LogLines_End(l);
}
}  // namespace

// The lines TLOC_LOG_D would make, put together in one buffer and logged in
// one call (a long dump in a few).
void TLOC_LogBytes(const uint8_t *data, uint32_t length) {
  constexpr uint32_t kPerLine = 8;
  if (data == nullptr || vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG) == 0) return;
  // The prefix TLOC_LOG_D gives ("[D]/[%-4s]"), then the dump's indent.
  char prefix[32] = "[D]/[";
  size_t prefixLen = 5;
  for (const char *t = TLOC_LOG_TAG; *t != '\0' && prefixLen < 16; t++) prefix[prefixLen++] = *t;
  while (prefixLen < 9) prefix[prefixLen++] = ' ';
  memcpy(prefix + prefixLen, "] \t\t", 4);
  prefixLen += 4;
  LogLines l;
  LogLines_Init(&l, VAEL_LOG_LEVEL_DEBUG);
  uint32_t i = 0;
  for (; length - i >= kPerLine; i += kPerLine)
    BytesLine(&l, prefix, prefixLen, data + i, kPerLine);
  for (; i < length; i++) BytesLine(&l, prefix, prefixLen, data + i, 1);
  LogLines_Flush(&l);
}
