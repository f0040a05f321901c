// The log's line formatter: the conversions the TA's log lines use (%s, %d,
// %i, %u, %x, %X, %c, %%, with the length modifiers l, ll and z), formatted
// here with the same text vsnprintf gives; anything else (flags, widths,
// precisions, other conversions) is left to vsnprintf. A line costs a few
// copies instead of a pass through stdio.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace host {

// Formats fmt into buf[size] as vsnprintf(buf, size, fmt, ap) does (the same
// text, cut at size - 1 characters, NUL-terminated); returns the length of
// the whole line. ap is consumed.
int format_log_line(char *buf, size_t size, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

}  // namespace host
