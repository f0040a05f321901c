#pragma once
#include <stdint.h>

constexpr int VAEL_LOG_LEVEL = 8;  // every TA message goes out at this level
// Hex dumps and progress lines: kept only while the platform records this
// level (a device filters it out in normal use).
constexpr int VAEL_LOG_LEVEL_DEBUG = 9;

extern "C" {
void vael_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Non-zero when lines logged at `level` are recorded; a line whose level is
// not recorded need not be built at all.
int vael_log_level_recorded(int level);
}

// "%s[%d]: " with the function name and source line, as token, claim, COSE,
// CMS and certificate messages begin.
#define LT_LOG(fmt, ...) vael_log(VAEL_LOG_LEVEL, "%s[%d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)
// The same with a function name given explicitly (a message logged on behalf of another function).
#define LT_LOG_AS(func, fmt, ...) \
  vael_log(VAEL_LOG_LEVEL, "%s[%d]: " fmt, func, __LINE__, ##__VA_ARGS__)
