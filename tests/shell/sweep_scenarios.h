// The scenarios of the fault sweep, each with the rules naming the outcome
// of every fault it can meet.
#pragma once
#include <vector>

#include "tests/support/fault_sweep.h"

namespace sweep {

// Every scenario of the main sweep program, in order.
const std::vector<lt_test::SweepScenario> &Scenarios();
// The feature-configuration scenario over the three-row test table (its own
// program, built with that table).
lt_test::SweepScenario FeatureTableScenario();

}  // namespace sweep
