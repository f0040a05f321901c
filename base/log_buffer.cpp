#include "base/alloc.h"
#include "platform/log.h"

namespace {
// The dump's line widths: full rows, then one half row and one quarter row at
// most, then single bytes.
constexpr uint32_t kRowBytes = 16;
constexpr uint32_t kHalfRowBytes = 8;
constexpr uint32_t kQuarterRowBytes = 4;
}  // namespace

void lumiot_log_buffer(const uint8_t *data, uint32_t length, const char *label) {
  LT_LOG("");
  LT_LOG("%s - 0x%x (Data Length)", label, length);
  if (data == nullptr || length == 0) {
    LT_LOG("");
    return;
  }
  const uint8_t *p = data;
  for (uint32_t rows = length / kRowBytes; rows > 0; rows--, p += kRowBytes) {
    LT_LOG("%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x", p[0],
           p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
           p[15]);
  }
  const uint32_t rest = length % kRowBytes;
  if (rest >= kHalfRowBytes) {
    LT_LOG("%02x %02x %02x %02x %02x %02x %02x %02x", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    p += kHalfRowBytes;
  }
  if (rest % kHalfRowBytes >= kQuarterRowBytes) {
    LT_LOG("%02x %02x %02x %02x", p[0], p[1], p[2], p[3]);
    p += kQuarterRowBytes;
  }
  for (uint32_t i = 0; i < rest % kQuarterRowBytes; i++) LT_LOG("%02x", p[i]);
  LT_LOG("");
}
