#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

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
  if (echo_ != nullptr) std::fprintf(echo_, "%s\n", line.c_str());
  if (capture_) lines_.push_back(std::move(line));
}

}  // namespace host

extern "C" int vael_log_level_recorded(int level) {
  return host::logs().records(level) ? 1 : 0;
}

namespace host {

void log_v(int level, const char *fmt, va_list ap) {
  if (!logs().records(level)) return;
  char buf[1024];
  const int n = format_log_line(buf, sizeof buf, fmt, ap);
  if (n < 0) return;
  logs().add(buf);
}

}  // namespace host

extern "C" void vael_log(int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  host::log_v(level, fmt, ap);
  va_end(ap);
}
