// Byte ranges and the bounded cursors built on them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A byte range: a writable area (len = capacity) or a view of bytes another
// record owns. Never owns its bytes. {nullptr, 0} is the null buffer.
struct UsefulBuf {
  uint8_t *ptr;
  size_t len;
};
