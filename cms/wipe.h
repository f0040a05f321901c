// Overwrites key material before its memory goes back to the allocator, in a
// way the compiler cannot drop as a dead store.
#pragma once
#include "cbor/useful_buf.h"

inline void CMSWipe(UsefulBuf b) {
  volatile uint8_t *p = b.ptr;
  for (size_t i = 0; p != nullptr && i < b.len; i++) p[i] = 0;
}
