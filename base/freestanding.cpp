// The few routines a freestanding C++ build still needs, linked only into
// the TA image (which has no C library): the memory and string helpers the
// compiler emits calls to (and memchr, which the PEM reader uses), and the stack-protector guard
// and its failure path. Built without builtins and without the stack protector, so that no helper
// turns into a call to itself and seeding the guard cannot trip it.
#include "base/freestanding.h"

#include <stddef.h>
#include <stdint.h>

#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/random.h"

extern "C" {

void *memcpy(void *dst, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dst);
  const auto *s = static_cast<const unsigned char *>(src);
  while (n-- > 0) *d++ = *s++;
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dst);
  const auto *s = static_cast<const unsigned char *>(src);
  if (d == s || n == 0) return dst;
  if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n) {
    while (n-- > 0) *d++ = *s++;  // no overlap ahead of the source: forwards
  } else {
    while (n-- > 0) d[n] = s[n];  // destination overlaps the source's tail: backwards
  }
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  auto *d = static_cast<unsigned char *>(dst);
  while (n-- > 0) *d++ = static_cast<unsigned char>(c);
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  const auto *p = static_cast<const unsigned char *>(a);
  const auto *q = static_cast<const unsigned char *>(b);
  for (; n > 0; n--, p++, q++) {
    if (*p != *q) return *p < *q ? -1 : 1;
  }
  return 0;
}

void *memchr(const void *s, int c, size_t n) {
  const auto *p = static_cast<const unsigned char *>(s);
  const auto want = static_cast<unsigned char>(c);
  for (; n > 0; n--, p++) {
    if (*p == want) return const_cast<unsigned char *>(p);
  }
  return nullptr;
}

size_t strlen(const char *s) {
  const char *p = s;
  while (*p != '\0') p++;
  return static_cast<size_t>(p - s);
}

// The guard every protected frame copies and checks. Its low byte stays 0 so
// that a runaway string copy stops at it; the build value only guards until
// tz_app_init has seeded it.
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x5d3a7c91e4b20600ull);

[[noreturn]] void __stack_chk_fail(void) {
  vael_err_fatal("stack guard damaged");
}

void lumiot_seed_stack_guard(void) {
  uintptr_t fresh = 0;
  auto *bytes = reinterpret_cast<uint8_t *>(&fresh);
  if (vael_prng_getdata(bytes, sizeof fresh) != sizeof fresh) {
    LT_LOG("no random bytes for the stack guard; keeping its build value");
    return;
  }
  constexpr uintptr_t kTerminatorMask = ~static_cast<uintptr_t>(0xFF);
  __stack_chk_guard = fresh & kTerminatorMask;
}

}  // extern "C"
