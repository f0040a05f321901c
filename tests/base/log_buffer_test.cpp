/*
 * Checks how lumiot_log_buffer splits data into log lines. The dump helper clears the captured
 * host log, makes one call and returns the lines without their prefix, so each expectation covers
 * a single call.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <regex>
#include <vector>

#include "base/alloc.h"
#include "platform/host/control/control.h"

namespace {

// Each dump line with its "name[line]: " prefix removed.
std::vector<std::string> dump(const std::vector<uint8_t> &data, const uint8_t *ptr) {
  // Without this, lines from the previous call would be counted again.
  host::logs().clear();
  lumiot_log_buffer(ptr, static_cast<uint32_t>(data.size()), "Label");
  std::vector<std::string> out;
  static const std::regex prefix("^lumiot_log_buffer\\[[0-9]+\\]: ");
  for (const auto &l : host::logs().lines()) {
    // Not fatal: a line without the prefix fails the test but still appears in the result.
    EXPECT_TRUE(std::regex_search(l, prefix)) << l;
    out.push_back(std::regex_replace(l, prefix, ""));
  }
  return out;
}

TEST(LogBuffer, LineShapes) {
  host::reset_all();
  std::vector<uint8_t> d(32);
  std::iota(d.begin(), d.end(), 0);

  // No data gives just the header between two empty lines.
  EXPECT_EQ(dump({}, d.data()), (std::vector<std::string>{"", "Label - 0x0 (Data Length)", ""}));
  std::vector<uint8_t> d0(5);
  // A null pointer with length 5 prints the length but no bytes.
  EXPECT_EQ(dump(d0, nullptr), (std::vector<std::string>{"", "Label - 0x5 (Data Length)", ""}));

  // 21 bytes split as 16 + 4 + 1.
  std::vector<uint8_t> d21(d.begin(), d.begin() + 21);
  EXPECT_EQ(dump(d21, d21.data()),
            (std::vector<std::string>{"", "Label - 0x15 (Data Length)",
                                      "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
                                      "10 11 12 13", "14", ""}));

  // An exact multiple of 16 leaves no shorter lines.
  EXPECT_EQ(dump(d, d.data()),
            (std::vector<std::string>{"", "Label - 0x20 (Data Length)",
                                      "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
                                      "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f", ""}));

  // 15 bytes split as 8 + 4 + 1 + 1 + 1: after the 4, single bytes get a line each.
  std::vector<uint8_t> d15(d.begin(), d.begin() + 15);
  EXPECT_EQ(dump(d15, d15.data()),
            (std::vector<std::string>{"", "Label - 0xf (Data Length)", "00 01 02 03 04 05 06 07",
                                      "08 09 0a 0b", "0c", "0d", "0e", ""}));
}

}  // namespace
