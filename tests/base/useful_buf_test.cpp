// Byte ranges and the two cursors: bounds, sticky errors, size-only mode.
#include "base/useful_buf.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace {

// Gives no length, so callers pass the count themselves and leave out the terminating zero.
const uint8_t *Bytes(const char *s) {
  return reinterpret_cast<const uint8_t *>(s);
}

// Reads the area directly, so it suits only cursors with real memory.
std::string Written(const UsefulOutBuf &out) {
  return std::string(reinterpret_cast<const char *>(out.area), out.used);
}

// The length of dest is its capacity going in and the number of bytes copied coming out. A refused
// copy changes neither the length nor the memory.
TEST(UsefulBufCopy, BoundedByCapacity) {
  uint8_t area[4];
  memset(area, 0xEE, sizeof area);
  UsefulBuf dest{area, sizeof area};
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulBuf_Copy(&dest, "abcde", 5));  // one byte too many
  EXPECT_EQ(4u, dest.len);
  EXPECT_EQ(0xEE, area[0]);

  EXPECT_EQ(USEFUL_BUF_OK, UsefulBuf_Copy(&dest, "abcd", 4));
  EXPECT_EQ(4u, dest.len);
  EXPECT_EQ(0, memcmp(area, "abcd", 4));

  // A successful copy of nothing sets the length to 0, so the old capacity of 4 is gone and dest
  // cannot be reused as it is.
  EXPECT_EQ(USEFUL_BUF_OK, UsefulBuf_Copy(&dest, nullptr, 0));
  EXPECT_EQ(0u, dest.len);
  UsefulBuf nothing{nullptr, 0};
  EXPECT_EQ(USEFUL_BUF_OK, UsefulBuf_Copy(&nothing, "x", 0));
}

// A null pointer on either side fails once there are bytes to move, and the destination keeps its
// length.
TEST(UsefulBufCopy, NullMemoryRefusedForRealCopies) {
  UsefulBuf no_area{nullptr, 8};
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulBuf_Copy(&no_area, "abc", 3));
  EXPECT_EQ(8u, no_area.len);
  uint8_t area[4];
  UsefulBuf dest{area, sizeof area};
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulBuf_Copy(&dest, nullptr, 2));
  EXPECT_EQ(4u, dest.len);
}

// The longer range is the greater one whatever it holds: "abc" beats "b" although 'a' sorts before
// 'b'. Contents decide only between equal lengths.
TEST(UsefulBufCompare, LengthDecidesFirst) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"abc", "b", 1},    {"b", "abc", -1}, {"abc", "abc", 0}, {"abd", "abc", 1},
      {"abc", "abd", -1}, {"", "", 0},      {"", "a", -1},
  };
  for (const Case &c : cases) {
    int r = UsefulBuf_Compare(c.a, strlen(c.a), c.b, strlen(c.b));
    // Reduces the result to -1, 0 or 1, so the table tests the sign and not the size of the
    // difference.
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(1, UsefulBuf_Compare("abc", 3, "b", 1));
  EXPECT_EQ(0, UsefulBuf_Compare(nullptr, 0, nullptr, 0));
}

// A range whose pointer is null but whose length is not is handled like the
// other operations handle it: no memory is read, and the answer is defined.
TEST(UsefulBufNullRanges, CompareAndFindNeverReadThroughNull) {
  // At equal lengths a null range sorts below real memory, and two null ranges are equal.
  struct Compare {
    const void *a;
    size_t alen;
    const void *b;
    size_t blen;
    int want;
  } compares[] = {
      {nullptr, 3, "abc", 3, -1}, {"abc", 3, nullptr, 3, 1}, {nullptr, 3, nullptr, 3, 0},
      {nullptr, 2, "abc", 3, -1}, {nullptr, 4, "abc", 3, 1},  // length still decides first
  };
  for (const Compare &c : compares)
    EXPECT_EQ(UsefulBuf_Compare(c.a, c.alen, c.b, c.blen), c.want) << c.alen << " vs " << c.blen;
  struct Find {
    const void *hay;
    size_t haylen;
    const void *needle;
    size_t needlelen;
    size_t want;
  } finds[] = {
      {nullptr, 5, "ab", 2, USEFUL_BUF_NOT_FOUND},
      {"abcde", 5, nullptr, 2, USEFUL_BUF_NOT_FOUND},
      {nullptr, 5, nullptr, 2, USEFUL_BUF_NOT_FOUND},
      {nullptr, 5, nullptr, 0, 0},  // an empty needle is found at 0
      {nullptr, 1, "ab", 2, USEFUL_BUF_NOT_FOUND},
  };
  for (const Find &f : finds)
    EXPECT_EQ(UsefulBuf_FindBytes(f.hay, f.haylen, f.needle, f.needlelen), f.want)
        << f.haylen << " / " << f.needlelen;
}

