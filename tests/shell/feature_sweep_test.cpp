// The fault sweep of the feature-configuration claim over the three-row test table.
#include <gtest/gtest.h>

#include "sweep_scenarios.h"

TEST(FeatureSweep, EveryFaultEndsAsDocumented) {
  lt_test::RunFaultSweep(sweep::FeatureTableScenario());
}
