#include "base/alloc.h"
#include "platform/log.h"

namespace {
// The dump's line widths: full rows, then one half row and one quarter row at
// most, then single bytes.
constexpr uint32_t kRowBytes = 16;
constexpr uint32_t kHalfRowBytes = 8;
constexpr uint32_t kQuarterRowBytes = 4;

// "xx xx ... xx" for up to a full row: two lower-case hex digits per byte,
// one space between bytes.
constexpr uint32_t kRowChars = kRowBytes * 3;
constexpr char kHexDigits[] = "0123456789abcdef";

const char *HexRow(char line[kRowChars], const uint8_t *p, uint32_t n) {
  char *out = line;
  for (uint32_t i = 0; i < n; i++) {
    if (i != 0) *out++ = ' ';
    *out++ = kHexDigits[p[i] >> 4];
    *out++ = kHexDigits[p[i] & 0x0F];
  }
  *out = '\0';
  return line;
}
}  // namespace

// A dump line: the usual "name[line]: " prefix and the row, formatted here
// rather than by the logger, at the debug level.
#define LOG_DUMP_LINE(text) vael_log(VAEL_LOG_LEVEL_DEBUG, "%s[%d]: %s", __func__, __LINE__, text)

void lumiot_log_buffer(const uint8_t *data, uint32_t length, const char *label) {
  // A dump nobody records is not built at all.
  if (vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG) == 0) return;
  LOG_DUMP_LINE("");
  vael_log(VAEL_LOG_LEVEL_DEBUG, "%s[%d]: %s - 0x%x (Data Length)", __func__, __LINE__, label,
           length);
  if (data == nullptr || length == 0) {
    LOG_DUMP_LINE("");
    return;
  }
  char line[kRowChars];
  const uint8_t *p = data;
  for (uint32_t rows = length / kRowBytes; rows > 0; rows--, p += kRowBytes) {
    LOG_DUMP_LINE(HexRow(line, p, kRowBytes));
  }
  const uint32_t rest = length % kRowBytes;
  if (rest >= kHalfRowBytes) {
    LOG_DUMP_LINE(HexRow(line, p, kHalfRowBytes));
    p += kHalfRowBytes;
  }
  if (rest % kHalfRowBytes >= kQuarterRowBytes) {
    LOG_DUMP_LINE(HexRow(line, p, kQuarterRowBytes));
    p += kQuarterRowBytes;
  }
  for (uint32_t i = 0; i < rest % kQuarterRowBytes; i++) LOG_DUMP_LINE(HexRow(line, p + i, 1));
  LOG_DUMP_LINE("");
}
