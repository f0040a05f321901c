#include <gtest/gtest.h>

#include "context/digest.h"
#include "context/result.h"
#include "platform/host/control/control.h"

namespace {

TEST(Helpers, CBORErr2LumioErr) {
  EXPECT_EQ(CBORErr2LumioErr(0), 0u);
  EXPECT_EQ(CBORErr2LumioErr(1), 4u);
  for (uint32_t e : {2u, 3u, 9u, 16u, 200u}) EXPECT_EQ(CBORErr2LumioErr(e), 12u) << e;
}

TEST(Helpers, SHA256HashUsefulBufCases) {
  host::reset_all();
  uint8_t area[40] = {};
  const uint8_t abc[] = {'a', 'b', 'c'};

  UsefulBuf small{area, 31};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 3, &small), 1u) << "capacity below 32";

  UsefulBuf d{area, 40};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 0, &d), 0u);
  EXPECT_EQ(d.len, 0u) << "empty data, empty digest";

  d = {area, 40};
  EXPECT_EQ(SHA256HashUsefulBuf(nullptr, 100, &d), 0u);
  EXPECT_EQ(d.len, 32u) << "size only";

  d = {area, 40};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 3, &d), 0u);
  EXPECT_EQ(d.len, 40u) << "length left as it came in";
  const uint8_t want[4] = {0xba, 0x78, 0x16, 0xbf};  // SHA-256("abc")
  EXPECT_EQ(memcmp(area, want, 4), 0);

  host::faults().fail("vael_hash");
  d = {area, 32};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 3, &d), 21u);
}

}  // namespace
