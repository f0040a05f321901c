// The host log's own formatter gives exactly vsnprintf's text: every
// conversion it formats, at the limits of each length, cut short by a small
// area, and the forms it leaves to vsnprintf.
#include "platform/host/services/log_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct Both {
  int ours_len, theirs_len;
  std::string ours, theirs;
};

Both Format(size_t size, const char *fmt, ...) {
  std::string a(size + 8, '#'), b(size + 8, '#');
  va_list ap, aq;
  va_start(ap, fmt);
  va_copy(aq, ap);
  Both r;
  r.ours_len = host::format_log_line(a.data(), size, fmt, ap);
  r.theirs_len = std::vsnprintf(b.data(), size, fmt, aq);
  va_end(aq);
  va_end(ap);
  r.ours = a, r.theirs = b;  // the whole area, the bytes past the line too
  return r;
}

#define EXPECT_SAME(size, ...)                                 \
  do {                                                         \
    const Both both = Format(size, __VA_ARGS__);               \
    EXPECT_EQ(both.theirs_len, both.ours_len) << #__VA_ARGS__; \
    EXPECT_EQ(both.theirs, both.ours) << #__VA_ARGS__;         \
  } while (0)

TEST(LogFormat, SameTextAsVsnprintf) {
  const char *null_text = nullptr;
  for (size_t size : {size_t{1024}, size_t{1}, size_t{2}, size_t{7}, size_t{16}}) {
    SCOPED_TRACE(size);
    EXPECT_SAME(size, "plain text, no conversion");
    EXPECT_SAME(size, "");
    EXPECT_SAME(size, "%s[%d]: %s", "GetSalt", 212, "vael_sfs_open - Fail");
    EXPECT_SAME(size, "%d %d %d %i", 0, -1, INT_MIN, INT_MAX);
    EXPECT_SAME(size, "%u %u %x %X", 0u, UINT_MAX, 0xdeadbeefu, 0xabcdefu);
    EXPECT_SAME(size, "%ld %lu %lx", LONG_MIN, ULONG_MAX, 0x1234567890abcdeful);
    EXPECT_SAME(size, "%lld %llu %llX", LLONG_MIN, ULLONG_MAX, 0xfedcba9876543210ull);
    EXPECT_SAME(size, "%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-5), size_t{255});
    EXPECT_SAME(size, "%c%c%c", 'a', '[', 0x7f);
    EXPECT_SAME(size, "100%% of %s", "it");
    EXPECT_SAME(size, "%s and %s", null_text, "");
    EXPECT_SAME(size, "%s", std::string(2000, 'z').c_str());  // beyond any area here
    // Widths with '-' and '0', as the location lines use them.
    EXPECT_SAME(size, "[D]/[%-4s] %02X,%02X %4d|%-6d|%06d|%-06d", "TLOC", 0x7, 0xab, -12, 34, -56,
                78);
    EXPECT_SAME(size, "%-4s|%4s|%3c|%-3c|%08llx|%2u", "toolong", "ab", 'x', 'y', 0xabcull, 123u);
    EXPECT_SAME(size, "%0d %-d %1d %99d", 5, 6, 7, 8);
    // Left to vsnprintf: flags, widths, precisions, other conversions.
    EXPECT_SAME(size, "%02X:%02X %-4s| %5d %.3s %p", 0xa, 0xbc, "ab", 42, "abcdef",
                static_cast<void *>(nullptr));
    EXPECT_SAME(size, "%s %hd %f", "mixed", static_cast<short>(-3), 1.5);
    EXPECT_SAME(size, "trailing %");
  }
}

}  // namespace
