#include <string.h>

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
struct Prefix {
  char text[32];
  size_t len;
};

Prefix MakePrefix(uint32_t line) {
  static const char kName[] = "lumiot_log_buffer[";
  Prefix p;
  memcpy(p.text, kName, sizeof kName - 1);
  p.len = sizeof kName - 1;
  p.len += LogLines_Decimal(p.text + p.len, line);
  memcpy(p.text + p.len, "]: ", 3);
  p.len += 3;
  return p;
}

// The prefix and "xx xx ... xx" for up to a full row: two lower-case hex
// digits per byte, one space between bytes, written in place.
void HexRow(LogLines *l, const Prefix &prefix, const uint8_t *p, uint32_t n) {
  char *out = LogLines_Room(l, prefix.len + kRowBytes * 3);
  if (out == nullptr) return;  // never: a line always has room after End
  char *const start = out;
  memcpy(out, prefix.text, prefix.len);
  out += prefix.len;
  for (uint32_t i = 0; i < n; i++) {
    out[0] = kHexDigits[p[i] >> 4];
    out[1] = kHexDigits[p[i] & 0x0F];
    out[2] = ' ';
    out += 3;
  }
  LogLines_Commit(l, static_cast<size_t>(out - start) - (n != 0 ? 1 : 0));  // no space at the end
  LogLines_End(l);
}

void Blank(LogLines *l, uint32_t line) {
  const Prefix p = MakePrefix(line);
  LogLines_Put(l, p.text, p.len);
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
  const Prefix head = MakePrefix(__LINE__);
  LogLines_Put(&l, head.text, head.len);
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
    const Prefix row = MakePrefix(__LINE__);
    for (uint32_t rows = length / kRowBytes; rows > 0; rows--, p += kRowBytes)
      HexRow(&l, row, p, kRowBytes);
    const uint32_t rest = length % kRowBytes;
    if (rest >= kHalfRowBytes) {
      HexRow(&l, row, p, kHalfRowBytes);
      p += kHalfRowBytes;
    }
    if (rest % kHalfRowBytes >= kQuarterRowBytes) {
      HexRow(&l, row, p, kQuarterRowBytes);
      p += kQuarterRowBytes;
    }
    for (uint32_t i = 0; i < rest % kQuarterRowBytes; i++) HexRow(&l, row, p + i, 1);
  }
  Blank(&l, __LINE__);
  LogLines_Flush(&l);
}
