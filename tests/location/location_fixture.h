// A device with a secure channel and a location listener in front of an
// engine that has a full fix.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/control.h"
#include "platform/host/location.h"
#include "platform/host/secure_channel.h"

// Appends n bytes (vector::insert of small ranges trips a false array-bounds
// warning of this compiler).
inline void Append(std::vector<uint8_t> &v, const void *p, size_t n) {
  const size_t old = v.size();
  v.resize(old + n);
  if (n != 0) std::memcpy(v.data() + old, p, n);
}
inline void Append(std::vector<uint8_t> &v, const std::vector<uint8_t> &w) {
  Append(v, w.data(), w.size());
}

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    ASSERT_TRUE(host::install_secure_channel({host::secure_channel_random_key()}));
    host::LocationListenerConfig cfg;
    cfg.fix = FullFix();
    host::install_location_listener(cfg);
    live_blocks_ = host::heap().live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(host::heap().live_blocks(), live_blocks_) << "heap blocks leaked";
    host::remove_location_listener();
    host::remove_secure_channel();
    host::reset_all();
  }

  static host::LocationFix FullFix() {
    host::LocationFix f;
    f.latitude = 48.8566;
    f.longitude = 2.3522;
    f.accuracy = 12.5f;
    f.technology = 1;
    f.utc_ms = 1700000000123ull;
    f.altitude = 35.0f;
    f.bearing = 90.5f;
    f.speed = 1.25f;
    return f;
  }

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
