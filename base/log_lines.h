// Debug lines put together in one buffer and handed to the platform log in
// one call: a dump of many lines costs one vael_log, not one per line. The
// lines are separated by '\n'; the platform keeps them as lines.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Room for about 28 hex-dump rows; a longer dump goes out in several calls.
constexpr size_t LOG_LINES_CAP = 2048;

struct LogLines {
  char text[LOG_LINES_CAP];
  size_t len;    // bytes in text, without a terminator
  int level;     // the level the lines go out at
  size_t start;  // where the current line began
};

void LogLines_Init(LogLines *l, int level);
// Appends to the current line (a line longer than the buffer is cut).
void LogLines_Put(LogLines *l, const char *s, size_t n);
void LogLines_PutText(LogLines *l, const char *s);
// v in decimal at out (room for 10 digits); the digits written.
size_t LogLines_Decimal(char out[10], uint32_t v);
// Room for n more bytes of the current line, written in place and then
// committed; null when the buffer cannot take them.
char *LogLines_Room(LogLines *l, size_t n);
void LogLines_Commit(LogLines *l, size_t n);
// Ends the current line; the buffer goes out first if the next line might
// not fit (a line is at most LOG_LINE_MAX bytes).
void LogLines_End(LogLines *l);
// Hands what is buffered to the log in one call.
void LogLines_Flush(LogLines *l);

constexpr size_t LOG_LINE_MAX = 160;