// The range starts one byte into the area and ends one byte before its end, so the zeros at both
// ends show any write outside it.
TEST(UsefulBufSet, FillsWholeRange) {
  uint8_t area[6] = {0};
  UsefulBuf b{area + 1, 4};
  UsefulBuf_Set(&b, 0x5A);
  const uint8_t want[6] = {0, 0x5A, 0x5A, 0x5A, 0x5A, 0};
  EXPECT_EQ(0, memcmp(want, area, sizeof want));
  UsefulBuf none{nullptr, 4};
  UsefulBuf_Set(&none, 1);  // must not crash
}

// "aab" with "ab" needs a restart one byte on: the match begun at 0 breaks off at the second byte,
// and the real one is at 1.
TEST(UsefulBufFindBytes, Table) {
  struct Case {
    const char *hay, *needle;
    size_t want;
  } cases[] = {
      {"abcabc", "abc", 0},
      {"xxabcabc", "abc", 2},
      {"aab", "ab", 1},
      {"abc", "abc", 0},
      {"abc", "abcd", USEFUL_BUF_NOT_FOUND},
      {"abc", "", 0},
      {"", "", 0},
      {"abc", "cb", USEFUL_BUF_NOT_FOUND},
      {"abcx", "x", 3},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, UsefulBuf_FindBytes(c.hay, strlen(c.hay), c.needle, strlen(c.needle)))
        << c.hay << " / " << c.needle;
  }
  // The largest size_t cannot be mistaken for a real offset.
  EXPECT_EQ(SIZE_MAX, USEFUL_BUF_NOT_FOUND);
}

TEST(UsefulOutBuf, InsertInMiddleAndAtEnd) {
  uint8_t area[8];
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, area, sizeof area);
  EXPECT_EQ(USEFUL_OUT_BUF_MAGIC, out.magic);
  UsefulOutBuf_Append(&out, Bytes("AB"), 2);
  // The bytes from position 1 move up to make room: "AB" becomes "AxyB".
  UsefulOutBuf_InsertUsefulBuf(&out, Bytes("xy"), 2, 1);
  EXPECT_EQ("AxyB", Written(out));
  UsefulOutBuf_InsertUsefulBuf(&out, Bytes("<"), 1, 0);
  // Inserting at out.used is the same as appending.
  UsefulOutBuf_InsertUsefulBuf(&out, Bytes(">"), 1, out.used);
  EXPECT_EQ("<AxyB>", Written(out));
  EXPECT_EQ(0, out.error);
  UsefulBuf result{nullptr, 0};
  EXPECT_EQ(USEFUL_BUF_OK, UsefulOutBuf_OutUBuf(&out, &result));
  // The result points into the caller's area; nothing is copied out.
  EXPECT_EQ(area, result.ptr);
  EXPECT_EQ(6u, result.len);
}

// An insert position may be at most the number of bytes written, here 2. Position 3 would leave a
// gap, so it sets the error, and later writes are ignored although there is room.
TEST(UsefulOutBuf, InsertPastWrittenFailsAndSticks) {
  uint8_t area[8];
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, area, sizeof area);
  UsefulOutBuf_Append(&out, Bytes("AB"), 2);
  UsefulOutBuf_InsertUsefulBuf(&out, Bytes("xy"), 2, 3);
  EXPECT_EQ(1, out.error);
  EXPECT_EQ("AB", Written(out));
  UsefulOutBuf_Append(&out, Bytes("C"), 1);  // sticky: ignored
  EXPECT_EQ("AB", Written(out));
  // Marker values that are never dereferenced; the 77 still there afterwards shows that a failed
  // call leaves the result's length alone.
  UsefulBuf result{reinterpret_cast<uint8_t *>(1), 77};
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulOutBuf_OutUBuf(&out, &result));
  EXPECT_EQ(77u, result.len);
}

