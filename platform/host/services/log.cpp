#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/host/control/control.h"
#include "platform/host/services/log_format.h"

namespace host {

LogSink &logs() {
  static LogSink s;
  return s;
}

bool LogSink::records(int level) const {
  return level != VAEL_LOG_LEVEL_DEBUG || debug_;
}

bool LogSink::contains(std::string_view needle) const {
  return count(needle) > 0;
}

size_t LogSink::count(std::string_view needle) const {
  size_t n = 0;
  for (const auto &l : lines_)
    if (l.find(needle) != std::string::npos) n++;
  return n;
}

void LogSink::add(std::string line) {
  add(line.data(), line.size(), false);
}

void LogSink::add(const char *text, size_t len, bool lines) {
  if (echo_ != nullptr) {
    std::fwrite(text, 1, len, echo_);
    std::fputc('\n', echo_);
  }
  if (!capture_) return;
  if (!lines) {
    lines_.emplace_back(text, len);
    return;
  }
  for (const char *end = text + len;;) {
    const char *nl =
        static_cast<const char *>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
    if (nl == nullptr) {
      lines_.emplace_back(text, static_cast<size_t>(end - text));
      return;
    }
    lines_.emplace_back(text, static_cast<size_t>(nl - text));
    text = nl + 1;
  }
}

}  // namespace host

extern "C" int vael_log_level_recorded(int level) {
  return host::logs().records(level) ? 1 : 0;
}

namespace host {

void log_v(int level, const char *fmt, va_list ap) {
  if (!logs().records(level)) return;
  // A text the TA put together, taken as it is: lines the TA's dumps wrote
  // into one buffer and log in one call, kept as their lines.
  if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
    va_list args;
    va_copy(args, ap);
    const char *text = va_arg(args, const char *);
    va_end(args);
    if (text == nullptr) text = "(null)";
    logs().add(text, std::strlen(text), true);
    return;
  }
  char buf[1024];
  const int n = format_log_line(buf, sizeof buf, fmt, ap);
  if (n < 0) return;
  logs().add(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1,
             false);
}

}  // namespace host

extern "C" void vael_log(int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  host::log_v(level, fmt, ap);
  va_end(ap);
}
