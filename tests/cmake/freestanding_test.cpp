// The image's own memory and string helpers and its stack guard
// (base/freestanding.cpp), built here under other names so that they can
// sit beside the C library they stand in for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/host/control/control.h"

extern "C" {
void *ft_memcpy(void *, const void *, size_t);
void *ft_memmove(void *, const void *, size_t);
void *ft_memset(void *, int, size_t);
int ft_memcmp(const void *, const void *, size_t);
void *ft_memchr(const void *, int, size_t);
size_t ft_strlen(const char *);
extern uintptr_t ft_stack_chk_guard;
[[noreturn]] void ft_stack_chk_fail(void);
void lumiot_seed_stack_guard(void);
}

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

TEST(Freestanding, MemmoveEveryOverlap) {
  // Every source/destination offset pair within a small window, both
  // directions and the exact-overlap case, against a copy made through a
  // separate buffer.
  for (size_t len : {0u, 1u, 7u, 16u, 33u}) {
    for (size_t src = 0; src < 12; src++) {
      for (size_t dst = 0; dst < 12; dst++) {
        std::vector<uint8_t> buf = pattern(64), want = buf;
        std::vector<uint8_t> tmp(want.begin() + static_cast<long>(src),
                                 want.begin() + static_cast<long>(src + len));
        std::copy(tmp.begin(), tmp.end(), want.begin() + static_cast<long>(dst));
        EXPECT_EQ(ft_memmove(buf.data() + dst, buf.data() + src, len), buf.data() + dst);
        ASSERT_EQ(buf, want) << "len " << len << " src " << src << " dst " << dst;
      }
    }
  }
}

TEST(Freestanding, CopySetCompareLength) {
  std::vector<uint8_t> a = pattern(40), b(40, 0);
  EXPECT_EQ(ft_memcpy(b.data(), a.data(), 40), b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(ft_memcmp(a.data(), b.data(), 40), 0);
  EXPECT_EQ(ft_memcmp(a.data(), b.data(), 0), 0);
  b[39] = 0xFF;  // bytes compare unsigned: 0xFF is above anything in a
  EXPECT_LT(ft_memcmp(a.data(), b.data(), 40), 0);
  EXPECT_GT(ft_memcmp(b.data(), a.data(), 40), 0);
  EXPECT_EQ(ft_memcmp(a.data(), b.data(), 39), 0);

  EXPECT_EQ(ft_memset(b.data() + 3, 0x1A5, 10), b.data() + 3);  // the value is taken as a byte
  for (size_t i = 0; i < 40; i++)
    EXPECT_EQ(b[i], i >= 3 && i < 13 ? 0xA5 : (i == 39 ? 0xFF : a[i]));

  EXPECT_EQ(ft_strlen(""), 0u);
  EXPECT_EQ(ft_strlen("lumiotoken"), 10u);
  const char high[] = {'\x80', '\xff', 0};  // plain char is unsigned here
  EXPECT_EQ(ft_strlen(high), 2u);
}

// memchr: the first byte equal to the value taken as a byte, within the
// length only, against the C library's answer.
TEST(Freestanding, MemchrFindsTheFirstWithinTheLength) {
  std::vector<uint8_t> v = pattern(64);
  v[20] = 0x2D;
  v[41] = 0x2D;
  for (size_t len : {0u, 1u, 20u, 21u, 41u, 64u})
    for (int c : {0x2D, 0x12D, 0x01, 0xFF})
      EXPECT_EQ(ft_memchr(v.data(), c, len), std::memchr(v.data(), c, len)) << len << " " << c;
  EXPECT_EQ(ft_memchr(v.data(), 0x2D, 64), v.data() + 20);
  EXPECT_EQ(ft_memchr(v.data() + 21, 0x2D, 43), v.data() + 41);
  EXPECT_EQ(ft_memchr(v.data(), 0x2D, 20), nullptr);
}

TEST(Freestanding, GuardSeededFromThePlatformWithAZeroLowByte) {
  host::reset_all();
  host::rng().set_deterministic(7);
  uint64_t want = 0;
  host::rng().fill(reinterpret_cast<uint8_t *>(&want), sizeof want);
  host::rng().set_deterministic(7);
  lumiot_seed_stack_guard();
  EXPECT_EQ(ft_stack_chk_guard, static_cast<uintptr_t>(want & ~0xFFull));

  const uintptr_t before = ft_stack_chk_guard;
  host::faults().fail("vael_prng_getdata");
  lumiot_seed_stack_guard();
  EXPECT_EQ(ft_stack_chk_guard, before) << "a short read leaves the guard as it was";
  EXPECT_TRUE(host::logs().contains("no random bytes for the stack guard"));
  host::rng().use_real();
}

TEST(FreestandingDeathTest, GuardFailureStopsThroughTheFatalService) {
  EXPECT_DEATH(ft_stack_chk_fail(), "vael_err_fatal: stack guard damaged");
}

}  // namespace