TEST(UsefulOutBuf, NeverWritesPastCapacity) {
  uint8_t area[6];
  memset(area, 0xEE, sizeof area);
  UsefulOutBuf out;
  // The cursor is told of 4 bytes while the array has 6, so the rest acts as a guard.
  UsefulOutBuf_Init(&out, area, 4);
  UsefulOutBuf_Append(&out, Bytes("abc"), 3);
  UsefulOutBuf_Append(&out, Bytes("de"), 2);  // needs 5 of 4
  EXPECT_EQ(1, out.error);
  EXPECT_EQ(3u, out.used);
  // One of the two bytes would have fitted at index 3, but a write that does not fit whole stores
  // nothing.
  EXPECT_EQ(0xEE, area[3]);
  EXPECT_EQ(0xEE, area[4]);
}

// Each operation checks the record before using it: used must not exceed the size, and the magic
// must be the output cursor's own.
TEST(UsefulOutBuf, CorruptedCursorRejected) {
  uint8_t area[4];
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, area, sizeof area);
  out.used = 9;  // used > size: inconsistent record
  UsefulOutBuf_Append(&out, Bytes("a"), 1);
  EXPECT_EQ(1, out.error);

  // Initialising again clears the error, so the second case starts fresh.
  UsefulOutBuf_Init(&out, area, sizeof area);
  out.magic = USEFUL_INPUT_BUF_MAGIC;  // the other kind's magic never passes
  UsefulOutBuf_Append(&out, Bytes("a"), 1);
  EXPECT_EQ(1, out.error);
  EXPECT_EQ(0u, out.used);
}

// A zeroed record has no valid magic. It counts as failed even while its error field is 0, and
// trying to take the output sets that field.
TEST(UsefulOutBuf, UninitialisedReportsAndFlags) {
  UsefulOutBuf out;
  memset(&out, 0, sizeof out);
  UsefulBuf result{nullptr, 0};
  EXPECT_TRUE(UsefulOutBuf_IsError(&out));
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulOutBuf_OutUBuf(&out, &result));
  EXPECT_EQ(1, out.error);
  // Zeroed again so that the error seen below can come only from CopyOut.
  memset(&out, 0, sizeof out);
  uint8_t dest[4];
  size_t n = 99;
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulOutBuf_CopyOut(&out, dest, sizeof dest, &n));
  EXPECT_EQ(1, out.error);
  EXPECT_EQ(99u, n);
}

TEST(UsefulOutBuf, AreaWrappingAddressSpaceFailsAtInit) {
  UsefulOutBuf out;
  // Adding 16 to UINTPTR_MAX - 15 wraps to 0, while adding 15 ends exactly at UINTPTR_MAX and is
  // accepted.
  uint8_t *near_end = reinterpret_cast<uint8_t *>(UINTPTR_MAX - 15);
  UsefulOutBuf_Init(&out, near_end, 16);
  EXPECT_EQ(1, out.error);
  UsefulOutBuf_Init(&out, near_end, 15);
  EXPECT_EQ(0, out.error);
  UsefulOutBuf_Init(&out, nullptr, SIZE_MAX);  // size-only: no memory to wrap
  EXPECT_EQ(0, out.error);
}

// With a null area the cursor only counts, but the capacity still holds: ten single bytes fit, and
// the eleventh fails with used left at 10.
TEST(UsefulOutBuf, SizeOnlyCountsWithCapacityChecks) {
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, nullptr, 10);
  for (int i = 0; i < 10; i++) UsefulOutBuf_Append(&out, Bytes("z"), 1);
  UsefulBuf result{reinterpret_cast<uint8_t *>(1), 0};
  EXPECT_EQ(USEFUL_BUF_OK, UsefulOutBuf_OutUBuf(&out, &result));
  EXPECT_EQ(nullptr, result.ptr);
  EXPECT_EQ(10u, result.len);
  UsefulOutBuf_Append(&out, Bytes("z"), 1);
  EXPECT_EQ(1, out.error);
  EXPECT_EQ(10u, out.used);
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulOutBuf_OutUBuf(&out, &result));
}

