#include <gtest/gtest.h>

#include "cbor/cbor_errors.h"
#include "context/digest.h"
#include "context/result.h"
#include "platform/host/control/control.h"

namespace {

TEST(Helpers, CBORErr2LumioErr) {
  EXPECT_EQ(CBORErr2LumioErr(UCBOR_SUCCESS), LUMIO_OK);
  EXPECT_EQ(CBORErr2LumioErr(UCBOR_ERR_NO_ROOM), LUMIO_ERR_BUFFER_TOO_SMALL);
  // Every other value, a code or not (200 is none).
  const uint32_t others[] = {UCBOR_ERR_TOO_DEEP, UCBOR_ERR_TOO_MANY_ITEMS, UCBOR_ERR_INT_OVERFLOW,
                             UCBOR_ERR_TRAILING_BYTES, 200};
  for (uint32_t e : others) EXPECT_EQ(CBORErr2LumioErr(e), LUMIO_ERR_ENCODING) << e;
}

TEST(Helpers, SHA256HashUsefulBufCases) {
  host::reset_all();
  uint8_t area[40] = {};
  const uint8_t abc[] = {'a', 'b', 'c'};

  UsefulBuf small{area, 31};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 3, &small), LUMIO_ERR_GENERAL) << "capacity below 32";

  UsefulBuf d{area, 40};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 0, &d), LUMIO_OK);
  EXPECT_EQ(d.len, 0u) << "empty data, empty digest";

  d = {area, 40};
  EXPECT_EQ(SHA256HashUsefulBuf(nullptr, 100, &d), LUMIO_OK);
  EXPECT_EQ(d.len, 32u) << "size only";

  d = {area, 40};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 3, &d), LUMIO_OK);
  EXPECT_EQ(d.len, 40u) << "length left as it came in";
  const uint8_t want[4] = {0xba, 0x78, 0x16, 0xbf};  // SHA-256("abc")
  EXPECT_EQ(memcmp(area, want, 4), 0);

  host::faults().fail("vael_hash");
  d = {area, 32};
  EXPECT_EQ(SHA256HashUsefulBuf(abc, 3, &d), LUMIO_ERR_HASH);
}

}  // namespace
