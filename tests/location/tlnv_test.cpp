/*
 * Exercises the record writer, reader and value copier directly on byte arrays, with no listener
 * or channel in between. A record is a big-endian 4-byte type, a 4-byte value type, a count byte
 * and then the values, so the header takes 9 bytes. The value type alone decides how long one
 * value is, and the other calls rely on that length. Written records are compared with bytes
 * spelled out by hand, while the reader is fed by the host helpers. A refusal shows as a size of 0
 * or as false.
 */
#include "location/tlnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/host/control/control.h"
#include "platform/host/peers/location.h"

namespace {

TEST(TlnvValueLength, Table) {
  // The position in the array is the value type: 9 gives 4 bytes, 11 and 13 give 8. A length of 0
  // marks types without a known size, such as 0, 15 and 16.
  const uint32_t expected[] = {0, 1, 1, 1, 1, 1, 2, 2, 4, 4, 8, 8, 1, 8, 4, 0, 0};
  for (uint32_t vt = 0; vt < sizeof expected / sizeof expected[0]; vt++)
    EXPECT_EQ(TLOC_TLNVValueLength(vt), expected[vt]) << "value type " << vt;
  EXPECT_EQ(TLOC_TLNVValueLength(0xFFFFFFFFu), 0u);
}

TEST(TlnvWrite, RecordsAreBigEndianWithCountOne) {
  uint8_t area[32];
  std::memset(area, 0xEE, sizeof area);
  const TLNVRecord nonce{TLNV_REQ_NONCE, TLNV_VT_UINT64, 8, 1, 0x0102030405060708ull};
  // 4 type bytes, 4 value type bytes, 1 count byte and 8 value bytes make 17.
  ASSERT_EQ(TLOC_WriteTLNV(area, sizeof area, &nonce), 17u);
  const uint8_t want[] = {0, 0, 0, 2, 0, 0, 0, 11, 1, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, std::memcmp(area, want, sizeof want));
  EXPECT_EQ(area[17], 0xEE) << "wrote past the record";
}

TEST(TlnvWrite, BoundedByTheRoomLeft) {
  const TLNVRecord r{TLNV_REQ_SOURCE, TLNV_VT_UINT32, 4, 1, 1};
  // Room -> bytes written: only whole pieces (type, value type, count, value).
  const struct {
    // The pieces end at 4, 8, 9 and 13 bytes. A room of 12 therefore yields 9, because the 4-byte
    // value is left out whole and not cut.
    size_t room, written;
  } cases[] = {{0, 0}, {3, 0}, {4, 4}, {7, 4}, {8, 8}, {9, 9}, {12, 9}, {13, 13}, {100, 13}};
  for (const auto &c : cases) {
    // Four bytes more than the stated room are allocated, so a write past the limit lands in the
    // 0xEE filler and is seen.
    std::vector<uint8_t> area(c.room + 4, 0xEE);
    EXPECT_EQ(TLOC_WriteTLNV(area.data(), c.room, &r), c.written) << "room " << c.room;
    for (size_t i = c.written; i < area.size(); i++) ASSERT_EQ(area[i], 0xEE) << "room " << c.room;
  }
}

TEST(TlnvWrite, RefusesWhatIsNotOneConsistentValue) {
  uint8_t area[32];
  const TLNVRecord bad[] = {
      {1, TLNV_VT_UINT32, 4, 2, 0},  // two values
      {1, TLNV_VT_UINT32, 8, 1, 0},  // length not the value type's
      {1, 20, 9, 1, 0},              // longer than any value
  };
  for (const auto &r : bad) EXPECT_EQ(TLOC_WriteTLNV(area, sizeof area, &r), 0u);
  EXPECT_EQ(TLOC_WriteTLNV(nullptr, 32, &bad[0]), 0u);
}

TEST(TlnvRead, WellFormedRecords) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t type, length;
    uint8_t count;
    uint64_t value;
    size_t size;
  };
  // The size is 9 plus count times length, as in 9 + 2 * 4 = 17 for the two-value record. The
  // value is filled in when the count is one and the length is known, and is 0 otherwise.
  const Case cases[] = {
      {host::tlnv_value(3, 13, 0x404C1DBC01A36E2Full, 8), 3, 8, 1, 0x404C1DBC01A36E2Full, 17},
      {host::tlnv_value(26, 9, 7, 4), 26, 4, 1, 7, 13},
      {host::tlnv_record(6, 0, 1, {}), 6, 0, 1, 0, 9},   // no value: header only
      {host::tlnv_record(6, 99, 5, {}), 6, 0, 5, 0, 9},  // unknown value type: header only
      {host::tlnv_record(20, 9, 2, {0, 0, 0, 1, 0, 0, 0, 2}), 20, 4, 2, 0,
       17},  // two values, none taken
      // No values announced: the record is its header, though one value's
      // room must follow it.
      {host::tlnv_record(3, 13, 0, std::vector<uint8_t>(8, 0)), 3, 8, 0, 0, 9},
  };
  for (const auto &c : cases) {
    TLNVRecord r;
    size_t size = 0;
    ASSERT_TRUE(TLOC_ReadTLNV(c.bytes.data(), c.bytes.size(), &r, &size));
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.lengthInBytes, c.length);
    EXPECT_EQ(r.numOfValues, c.count);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(size, c.size);
  }
}

TEST(TlnvRead, RecordsThatDoNotFitAreRefused) {
  const std::vector<uint8_t> lat = host::tlnv_value(3, 13, 1, 8);
  // 255 values of 8 bytes need 2049 bytes with the header, but the vector holds 2041.
  std::vector<uint8_t> many = host::tlnv_record(3, 13, 255, std::vector<uint8_t>(8 * 254, 0));
  const std::vector<uint8_t> noneAnnounced =
      host::tlnv_record(20, 13, 0, std::vector<uint8_t>(7, 0));
  const struct {
    std::vector<uint8_t> bytes;
    size_t left;
  } cases[] = {
      {lat, 0},
      {lat, 8},
      {lat, 16},                              // header cut, value cut by one byte
      {many, many.size()},                    // announces 255 values, carries 254
      {noneAnnounced, noneAnnounced.size()},  // no values, yet less than one 8-byte value left
  };
  for (const auto &c : cases) {
    TLNVRecord r;
    // The preset 99 shows that a refusal sets the size to 0 and does not just leave it alone.
    size_t size = 99;
    EXPECT_FALSE(TLOC_ReadTLNV(c.bytes.data(), c.left, &r, &size)) << "left " << c.left;
    EXPECT_EQ(size, 0u);
  }
}

TEST(TlnvCopy, SizeMustMatchTheField) {
  host::reset_all();
  // 0x3F800000 is the bit pattern of 1.0f. The copy moves the bits as they are and does not
  // convert a number.
  const TLNVRecord four{5, 14, 4, 1, 0x3F800000u};
  float f = 0;
  ASSERT_TRUE(TLOC_CopyTLNVValue(&f, sizeof f, &four));
  EXPECT_EQ(f, 1.0f);
  double d = 7;
  EXPECT_FALSE(TLOC_CopyTLNVValue(&d, sizeof d, &four));
  EXPECT_EQ(d, 7);
  EXPECT_TRUE(host::logs().contains("[E]/[TLOC] Received bad TLV length - 4, type - 0x5"));
  // The length fits a double here, so the refusal comes from the count of 0.
  const TLNVRecord none{3, 13, 8, 0, 0};
  EXPECT_FALSE(TLOC_CopyTLNVValue(&d, sizeof d, &none));
  EXPECT_EQ(d, 7);
}

}  // namespace