// In size-only mode no source is read, so null is accepted with any length. 32 + 3 makes 35 bytes,
// and position 5 lies inside the 32 already counted.
TEST(UsefulOutBuf, SizeOnlyAcceptsNullSourceAndMiddleInsertion) {
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY);
  UsefulOutBuf_Append(&out, nullptr, 32);  // e.g. a digest not yet computed
  UsefulOutBuf_InsertUsefulBuf(&out, nullptr, 3, 5);
  // Position 36 fails although the capacity is ample, so the position rule holds in this mode too.
  UsefulOutBuf_InsertUsefulBuf(&out, nullptr, 1, 36);  // past the 35 written
  EXPECT_EQ(1, out.error);
  EXPECT_EQ(35u, out.used);
}

// With real memory, a null source passes only for zero bytes; otherwise the cursor fails and
// writes nothing.
TEST(UsefulOutBuf, RealWriteFromNullSourceFails) {
  uint8_t area[8];
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, area, sizeof area);
  UsefulOutBuf_Append(&out, nullptr, 0);  // nothing to copy: fine
  EXPECT_EQ(0, out.error);
  UsefulOutBuf_Append(&out, nullptr, 2);
  EXPECT_EQ(1, out.error);
  EXPECT_EQ(0u, out.used);
}

TEST(UsefulOutBuf, CopyOut) {
  uint8_t area[8];
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, area, sizeof area);
  UsefulOutBuf_Append(&out, Bytes("hello"), 5);
  uint8_t small[4], big[8];
  size_t n = 0;
  // 5 bytes do not fit in 4, yet the cursor stays usable and the next call succeeds with a larger
  // destination.
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulOutBuf_CopyOut(&out, small, sizeof small, &n));
  EXPECT_EQ(0, out.error);  // too small a destination is not the cursor's failure
  EXPECT_EQ(USEFUL_BUF_OK, UsefulOutBuf_CopyOut(&out, big, sizeof big, &n));
  EXPECT_EQ(5u, n);
  EXPECT_EQ(0, memcmp(big, "hello", 5));

  UsefulOutBuf counting;
  UsefulOutBuf_Init(&counting, nullptr, 100);
  UsefulOutBuf_Append(&counting, nullptr, 3);
  // A size-only cursor has a count but no bytes to copy.
  EXPECT_EQ(USEFUL_BUF_ERR, UsefulOutBuf_CopyOut(&counting, big, sizeof big, &n));
}

TEST(UsefulInputBuf, ReadsAndExhaustion) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  UsefulInputBuf in;
  UsefulInputBuf_Init(&in, data, sizeof data);
  EXPECT_EQ(USEFUL_INPUT_BUF_MAGIC, in.magic);
  // A read of 0 bytes returns the current position without moving it.
  EXPECT_EQ(data, UsefulInputBuf_GetBytes(&in, 0));
  EXPECT_EQ(data, UsefulInputBuf_GetBytes(&in, 2));
  EXPECT_EQ(data + 2, UsefulInputBuf_GetBytes(&in, 0));
  EXPECT_EQ(3u, UsefulInputBuf_BytesLeft(&in));
  EXPECT_EQ(2u, UsefulInputBuf_Tell(&in));
  // Only 3 bytes are left, so asking for 4 fails and does not advance: Tell still gives 2 at the
  // end.
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, 4));
  EXPECT_TRUE(UsefulInputBuf_IsError(&in));
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, 0));  // sticky, even for 0 bytes
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, 1));
  EXPECT_EQ(2u, UsefulInputBuf_Tell(&in));
}

TEST(UsefulInputBuf, ExactEndAndHugeCounts) {
  const uint8_t data[] = {1, 2, 3};
  UsefulInputBuf in;
  UsefulInputBuf_Init(&in, data, sizeof data);
  // The largest count must be refused without cursor + count wrapping round to a small number.
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, SIZE_MAX));
  UsefulInputBuf_Init(&in, data, sizeof data);
  // The comma operator runs the reads in order and keeps the second result. 1 + 2 uses up all 3
  // bytes, and reaching the end exactly is no error.
  EXPECT_EQ(data + 1, (UsefulInputBuf_GetBytes(&in, 1), UsefulInputBuf_GetBytes(&in, 2)));
  EXPECT_EQ(0u, UsefulInputBuf_BytesLeft(&in));
  EXPECT_FALSE(UsefulInputBuf_IsError(&in));
}

