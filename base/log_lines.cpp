#include "base/log_lines.h"

#include <string.h>

#include "platform/log.h"

void LogLines_Init(LogLines *l, int level) {
  l->len = 0;
  l->level = level;
  l->start = 0;
}

void LogLines_Put(LogLines *l, const char *s, size_t n) {
  // One byte stays free for the terminator Flush writes.
  const size_t room = LOG_LINES_CAP - 1 - l->len;
  if (n > room) n = room;
  memcpy(l->text + l->len, s, n);
  l->len += n;
}

char *LogLines_Room(LogLines *l, size_t n) {
  return n <= LOG_LINES_CAP - 1 - l->len ? l->text + l->len : nullptr;
}

void LogLines_Commit(LogLines *l, size_t n) {
  l->len += n;
}

void LogLines_PutText(LogLines *l, const char *s) {
  LogLines_Put(l, s, strlen(s));
}

size_t LogLines_Decimal(char out[10], uint32_t v) {
  char digits[10];
  size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  memcpy(out, digits + sizeof digits - n, n);
  return n;
}

void LogLines_End(LogLines *l) {
  if (LOG_LINES_CAP - 1 - l->len < LOG_LINE_MAX + 1) {
    LogLines_Flush(l);
    return;
  }
  l->text[l->len++] = '\n';
  l->start = l->len;
}

void LogLines_Flush(LogLines *l) {
  size_t n = l->len;
  if (n != 0 && n == l->start) n--;  // the last line's separator
  if (n != 0 || l->start != 0) {
    l->text[n] = '\0';
    vael_log(l->level, "%s", l->text);
  }
  l->len = 0;
  l->start = 0;
}
