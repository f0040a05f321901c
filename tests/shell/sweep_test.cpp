// The fault sweep over every scenario (tests/support/fault_sweep.h). Each
// ctest entry runs one scenario, or one shard of it (LT_SWEEP_SHARD).
#include <gtest/gtest.h>

#include "sweep_scenarios.h"

namespace {

class Sweep : public ::testing::TestWithParam<lt_test::SweepScenario> {};

TEST_P(Sweep, EveryFaultEndsAsDocumented) {
  lt_test::RunFaultSweep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Sweep, ::testing::ValuesIn(sweep::Scenarios()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
