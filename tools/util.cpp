/*
 * Converts command-line text to bytes and integers, formats sizes and times, and closes standard
 * output while checking for lost writes. ParseHex and ParseI64 set *out only once the whole text
 * has passed.
 */
#include "tools/util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>

#include "platform/host/device/device.h"

namespace lt {

namespace {
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParseHex(const std::string &text, Bytes *out) {
  Bytes b;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ':') {
      i++;
      continue;
    }
    // A digit without a partner fails, as in "abc"; so does "a b", since a separator inside a pair
    // is no digit. Empty text succeeds with no bytes.
    if (i + 1 >= text.size()) return false;
    int hi = Digit(text[i]), lo = Digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    b.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
  }
  *out = std::move(b);
  return true;
}

std::string LimitText(size_t limit) {
  // The largest unit that divides evenly wins: 65536 gives "64 KiB", 1536 stays "1536 bytes".
  if (limit % (1u << 20) == 0) return std::to_string(limit >> 20) + " MiB";
  if (limit % (1u << 10) == 0) return std::to_string(limit >> 10) + " KiB";
  return std::to_string(limit) + " bytes";
}

bool CloseStandardOutput(std::string *why) {
  std::cout.flush();
  const bool streamOk = !std::cout.fail();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // Saved before fclose, which may overwrite errno, so the first failure's reason is reported.
  int err = errno;
  const bool closed = std::fclose(stdout) == 0;
  if (err == 0 && !closed) err = errno;
  if (streamOk && flushed && closed) return true;
  *why = err != 0 ? std::strerror(err) : "the write failed";
  return false;
}

bool ParseU64(const std::string &s, uint64_t *out) {
  return host::parse_unsigned_text(s, out);
}

bool ParseI64(const std::string &s, int64_t *out) {
  const bool neg = !s.empty() && s[0] == '-';
  uint64_t mag = 0;
  if (!ParseU64(neg ? s.substr(1) : s, &mag)) return false;
  // The negative side reaches one further, so -9223372036854775808 parses; 0 - mag is unsigned, so
  // that value does not overflow when negated.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (mag > limit) return false;
  *out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

std::string IsoTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // gmtime_r returns null when the year does not fit its int field.
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace lt
