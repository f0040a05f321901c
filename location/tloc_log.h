// Log lines of the location code: "[D]/[TLOC]" for progress (at the debug
// level), "[E]/[TLOC]" for failures (at the TA's log level). Message texts
// start with their own separator (usually one space), so the prefix is glued
// on unchanged.
#pragma once
#include <stdint.h>

#include "platform/log.h"

constexpr const char *TLOC_LOG_TAG = "TLOC";

// Progress lines are debug lines: neither built nor logged unless the
// platform records that level.
#define TLOC_LOG_D(fmt, ...)                                                         \
  do {                                                                               \
    if (vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG) != 0)                          \
      vael_log(VAEL_LOG_LEVEL_DEBUG, "[D]/[%-4s]" fmt, TLOC_LOG_TAG, ##__VA_ARGS__); \
  } while (0)
#define TLOC_LOG_E(fmt, ...) vael_log(VAEL_LOG_LEVEL, "[E]/[%-4s]" fmt, TLOC_LOG_TAG, ##__VA_ARGS__)

// A logged number derived from a received float: truncated toward zero, with
// NaN as 0 and out-of-range values pinned to the int range (a plain cast of
// such a value is undefined).
int TLOC_LogInt(double value);

// Logs bytes as the location dumps show them: eight to a line, then the rest
// one to a line.
void TLOC_LogBytes(const uint8_t *data, uint32_t length);
