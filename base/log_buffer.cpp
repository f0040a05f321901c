#include "base/alloc.h"
#include "base/log_lines.h"
#include "platform/log.h"

namespace {
// The dump's line widths: full rows, then one half row and one quarter row at
// most, then single bytes.
constexpr uint32_t kRowBytes = 16;
constexpr uint32_t kHalfRowBytes = 8;
constexpr uint32_t kQuarterRowBytes = 4;

constexpr char kHexDigits[] = "0123456789abcdef";

// A dump line's "name[line]: " prefix, as the TA's messages begin.
void Prefix(LogLines *l, uint32_t line) {
  LogLines_PutText(l, "lumiot_log_buffer[");
  LogLines_PutDecimal(l, line);
  LogLines_Put(l, "]: ", 3);
}

// "xx xx ... xx" for up to a full row: two lower-case hex digits per byte,
// one space between bytes.
void HexRow(LogLines *l, uint32_t line, const uint8_t *p, uint32_t n) {
  Prefix(l, line);
  char row[kRowBytes * 3];
  char *out = row;
  for (uint32_t i = 0; i < n; i++) {
    if (i != 0) *out++ = ' ';
    *out++ = kHexDigits[p[i] >> 4];
    *out++ = kHexDigits[p[i] & 0x0F];
  }
  LogLines_Put(l, row, static_cast<size_t>(out - row));
  LogLines_End(l);
}

void Blank(LogLines *l, uint32_t line) {
  Prefix(l, line);
  LogLines_End(l);
}
}  // namespace

// The whole dump is put together in one buffer and logged in one call (a
// long one in a few), at the debug level.
void lumiot_log_buffer(const uint8_t *data, uint32_t length, const char *label) {
  // A dump nobody records is not built at all.
  if (vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG) == 0) return;
  LogLines l;
  LogLines_Init(&l, VAEL_LOG_LEVEL_DEBUG);
  Blank(&l, __LINE__);
  Prefix(&l, __LINE__);
  LogLines_PutText(&l, label);
  LogLines_Put(&l, " - 0x", 5);
  char hex[8];
  size_t n = 0;
  uint32_t v = length;
  do {
    hex[sizeof hex - 1 - n++] = kHexDigits[v & 0x0F];
    v >>= 4;
  } while (v != 0);
  LogLines_Put(&l, hex + sizeof hex - n, n);
  LogLines_PutText(&l, " (Data Length)");
  LogLines_End(&l);
  if (data != nullptr && length != 0) {
    const uint8_t *p = data;
    for (uint32_t rows = length / kRowBytes; rows > 0; rows--, p += kRowBytes)
      HexRow(&l, __LINE__, p, kRowBytes);
    const uint32_t rest = length % kRowBytes;
    if (rest >= kHalfRowBytes) {
      HexRow(&l, __LINE__, p, kHalfRowBytes);
      p += kHalfRowBytes;
    }
    if (rest % kHalfRowBytes >= kQuarterRowBytes) {
      HexRow(&l, __LINE__, p, kQuarterRowBytes);
      p += kQuarterRowBytes;
    }
    for (uint32_t i = 0; i < rest % kQuarterRowBytes; i++) HexRow(&l, __LINE__, p + i, 1);
  }
  Blank(&l, __LINE__);
  LogLines_Flush(&l);
}
