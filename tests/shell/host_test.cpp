// The host platform's own limits and fault hooks, which every failure-path test relies on.
#include <gtest/gtest.h>

#include "platform/host/control.h"
#include "platform/platform.h"

namespace {

// Checks the simulated heap, injected faults, service registry, clock and stack measurement
// directly, without a token object. These sit behind global accessors, so tests that change them
// reset the host first. A fault is armed by call name before the call it should hit, and may last
// until it is cleared.
TEST(HostHeap, CapAndAccounting) {
  host::reset_all();
  void *a = vael_malloc(100000);
  ASSERT_NE(a, nullptr);
  // 100000 + 63841 is one byte over the cap. The refused request must not be charged, or the 63840
  // below would not fit.
  EXPECT_EQ(vael_malloc(63841), nullptr) << "past the 163840-byte heap";
  void *b = vael_malloc(63840);
  ASSERT_NE(b, nullptr) << "exactly up to the cap";
  EXPECT_EQ(host::heap().current(), 163840u);
  vael_free(a);
  // Shrinking gives back the difference at once, while the peak keeps its high mark.
  void *c = vael_realloc(b, 10);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(host::heap().current(), 10u);
  EXPECT_EQ(host::heap().peak(), 163840u);
  vael_free(c);
  EXPECT_EQ(host::heap().current(), 0u);
  EXPECT_EQ(host::heap().live_blocks(), 0u);
}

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
  // The failed third call is counted too.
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
    // Writing each byte through volatile keeps the array from being optimized away, so the stack
    // is really used.
    volatile uint8_t big[8000];
    for (size_t i = 0; i < sizeof big; i++) big[i] = static_cast<uint8_t>(i);
  });
  EXPECT_GE(used, 8000u);
  EXPECT_LT(used, host::kTaStackSize);
}

}  // namespace
