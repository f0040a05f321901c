// Wiping of key material: a memset the compiler may not drop as a dead store.
#pragma once
#include <stddef.h>
#include <string.h>

inline void SecureZero(void *p, size_t n) {
  if (p == nullptr || n == 0) return;
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