// A bad record reports nothing left and gives no pointer, even for a read of 0 bytes. Three kinds
// are tried: zeroed, carrying the output cursor's magic, and with its position beyond the data.
TEST(UsefulInputBuf, UninitialisedAndCorrupted) {
  UsefulInputBuf in;
  memset(&in, 0, sizeof in);
  EXPECT_EQ(0u, UsefulInputBuf_BytesLeft(&in));
  EXPECT_TRUE(UsefulInputBuf_IsError(&in));
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, 0));
  EXPECT_EQ(1, in.error);

  const uint8_t data[] = {1, 2};
  UsefulInputBuf_Init(&in, data, sizeof data);
  in.magic = USEFUL_OUT_BUF_MAGIC;
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, 1));

  UsefulInputBuf_Init(&in, data, sizeof data);
  // Taking 5 from the 2 bytes of data would wrap to a huge number; the expected count is 0.
  in.cursor = 5;  // past the end
  EXPECT_EQ(0u, UsefulInputBuf_BytesLeft(&in));
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, 0));
}

TEST(UsefulInputBuf, NullDataIsEmpty) {
  UsefulInputBuf in;
  // The claimed 100 bytes are dropped because the pointer is null.
  UsefulInputBuf_Init(&in, nullptr, 100);
  EXPECT_EQ(0u, UsefulInputBuf_BytesLeft(&in));
  EXPECT_EQ(nullptr, UsefulInputBuf_GetBytes(&in, 1));
  EXPECT_TRUE(UsefulInputBuf_IsError(&in));
}

}  // namespace

// Writing in place: TailSpace hands out room only in a usable real area with
// that much left, Commit counts what was written; WrittenSpace hands out
// written bytes only, and nothing in size-only mode.
TEST(UsefulOutBuf, InPlaceWriting) {
  uint8_t area[8] = {};
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, area, sizeof area);
  // Handing out room does not count it as used; used grows only with Commit.
  uint8_t *at = UsefulOutBuf_TailSpace(&out, 3);
  ASSERT_EQ(at, area);
  at[0] = 1, at[1] = 2, at[2] = 3;
  UsefulOutBuf_Commit(&out, 3);
  EXPECT_EQ(UsefulOutBuf_BytesUsed(&out), 3u);
  // 8 - 3 leaves 5 bytes, so 5 is the largest request that succeeds.
  EXPECT_EQ(UsefulOutBuf_TailSpace(&out, 5), area + 3);
  EXPECT_EQ(UsefulOutBuf_TailSpace(&out, 6), nullptr) << "only 5 left";

  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&out, 1, 2), area + 1);
  // An empty range right at the end of the written bytes is allowed; one position further is not.
  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&out, 3, 0), area + 3);
  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&out, 2, 2), nullptr) << "[2, 4) is past the 3 written bytes";
  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&out, 4, 0), nullptr) << "past the written bytes";
  // 1 + SIZE_MAX wraps to 0, so a check on the plain sum would let this through.
  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&out, 1, SIZE_MAX), nullptr) << "no overflow";
  EXPECT_FALSE(UsefulOutBuf_IsError(&out)) << "asking does not fail the cursor";
  // 6 bytes do not fit in the 5 left; this is just a way to put the cursor in its failed state.
  UsefulOutBuf_Append(&out, area, 6);  // no room
  ASSERT_TRUE(UsefulOutBuf_IsError(&out));
  EXPECT_EQ(UsefulOutBuf_TailSpace(&out, 1), nullptr) << "a failed cursor hands out nothing";
  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&out, 0, 1), nullptr);

  UsefulOutBuf size_only;
  UsefulOutBuf_Init(&size_only, nullptr, 100);
  EXPECT_EQ(UsefulOutBuf_TailSpace(&size_only, 1), nullptr) << "no memory to write in";
  UsefulOutBuf_Append(&size_only, nullptr, 4);
  // Four bytes are counted, but there is no memory behind them, and asking does not set the error.
  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&size_only, 0, 4), nullptr);
  EXPECT_FALSE(UsefulOutBuf_IsError(&size_only));

  // Without a valid magic even an empty range at 0 is refused.
  UsefulOutBuf never{};
  EXPECT_EQ(UsefulOutBuf_WrittenSpace(&never, 0, 0), nullptr) << "uninitialised";
}
