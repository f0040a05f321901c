// The trusted time: a calendar time set once, advanced by the platform
// uptime in whole seconds since it was set, 0 when none is set.
#include "context/trusted_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/host/control/control.h"

namespace {

// One step of a run: the uptime moves (if given), a time is set (if given),
// then the trusted time reads want.
struct Step {
  std::optional<uint64_t> uptime_ms;
  std::optional<uint64_t> set;
  uint64_t want;
  const char *why;
};

struct Scenario {
  const char *name;
  std::vector<Step> steps;
};

TEST(TrustedTime, FollowsUptimeInWholeSeconds) {
  const Scenario scenarios[] = {
      {"a calendar time",
       {
           {std::nullopt, 0, 0, "none set"},
           {5000, 1700000000, 1700000000, "as set"},
           {5999, std::nullopt, 1700000000, "999 ms is not a second"},
           {17000, std::nullopt, 1700000012, "12 s since it was set"},
           {std::nullopt, 0, 0, "cleared"},
       }},
      {"a small time, an hour on",
       {
           {std::nullopt, 0, 0, "none set"},
           {7000, 1000, 1000, "as set"},
           {7999, std::nullopt, 1000, "999 ms is not a second"},
           {8000, std::nullopt, 1001, "a whole second"},
           {7000 + 3600000, std::nullopt, 4600, "an hour since it was set"},
           {std::nullopt, 0, 0, "cleared"},
       }},
  };
  for (const Scenario &run : scenarios) {
    SCOPED_TRACE(run.name);
    host::reset_all();
    for (const Step &s : run.steps) {
      if (s.uptime_ms) host::clock().set_uptime_ms(*s.uptime_ms);
      if (s.set) SetTime(*s.set);
      uint64_t t = 99;
      GetTime(&t);
      EXPECT_EQ(t, s.want) << s.why;
    }
  }
}

}  // namespace
