// Helpers for the CBOR tests: hex normalised, and a two-pass encoder driver
// that proves the size-only pass, the real pass over an area of exactly the
// measured size, and a one-byte-short area all agree and stay in bounds.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "cbor/encode.h"
#include "tests/support/bytes.h"

namespace lt_test {

inline std::string Normalise(const std::string &hex) {
  return ToHex(Hex(hex));
}

using Build = std::function<void(UCBOREncodeCtx *)>;

struct Encoding {
  uint32_t rc;
  std::string hex;
  uint16_t items;
};

constexpr uint8_t GUARD = 0xEE;
constexpr size_t GUARD_LEN = 16;

inline bool GuardIntact(const std::vector<uint8_t> &buf, size_t from) {
  for (size_t i = from; i < buf.size(); i++)
    if (buf[i] != GUARD) return false;
  return true;
}

// Runs build as a size-only pass, then over exactly the measured area (and
// one byte less, which must report no room). Returns the real pass's result;
// on a size-only failure returns that failure.
inline Encoding EncodeTwoPass(const Build &build) {
  UCBOREncodeCtx ctx;
  UCBOREncode_Init(&ctx, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY);
  build(&ctx);
  size_t measured = 0;
  uint32_t rc = UCBOREncode_Finish(&ctx, &measured);
  if (rc != UCBOR_SUCCESS) return {rc, "", 0};

  std::vector<uint8_t> area(measured + GUARD_LEN, GUARD);
  UCBOREncode_Init(&ctx, area.data(), measured);
  build(&ctx);
  UCBOREncoded enc{{nullptr, 0}, 0};
  rc = UCBOREncode_Finish2(&ctx, &enc);
  EXPECT_EQ(UCBOR_SUCCESS, rc) << "real pass over the measured size";
  EXPECT_EQ(measured, enc.bytes.len) << "size-only and real pass disagree";
  EXPECT_EQ(area.data(), enc.bytes.ptr);
  EXPECT_TRUE(GuardIntact(area, measured)) << "wrote past the area";

  if (measured > 0) {
    std::vector<uint8_t> short_area(measured - 1 + GUARD_LEN, GUARD);
    UCBOREncodeCtx tight;
    UCBOREncode_Init(&tight, short_area.data(), measured - 1);
    build(&tight);
    size_t len = 0;
    EXPECT_EQ(UCBOR_ERR_NO_ROOM, UCBOREncode_Finish(&tight, &len)) << "one byte short";
    EXPECT_TRUE(GuardIntact(short_area, measured - 1)) << "wrote past a short area";
  }
  // Over an area with room to spare, where every item is written in place
  // (the exact area takes the general path near its end): the same bytes.
  std::vector<uint8_t> roomy(measured + 64, GUARD);
  UCBOREncode_Init(&ctx, roomy.data(), roomy.size());
  build(&ctx);
  UCBOREncoded wide{{nullptr, 0}, 0};
  EXPECT_EQ(UCBOR_SUCCESS, UCBOREncode_Finish2(&ctx, &wide)) << "real pass with room to spare";
  EXPECT_EQ(ToHex(area.data(), enc.bytes.len), ToHex(roomy.data(), wide.bytes.len))
      << "room to spare changes the bytes";
  EXPECT_EQ(enc.items, wide.items);
  EXPECT_TRUE(GuardIntact(roomy, measured)) << "wrote past the encoding";
  return {rc, ToHex(area.data(), enc.bytes.len), enc.items};
}

}  // namespace lt_test
