/*
 * Checks helpers around the service context: the mapping of CBOR errors to result codes, the
 * SHA-256 wrapper and the discarding of a failed token. In the mapping, lack of room alone keeps a
 * distinct result. The hash wrapper treats empty data and a null data pointer as special cases
 * that succeed without a digest being compared. Faults, logs and heap use are observed through the
 * host platform, which is reset first where they matter.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "base/alloc.h"
#include "cbor/cbor_errors.h"
#include "context/digest.h"
#include "context/result.h"
#include "context/svc_ctx.h"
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

  // The length field is the capacity on entry and may be overwritten, as here with 0, so it is set
  // again before each call.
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

// A failed token's record: wiped first (it held the plaintext), then its
// label and length only; a dump of the wiped bytes would be zero rows.
TEST(Helpers, DiscardedTokenIsLoggedByLengthOnly) {
  host::reset_all();
  SvcCtx ctx{};
  ctx.token.ptr = static_cast<uint8_t *>(_lumiot_malloc(40));
  ASSERT_NE(ctx.token.ptr, nullptr);
  memset(ctx.token.ptr, 0x5A, 40);
  ctx.token.len = 40;
  host::logs().clear();
  // Discarding also releases the buffer and clears the pointer, so the context can't free it
  // twice.
  SvcCtx_DiscardToken(&ctx);
  EXPECT_EQ(ctx.token.ptr, nullptr);
  EXPECT_EQ(ctx.token.len, 0u);
  ASSERT_EQ(host::logs().lines().size(), 3u);
  EXPECT_TRUE(host::logs().contains("]: Token - 0x28 (Data Length)"));
  EXPECT_FALSE(host::logs().contains("00 00 00")) << "no rows of the wiped bytes";
  EXPECT_EQ(host::heap().current(), 0u);
}

}  // namespace
