// A device with a secure channel and a location listener in front of an
// engine that has a full fix.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/host/control/control.h"
#include "platform/host/peers/location.h"
#include "platform/host/services/secure_channel.h"
#include "tests/support/bytes.h"
#include "tests/support/device.h"

using lt_test::Append;

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    // If this assertion fails, SetUp returns at once and the test body is skipped, so a test never
    // runs without a channel.
    ASSERT_TRUE(host::install_secure_channel({host::secure_channel_random_key()}));
    host::LocationListenerConfig cfg;
    cfg.fix = FullFix();
    host::install_location_listener(cfg);
    // The baseline is taken after both installs, and TearDown compares before either is removed,
    // so memory they still hold is on both sides of the comparison.
    live_blocks_ = host::heap().live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(host::heap().live_blocks(), live_blocks_) << "heap blocks leaked";
    host::remove_location_listener();
    host::remove_secure_channel();
    host::reset_all();
  }

  static host::LocationFix FullFix() { return lt_test::FullLocationFix(); }
  // Returns a reference, so a test can change the installed listener's behaviour between two
  // exchanges without installing it again.
  static host::LocationListenerConfig &Cfg() { return host::location_listener_config(); }
  static bool Logged(const std::string &needle) { return host::logs().contains(needle); }
  static std::string AllLogs() {
    std::string s;
    for (const auto &l : host::logs().lines()) s += l + "\n";
    return s;
  }

 private:
  size_t live_blocks_ = 0;
};
