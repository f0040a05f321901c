// The fault sweep over every scenario (tests/support/fault_sweep.h). Each
// ctest entry runs one scenario, or one shard of it (LT_SWEEP_SHARD).
#include <gtest/gtest.h>

#include "base/alloc.h"
#include "context/options.h"
#include "context/result.h"
#include "cose/cose_sign.h"
#include "platform/host/control/control.h"
#include "sweep_scenarios.h"
#include "tests/support/bytes.h"
#include "tests/support/device.h"
#include "tests/support/fault_sweep.h"

namespace {

class Sweep : public ::testing::TestWithParam<lt_test::SweepScenario> {};

TEST_P(Sweep, EveryFaultEndsAsDocumented) {
  lt_test::RunFaultSweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Sweep, ::testing::ValuesIn(sweep::Scenarios()),
                         [](const auto &info) { return info.param.name; });

// The allocating COSE_Sign1 form is not on a token's path; swept on its own,
// every signing key class and test mode.
TEST(CallSweep, UCOSESignLeavesNothingBehind) {
  host::reset_all();
  lt_test::EmulatedDevice dev;
  dev.Install();
  const lt_test::Bytes g1 = lt_test::Hex("a1 6474696d65 01");
  const lt_test::Bytes g3 = lt_test::Hex("a1 63 525449 42 0102");
  const lt_test::Bytes g4 = lt_test::Hex("a1 65 4465764944 41 07");
  auto enc = [](const lt_test::Bytes &b) {
    return UCBOREncoded{{const_cast<uint8_t *>(b.data()), b.size()}, 1};
  };
  for (const auto &[keyId, options] :
       {std::pair<uint32_t, uint64_t>{1, 0}, {9, 0}, {11, 0}, {5, LUMIO_OPT_TEST_KEYS}}) {
    const uint64_t injected = lt_test::RunCallSweep(
        "UCOSESign key " + std::to_string(keyId), [&, keyId = keyId, options = options] {
          UsefulBuf out = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
          const uint32_t rc = UCOSESign(keyId, options, enc(g1), enc(g3), enc(g4), &out);
          if (rc == LUMIO_OK) _lumiot_free(out.ptr);
          return rc;
        });
    EXPECT_GT(injected, 0u) << keyId;
  }
}

}  // namespace
