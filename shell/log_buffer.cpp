/*
 * Writes a byte buffer to the log as hex: rows of 16 bytes, then a tail cut into rows of 8 and 4
 * and single bytes.
 */
#include "shell/alloc.h"
#include "shell/platform/log.h"

void lumiot_log_buffer(const uint8_t *data, uint32_t length, const char *label) {
  LT_LOG("");
  LT_LOG("%s - 0x%x (Data Length)", label, length);
  if (data == nullptr || length == 0) {
    LT_LOG("");
    return;
  }
  const uint8_t *p = data;
  for (uint32_t rows = length / 16; rows > 0; rows--, p += 16) {
    LT_LOG("%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x", p[0],
           p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
           p[15]);
  }
  // A length of 31 leaves 15 after one full row: a row of 8, a row of 4, then three single bytes.
  uint32_t rest = length % 16;
  if (rest >= 8) {
    LT_LOG("%02x %02x %02x %02x %02x %02x %02x %02x", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    p += 8;
  }
  if (rest % 8 >= 4) {
    LT_LOG("%02x %02x %02x %02x", p[0], p[1], p[2], p[3]);
    p += 4;
  }
  for (uint32_t i = 0; i < rest % 4; i++) LT_LOG("%02x", p[i]);
  LT_LOG("");
}
