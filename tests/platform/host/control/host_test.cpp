// The host platform's own limits and fault hooks, which every failure-path test relies on.
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/control/control.h"
#include "platform/platform.h"

namespace {

TEST(HostHeap, CapAndAccounting) {
  host::reset_all();
  // 100000 bytes take 100016: the block header, no rounding (a multiple of 16).
  void *a = vael_malloc(100000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(host::heap().current(), 100016u);
  // 63824 bytes are left: a block of 63809 would take 16 + 63824 + 16.
  EXPECT_EQ(vael_malloc(63809), nullptr) << "past the 163840-byte heap";
  void *b = vael_malloc(63808);
  ASSERT_NE(b, nullptr) << "exactly up to the cap";
  EXPECT_EQ(host::heap().current(), 163840u);
  vael_free(a);
  void *c = vael_realloc(b, 10);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(host::heap().current(), 32u) << "10 bytes round up to 16, plus the header";
  EXPECT_EQ(host::heap().peak(), 163840u);
  vael_free(c);
  EXPECT_EQ(host::heap().current(), 0u);
  EXPECT_EQ(host::heap().live_blocks(), 0u);
}

// What each block costs: a 16-byte header and the size rounded up to 16.
TEST(HostHeap, EveryBlockPaysHeaderAndAlignment) {
  host::reset_all();
  const struct {
    uint32_t size;
    size_t charged;
  } cases[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {704, 720}, {65536, 65552}};
  for (const auto &c : cases) {
    EXPECT_EQ(host::Heap::charge(c.size), c.charged) << c.size;
    void *p = vael_malloc(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(host::heap().current(), c.charged) << c.size;
    vael_free(p);
    EXPECT_EQ(host::heap().current(), 0u) << c.size;
  }
  // Many small blocks cost more than their bytes: 1000 blocks of 8 bytes take 32000.
  std::vector<void *> blocks;
  for (int i = 0; i < 1000; i++) blocks.push_back(vael_malloc(8));
  EXPECT_EQ(host::heap().current(), 32000u);
  for (void *p : blocks) vael_free(p);
  EXPECT_EQ(host::heap().live_blocks(), 0u);
  // A size the cap could never hold is refused without wrapping around.
  EXPECT_EQ(vael_malloc(UINT32_MAX), nullptr);
  EXPECT_EQ(host::heap().current(), 0u);
}

// The heap is one fixed arena carved first fit: a freed block's run is taken
// again by the next request it holds, free neighbours join, and a request no
// single free run holds fails even when the free bytes add up to it.
TEST(HostHeap, ArenaFirstFitJoinsAndFragments) {
  host::reset_all();
  // The whole arena as one block, twice: after a free it is one run again.
  void *whole = vael_malloc(host::kTaHeapSize - 16);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(vael_malloc(0), nullptr) << "not even a header is left";
  vael_free(whole);
  uint8_t *a = static_cast<uint8_t *>(vael_malloc(1000));  // span 1024
  uint8_t *b = static_cast<uint8_t *>(vael_malloc(1000));
  uint8_t *c = static_cast<uint8_t *>(vael_malloc(1000));
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  EXPECT_EQ(b - a, 1024);
  EXPECT_EQ(c - b, 1024);
  vael_free(b);
  EXPECT_EQ(vael_malloc(2000), c + 1024) << "b's run is too short: the first fit is past c";
  vael_free(c + 1024);
  EXPECT_EQ(vael_malloc(500), b) << "the first run that holds it";
  vael_free(b);
  vael_free(a);
  vael_free(c);
  EXPECT_EQ(host::heap().current(), 0u);
  whole = vael_malloc(host::kTaHeapSize - 16);
  EXPECT_EQ(whole, a) << "every run joined again";
  vael_free(whole);
  // A block of 0 bytes in the last 16 bytes of the arena, freed again.
  void *most = vael_malloc(host::kTaHeapSize - 32);
  void *last = vael_malloc(0);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(last) - static_cast<uint8_t *>(most),
            static_cast<ptrdiff_t>(host::kTaHeapSize - 16));
  vael_free(last);
  vael_free(most);
  EXPECT_EQ(host::heap().current(), 0u);

  // Fragmented: 40 blocks of 4080 (span 4096), every other one freed, leave
  // 81920 bytes free but no run of more than 4096.
  std::vector<void *> blocks;
  for (int i = 0; i < 40; i++) blocks.push_back(vael_malloc(4080));
  ASSERT_EQ(host::heap().current(), 163840u);
  for (size_t i = 0; i < blocks.size(); i += 2) vael_free(blocks[i]);
  EXPECT_EQ(host::heap().current(), 81920u);
  EXPECT_EQ(vael_malloc(4081), nullptr) << "no run of 4112 bytes";
  EXPECT_EQ(host::heap().current(), 81920u) << "the failed request is not charged";
  void *fits = vael_malloc(4080);
  EXPECT_EQ(fits, blocks[0]);
  vael_free(fits);
  for (size_t i = 1; i < blocks.size(); i += 2) vael_free(blocks[i]);
  EXPECT_EQ(host::heap().current(), 0u);
  EXPECT_EQ(host::heap().live_blocks(), 0u);
}

// realloc keeps the bytes and the accounting; a block it cannot move stays.
TEST(HostHeap, ReallocKeepsBytes) {
  host::reset_all();
  auto *p = static_cast<uint8_t *>(vael_malloc(40));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 40; i++) p[i] = static_cast<uint8_t>(i);
  auto *q = static_cast<uint8_t *>(vael_realloc(p, 4000));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 40; i++) EXPECT_EQ(q[i], i);
  EXPECT_EQ(host::heap().current(), host::Heap::charge(4000));
  EXPECT_EQ(vael_realloc(q, host::kTaHeapSize), nullptr);
  EXPECT_EQ(q[39], 39) << "the old block is kept";
  vael_free(q);
  EXPECT_EQ(host::heap().current(), 0u);
}

#if defined(LT_SANITIZED)
// Under AddressSanitizer the arena keeps the sanitizer's value for the TA's
// blocks: a byte past the requested size (inside the 16-byte rounding), a
// byte before the block (its header) and a freed block are all reported.
TEST(HostHeapDeathTest, SanitizerSeesArenaErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  host::reset_all();
  auto *p = static_cast<volatile uint8_t *>(vael_malloc(13));
  ASSERT_NE(p, nullptr);
  p[12] = 1;  // the last requested byte is the TA's
  EXPECT_DEATH(p[13] = 1, "use-after-poison");
  EXPECT_DEATH(p[-1] = 1, "use-after-poison");
  vael_free(const_cast<uint8_t *>(p));
  EXPECT_DEATH(p[0] = 1, "use-after-poison");
}
#endif

TEST(HostFaults, NthCallFailsOnce) {
  host::reset_all();
  host::faults().fail_alloc_after(3);
  void *p1 = vael_malloc(1), *p2 = vael_malloc(1), *p3 = vael_malloc(1), *p4 = vael_malloc(1);
  EXPECT_NE(p1, nullptr);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(p3, nullptr);
  EXPECT_NE(p4, nullptr);
  vael_free(p1);
  vael_free(p2);
  vael_free(p4);
  EXPECT_EQ(host::faults().calls("vael_malloc"), 4u);

  host::faults().fail("vael_prng_getdata", 1, 0);
  uint8_t r[16];
  EXPECT_EQ(vael_prng_getdata(r, 16), 15u) << "a short read";
  EXPECT_EQ(vael_prng_getdata(r, 16), 15u) << "times 0: every call";
  host::faults().clear("vael_prng_getdata");
  EXPECT_EQ(vael_prng_getdata(r, 16), 16u);
}

TEST(HostFaults, ServiceOpens) {
  host::reset_all();
  host::services().add(4242, [](VaelObject *out) {
    *out = VaelObject{nullptr, reinterpret_cast<void *>(1)};
    return 0;
  });
  VaelObject o{};
  EXPECT_EQ(vael_open(4242, &o), 0);
  EXPECT_EQ(o.context, reinterpret_cast<void *>(1));
  host::faults().fail("vael_open:4242");
  EXPECT_NE(vael_open(4242, &o), 0);
  EXPECT_NE(vael_open(4243, &o), 0) << "no such service";
  EXPECT_NE(vael_open_singleton(4242, &o), 0) << "not registered as a singleton";
  host::services().remove(4242);
}

TEST(HostClock, PinnedAndFailingUtc) {
  host::reset_all();
  host::clock().set_utc(1234, 5);
  VaelUtcTime t{};
  EXPECT_EQ(time_getutcsec(&t), 0);
  EXPECT_EQ(t.seconds, 1234u);
  host::faults().fail("time_getutcsec");
  EXPECT_NE(time_getutcsec(&t), 0);
  host::clock().use_real();
}

TEST(HostStack, MeasuresUse) {
  size_t used = host::run_on_ta_stack([] {
    volatile uint8_t big[8000];
    for (size_t i = 0; i < sizeof big; i++) big[i] = static_cast<uint8_t>(i);
  });
  EXPECT_GE(used, 8000u);
  EXPECT_LT(used, host::kTaStackSize);
}

}  // namespace
