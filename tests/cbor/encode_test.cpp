// Encoder: byte-exact vectors (every one also checked size-only == real and
// in bounds), the limits, and the sticky-error rules.
#include "cbor/encode.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "cbor_test_util.h"

using lt_test::EncodeTwoPass;
using lt_test::Normalise;

// No label, no tag.
#define NONE UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG
// Each label macro expands to three arguments in the fixed order text label, integer label, tag,
// filling the slots right after the context in the _3 calls.
#define TEXT_LABEL(s) s, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG
#define INT_LABEL(n) UCBOR_NO_TEXT_LABEL, n, UCBOR_NO_TAG
#define TAG(t) UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, t

namespace {

const uint8_t *U8(const char *s) {
  return reinterpret_cast<const uint8_t *>(s);
}

// One byte-exact case. `hex` may be spaced for reading because the test normalises it before
// comparing. `items` counts top-level items: a label and its value count as two, a tag adds
// nothing, and members of a container are not counted. So "label a on 0" gives 2 and "tag 1 on 0"
// gives 1.
struct Vector {
  const char *name;
  // EncodeTwoPass runs this more than once, so a builder has to make the same calls each time and
  // keep no state between runs.
  lt_test::Build build;
  const char *hex;
  uint16_t items;
};

// Takes its length from strlen, so it suits only terminated strings. Cases that need a null
// pointer or a length shorter than the string call the encoder directly.
void Text(UCBOREncodeCtx *c, const char *s) {
  UCBOREncode_AddText_3(c, NONE, s, strlen(s));
}
void UInt(UCBOREncodeCtx *c, uint64_t v) {
  UCBOREncode_AddUInt64_3(c, NONE, v);
}
void Int(UCBOREncodeCtx *c, int64_t v) {
  UCBOREncode_AddInt64_3(c, NONE, v);
}
void Dbl(UCBOREncodeCtx *c, double v) {
  UCBOREncode_AddDouble_3(c, NONE, v);
}
void Flt(UCBOREncodeCtx *c, float v) {
  UCBOREncode_AddFloat_3(c, NONE, v);
}
// Leaves the array open. Items added afterwards belong to it until the matching Close.
void Arr(UCBOREncodeCtx *c) {
  UCBOREncode_OpenArray_3(c, NONE, UCBOR_NO_WRAP);
}
void Map(UCBOREncodeCtx *c) {
  UCBOREncode_OpenMap_3(c, NONE, UCBOR_NO_WRAP);
}
// Ends the innermost open container. CloseArray serves maps as well as arrays, and for a wrapped
// container this one call finishes both the container and its byte string.
void Close(UCBOREncodeCtx *c) {
  UCBOREncode_CloseArray(c);
}

// The table is built on the first call and kept for the whole run, so the returned reference stays
// valid.
const std::vector<Vector> &Vectors() {
  static const std::vector<Vector> v = {
      // Edge cases of the encoder's own rules.
      {"empty map", [](auto c) { Map(c), Close(c); }, "a0", 1},
      {"map 1:2", [](auto c) { Map(c), UCBOREncode_AddUInt64_3(c, INT_LABEL(1), 2), Close(c); },
       "a1 01 02", 1},
      {"wrapped empty map",
       [](auto c) { UCBOREncode_OpenMap_3(c, NONE, UCBOR_WRAP_IN_BYTES), Close(c); }, "41 a0", 1},
      {"wrapped array of 24",
       [](auto c) {
         // The array is 2 head bytes plus 24 members, 26 or 0x1a bytes, which is past 23 and so
         // gives the byte string the two-byte head 58 1a. The label goes in front of the byte
         // string, not inside it.
         UCBOREncode_OpenArray_3(c, TEXT_LABEL("w"), UCBOR_WRAP_IN_BYTES);
         for (int i = 0; i < 24; i++) UInt(c, 0);
         Close(c);
       },
       "61 77 58 1a 98 18 000000000000000000000000000000000000000000000000", 2},
      {"24 zeros",
       [](auto c) {
         // 24 is the smallest count that no longer fits in the initial byte, hence 98 18 rather
         // than a single head byte.
         Arr(c);
         for (int i = 0; i < 24; i++) UInt(c, 0);
         Close(c);
       },
       "98 18 000000000000000000000000000000000000000000000000", 1},
      {"-1", [](auto c) { Int(c, -1); }, "20", 1},
      {"-24", [](auto c) { Int(c, -24); }, "37", 1},
      {"-25", [](auto c) { Int(c, -25); }, "38 18", 1},
      {"INT64_MIN", [](auto c) { Int(c, INT64_MIN); }, "3b 7fffffffffffffff", 1},
      {"INT64_MAX", [](auto c) { Int(c, INT64_MAX); }, "1b 7fffffffffffffff", 1},
      {"2^32", [](auto c) { UInt(c, 4294967296ull); }, "1b 0000000100000000", 1},
      {"65535", [](auto c) { UInt(c, 65535); }, "19 ffff", 1},
      {"65536", [](auto c) { UInt(c, 65536); }, "1a 00010000", 1},
      {"255/256", [](auto c) { UInt(c, 255), UInt(c, 256); }, "18ff 190100", 2},
      {"2^32-1", [](auto c) { UInt(c, 0xFFFFFFFFu); }, "1a ffffffff", 1},
      {"float 1.0", [](auto c) { Flt(c, 1.0f); }, "fa 3f800000", 1},
      {"float 0.0 keeps width", [](auto c) { Flt(c, 0.0f); }, "fa 00000000", 1},
      {"double 1.0", [](auto c) { Dbl(c, 1.0); }, "fb 3ff0000000000000", 1},
      {"double 0.0 keeps width", [](auto c) { Dbl(c, 0.0); }, "fb 0000000000000000", 1},
      {"tag 1 on 0", [](auto c) { UCBOREncode_AddInt64_3(c, TAG(1), 0); }, "c1 00", 1},
      {"label a on 0", [](auto c) { UCBOREncode_AddInt64_3(c, TEXT_LABEL("a"), 0); }, "61 61 00",
       2},
      {"label and tag order",
       [](auto c) { UCBOREncode_AddUInt64_3(c, UCBOR_NO_TEXT_LABEL, -3, 1000, 7); },
       "22 d9 03e8 07", 2},
      {"both labels: text wins",
       [](auto c) { UCBOREncode_AddUInt64_3(c, "k", 5, UCBOR_NO_TAG, 7); }, "61 6b 07", 2},
      {"raw simple 24", [](auto c) { UCBOREncode_AddRawSimple_3(c, NONE, 24); }, "f8 18", 1},
      {"raw simple 19", [](auto c) { UCBOREncode_AddRawSimple_3(c, NONE, 19); }, "f3", 1},
      {"raw simple 255", [](auto c) { UCBOREncode_AddRawSimple_3(c, NONE, 255); }, "f8 ff", 1},
      {"simple 20..23",
       [](auto c) {
         // These four are single bytes, 0xe0 plus the value: 20 gives f4 and 23 gives f7.
         for (uint32_t s = 20; s <= 23; s++) UCBOREncode_AddSimple_3(c, NONE, s);
       },
       "f4 f5 f6 f7", 4},
      {"map with an even count",
       [](auto c) { Map(c), UInt(c, 1), UInt(c, 2), UInt(c, 3), UInt(c, 4), Close(c); },
       "a2 01 02 03 04", 1},
      {"text of exact length, no terminator",
       [](auto c) { UCBOREncode_AddText_3(c, NONE, "abcdef", 3); }, "63 616263", 1},
      {"empty strings",
       [](auto c) {
         // A null pointer is fine when the length is zero. With a length of 3 the error table
         // expects UCBOR_ERR_NO_ROOM instead.
         UCBOREncode_AddBytes_3(c, NONE, nullptr, 0);
         UCBOREncode_AddText_3(c, NONE, nullptr, 0);
       },
       "40 60", 2},
      {"tagged map with label",
       [](auto c) {
         // The inner map's label and tag are both passed to its open call. The label comes first
         // (61 6d), then the tag head (55799 is 0xd9f7, so d9 d9f7), then the empty map. Label and
         // map make one pair, hence a1 outside.
         Map(c);
         UCBOREncode_OpenMap_3(c, "m", UCBOR_NO_INT_LABEL, 55799, UCBOR_NO_WRAP);
         Close(c);
         Close(c);
       },
       "a1 61 6d d9d9f7 a0", 1},
      {"tag 2^32", [](auto c) { UCBOREncode_AddUInt64_3(c, TAG(4294967296ull), 0); },
       "db 0000000100000000 00", 1},
      // The largest tag the argument can carry; 2^64-1 itself means "no tag"
      // (a decoded tag 2^64-1 is re-emitted as a raw head, see the decode tests).
      {"tag 2^64-2", [](auto c) { UCBOREncode_AddUInt64_3(c, TAG(0xFFFFFFFFFFFFFFFEull), 0); },
       "db fffffffffffffffe 00", 1},
      {"tag 2^64-1 is no tag", [](auto c) { UCBOREncode_AddUInt64_3(c, TAG(UINT64_MAX), 0); }, "00",
       1},
      {"string length 24 head",
       [](auto c) { UCBOREncode_AddBytes_3(c, NONE, U8("012345678901234567890123"), 24); },
       "58 18 303132333435363738393031323334353637383930313233", 1},

      // RFC 8949 Appendix A.
      {"A 0", [](auto c) { UInt(c, 0); }, "00", 1},
      {"A 1", [](auto c) { UInt(c, 1); }, "01", 1},
      {"A 10", [](auto c) { UInt(c, 10); }, "0a", 1},
      {"A 23", [](auto c) { UInt(c, 23); }, "17", 1},
      {"A 24", [](auto c) { UInt(c, 24); }, "1818", 1},
      {"A 25", [](auto c) { UInt(c, 25); }, "1819", 1},
      {"A 100", [](auto c) { UInt(c, 100); }, "1864", 1},
      {"A 1000", [](auto c) { UInt(c, 1000); }, "1903e8", 1},
      {"A 1000000", [](auto c) { UInt(c, 1000000); }, "1a000f4240", 1},
      {"A 10^12", [](auto c) { UInt(c, 1000000000000ull); }, "1b000000e8d4a51000", 1},
      {"A 2^64-1", [](auto c) { UInt(c, UINT64_MAX); }, "1bffffffffffffffff", 1},
      {"A -10", [](auto c) { Int(c, -10); }, "29", 1},
      {"A -100", [](auto c) { Int(c, -100); }, "3863", 1},
      {"A -1000", [](auto c) { Int(c, -1000); }, "3903e7", 1},
      {"A 1.1", [](auto c) { Dbl(c, 1.1); }, "fb3ff199999999999a", 1},
      {"A 100000.0 single", [](auto c) { Flt(c, 100000.0f); }, "fa47c35000", 1},
      {"A 3.4028234663852886e+38", [](auto c) { Flt(c, 3.4028234663852886e+38f); }, "fa7f7fffff",
       1},
      {"A 1.0e+300", [](auto c) { Dbl(c, 1.0e+300); }, "fb7e37e43c8800759c", 1},
      {"A -4.1", [](auto c) { Dbl(c, -4.1); }, "fbc010666666666666", 1},
      {"A Infinity single", [](auto c) { Flt(c, INFINITY); }, "fa7f800000", 1},
      {"A -Infinity single", [](auto c) { Flt(c, -INFINITY); }, "faff800000", 1},
      {"A Infinity double", [](auto c) { Dbl(c, INFINITY); }, "fb7ff0000000000000", 1},
      {"A -Infinity double", [](auto c) { Dbl(c, -INFINITY); }, "fbfff0000000000000", 1},
      {"A simple(16)", [](auto c) { UCBOREncode_AddRawSimple_3(c, NONE, 16); }, "f0", 1},
      {"A 0(date)", [](auto c) { UCBOREncode_AddText_3(c, TAG(0), "2013-03-21T20:04:00Z", 20); },
       "c074323031332d30332d32315432303a30343a30305a", 1},
      {"A 1(1363896240)", [](auto c) { UCBOREncode_AddUInt64_3(c, TAG(1), 1363896240); },
       "c11a514b67b0", 1},
      {"A 1(1363896240.5)", [](auto c) { UCBOREncode_AddDouble_3(c, TAG(1), 1363896240.5); },
       "c1fb41d452d9ec200000", 1},
      {"A 23(h'01020304')",
       [](auto c) { UCBOREncode_AddBytes_3(c, TAG(23), U8("\x01\x02\x03\x04"), 4); },
       "d74401020304", 1},
      {"A 24(h'6449455446')", [](auto c) { UCBOREncode_AddBytes_3(c, TAG(24), U8("\x64IETF"), 5); },
       "d818456449455446", 1},
      {"A 32(uri)", [](auto c) { UCBOREncode_AddText_3(c, TAG(32), "http://www.example.com", 22); },
       "d82076687474703a2f2f7777772e6578616d706c652e636f6d", 1},
      {"A 2(bignum)",
       [](auto c) { UCBOREncode_AddBytes_3(c, TAG(2), U8("\x01\0\0\0\0\0\0\0\0"), 9); },
       "c249010000000000000000", 1},
      {"A 3(bignum)",
       [](auto c) { UCBOREncode_AddBytes_3(c, TAG(3), U8("\x01\0\0\0\0\0\0\0\0"), 9); },
       "c349010000000000000000", 1},
      {"A h''", [](auto c) { UCBOREncode_AddBytes_3(c, NONE, U8(""), 0); }, "40", 1},
      {"A h'01020304'", [](auto c) { UCBOREncode_AddBytes_3(c, NONE, U8("\x01\x02\x03\x04"), 4); },
       "4401020304", 1},
      {"A \"\"", [](auto c) { Text(c, ""); }, "60", 1},
      {"A \"a\"", [](auto c) { Text(c, "a"); }, "6161", 1},
      {"A \"IETF\"", [](auto c) { Text(c, "IETF"); }, "6449455446", 1},
      {"A quote backslash", [](auto c) { Text(c, "\"\\"); }, "62225c", 1},
      {"A u-umlaut", [](auto c) { Text(c, "\xc3\xbc"); }, "62c3bc", 1},
      {"A water", [](auto c) { Text(c, "\xe6\xb0\xb4"); }, "63e6b0b4", 1},
      {"A []", [](auto c) { Arr(c), Close(c); }, "80", 1},
      {"A [1,2,3]", [](auto c) { Arr(c), UInt(c, 1), UInt(c, 2), UInt(c, 3), Close(c); },
       "83010203", 1},
      {"A [1,[2,3],[4,5]]",
       [](auto c) {
         // Each Close ends the latest open array, so the two inner arrays count as one item each
         // and the outer head is 83: 1, [2,3], [4,5].
         Arr(c), UInt(c, 1);
         Arr(c), UInt(c, 2), UInt(c, 3), Close(c);
         Arr(c), UInt(c, 4), UInt(c, 5), Close(c);
         Close(c);
       },
       "8301820203820405", 1},
      {"A [1..25]",
       [](auto c) {
         // The head is 98 19 for 25 members. The last two members, 24 and 25, need two bytes each,
         // so the array ends in 1818 1819.
         Arr(c);
         for (uint64_t i = 1; i <= 25; i++) UInt(c, i);
         Close(c);
       },
       "98190102030405060708090a0b0c0d0e0f101112131415161718181819", 1},
      {"A {1:2,3:4}",
       [](auto c) {
         // A map head carries pairs while the encoder counts items: two labels and two values are
         // 4 items, so the head is a2.
         Map(c);
         UCBOREncode_AddUInt64_3(c, INT_LABEL(1), 2);
         UCBOREncode_AddUInt64_3(c, INT_LABEL(3), 4);
         Close(c);
       },
       "a201020304", 1},
      {"A {a:1,b:[2,3]}",
       [](auto c) {
         // The members 2 and 3 are counted at the array's own level. The map sees only a, 1, b and
         // the array, which is 4 items or two pairs.
         Map(c);
         UCBOREncode_AddUInt64_3(c, TEXT_LABEL("a"), 1);
         UCBOREncode_OpenArray_3(c, TEXT_LABEL("b"), UCBOR_NO_WRAP);
         UInt(c, 2), UInt(c, 3), Close(c);
         Close(c);
       },
       "a26161016162820203", 1},
      {"A [a,{b:c}]",
       [](auto c) {
         Arr(c), Text(c, "a"), Map(c);
         UCBOREncode_AddText_3(c, TEXT_LABEL("b"), "c", 1);
         Close(c), Close(c);
       },
       "826161a161626163", 1},
      {"A {a:A,...,e:E}",
       [](auto c) {
         Map(c);
         // Each call adds a label and a value, so five calls make 10 items and the head a5.
         const char *keys[] = {"a", "b", "c", "d", "e"}, *vals[] = {"A", "B", "C", "D", "E"};
         for (int i = 0; i < 5; i++) UCBOREncode_AddText_3(c, TEXT_LABEL(keys[i]), vals[i], 1);
         Close(c);
       },
       "a56161614161626142616361436164614461656145", 1},
  };
  return v;
}

TEST(Encode, Vectors) {
  for (const Vector &v : Vectors()) {
    // The checks below are EXPECTs tagged with the vector's name, so one bad vector does not stop
    // the rest from being tried.
    lt_test::Encoding e = EncodeTwoPass(v.build);
    EXPECT_EQ(UCBOR_SUCCESS, e.rc) << v.name;
    EXPECT_EQ(Normalise(v.hex), e.hex) << v.name;
    EXPECT_EQ(v.items, e.items) << v.name;
  }
}

TEST(Encode, AddRawEmbedsWithItemCount) {
  // The inner encoding has no enclosing container. It is a bare run of items, 01 02 61 78 61 79,
  // that AddRaw can splice into another encoding.
  uint8_t inner_area[16];
  UCBOREncodeCtx inner;
  UCBOREncode_Init(&inner, inner_area, sizeof inner_area);
  UCBOREncode_AddUInt64_3(&inner, INT_LABEL(1), 2);
  UCBOREncode_AddText_3(&inner, TEXT_LABEL("x"), "y", 1);
  UCBOREncoded raw;
  ASSERT_EQ(UCBOR_SUCCESS, UCBOREncode_Finish2(&inner, &raw));
  // Two labels and two values. The outer map relies on this count for its head, as the raw bytes
  // alone do not show how many items they hold without being decoded.
  EXPECT_EQ(4, raw.items);

  // The raw run brings 4 items and the last call a label and a value, 6 in all, so the head is a3.
  // Counted as a single item, the run would leave the map with 3 and the close would fail as odd.
  lt_test::Encoding e = EncodeTwoPass([&](auto c) {
    Map(c);
    UCBOREncode_AddRaw(c, raw);
    UCBOREncode_AddUInt64_3(c, INT_LABEL(9), 9);
    Close(c);
  });
  EXPECT_EQ(Normalise("a3 0102 6178 6179 0909"), e.hex);

  // A size-only inner pass can be measured into a size-only outer pass.
  UCBOREncodeCtx outer;
  UCBOREncode_Init(&outer, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY);
  // The null pointer is acceptable because a size-only pass adds up lengths without needing the
  // source bytes. Seven bytes are declared and seven are reported.
  UCBOREncode_AddRaw(&outer, UCBOREncoded{{nullptr, 7}, 2});
  size_t len = 0;
  EXPECT_EQ(UCBOR_SUCCESS, UCBOREncode_Finish(&outer, &len));
  EXPECT_EQ(7u, len);
}

// Finishes a context built over a generous area.
uint32_t FinishOf(const lt_test::Build &build, size_t area_size = 64) {
  // The area is real, not size-only, and the builder runs just once. This matters to the case that
  // adds bytes from a null source, which fails only when bytes have to be written.
  std::vector<uint8_t> area(area_size);
  UCBOREncodeCtx ctx;
  UCBOREncode_Init(&ctx, area.data(), area.size());
  build(&ctx);
  UCBOREncoded enc;
  return UCBOREncode_Finish2(&ctx, &enc);
}

// Checks which code Finish2 reports. In general the first error stays, but a close with nothing
// open and an over-long string or raw run replace an error set before them.
TEST(Encode, ErrorTable) {
  struct Case {
    const char *name;
    lt_test::Build build;
    uint32_t rc;
  } cases[] = {
      {"eleven opens",
       [](auto c) {
         // Ten levels may be open at once, so the first ten opens succeed and the eleventh sets
         // the error.
         for (int i = 0; i < 11; i++) Arr(c);
       },
       UCBOR_ERR_TOO_DEEP},
      {"ten opens, closed",
       [](auto c) {
         for (int i = 0; i < 10; i++) Arr(c);
         for (int i = 0; i < 10; i++) Close(c);
       },
       UCBOR_SUCCESS},
      // A map closed on a label without its value would make the next item
      // after it that value.
      {"map of three items", [](auto c) { Map(c), UInt(c, 1), UInt(c, 2), UInt(c, 3), Close(c); },
       UCBOR_ERR_ODD_MAP_ITEMS},
      {"map of one item", [](auto c) { Map(c), UInt(c, 1), Close(c); }, UCBOR_ERR_ODD_MAP_ITEMS},
      {"map holding one map", [](auto c) { Map(c), Map(c), Close(c), Close(c); },
       UCBOR_ERR_ODD_MAP_ITEMS},
      {"odd inner map, even outer",
       [](auto c) { Map(c), UInt(c, 1), Map(c), UInt(c, 2), Close(c), Close(c); },
       UCBOR_ERR_ODD_MAP_ITEMS},
      {"odd map keeps an earlier error",
       [](auto c) { Map(c), UInt(c, 1), UCBOREncode_AddSimple_3(c, NONE, 24), Close(c); },
       UCBOR_ERR_BAD_SIMPLE_VALUE},
      {"a raw run of two items makes a map even",
       [](auto c) {
         // The declared item count, here 2, is what makes the map even and lets it close. The cast
         // only drops const to fit the pointer field's type.
         static const uint8_t run[] = {0x01, 0x02};
         Map(c), UCBOREncode_AddRaw(c, UCBOREncoded{{const_cast<uint8_t *>(run), 2}, 2}), Close(c);
       },
       UCBOR_SUCCESS},
      {"a raw run of one item leaves it odd",
       [](auto c) {
         // The same shape with a declared count of 1 leaves a label without a value, so the close
         // reports an odd map.
         static const uint8_t run[] = {0x01};
         Map(c), UCBOREncode_AddRaw(c, UCBOREncoded{{const_cast<uint8_t *>(run), 1}, 1}), Close(c);
       },
       UCBOR_ERR_ODD_MAP_ITEMS},
      {"close with nothing open", [](auto c) { Close(c); }, UCBOR_ERR_CLOSE_WITHOUT_OPEN},
      {"close replaces earlier error",
       [](auto c) {
         // 0 lies outside the 20 to 23 that the simple adder takes, so an error is already set
         // when Close finds nothing open. The later code is the one reported.
         UCBOREncode_AddSimple_3(c, NONE, 0);
         Close(c);
       },
       UCBOR_ERR_CLOSE_WITHOUT_OPEN},
      {"one array open", [](auto c) { Arr(c); }, UCBOR_ERR_STILL_OPEN},
      {"bad simple", [](auto c) { UCBOREncode_AddSimple_3(c, NONE, 24); },
       UCBOR_ERR_BAD_SIMPLE_VALUE},
      {"bad simple 19", [](auto c) { UCBOREncode_AddSimple_3(c, NONE, 19); },
       UCBOR_ERR_BAD_SIMPLE_VALUE},
      {"bad simple 276 (not truncated to 20)",
       [](auto c) { UCBOREncode_AddSimple_3(c, NONE, 276); }, UCBOR_ERR_BAD_SIMPLE_VALUE},
      {"string too large", [](auto c) { UCBOREncode_AddBytes_3(c, NONE, nullptr, 0xFFFFFFFFu); },
       UCBOR_ERR_TOO_LARGE},
      {"text too large replaces earlier error",
       [](auto c) {
         // Twelve opens in all, two past the limit, so UCBOR_ERR_TOO_DEEP is already set when the
         // over-long text arrives and takes its place.
         Arr(c);
         for (int i = 0; i < 11; i++) Arr(c);
         UCBOREncode_AddText_3(c, NONE, nullptr, SIZE_MAX);
       },
       UCBOR_ERR_TOO_LARGE},
      {"raw too large",
       [](auto c) {
         UCBOREncode_AddRaw(c, UCBOREncoded{{nullptr, SIZE_MAX}, 1});
       },
       UCBOR_ERR_TOO_LARGE},
      {"first error stays",
       [](auto c) {
         // Only ten of the eleven opens take a level, so the ten closes balance them and do not
         // trigger the close-without-open error. The last open would fit again, yet the first
         // error must still be the one reported.
         for (int i = 0; i < 11; i++) Arr(c);
         for (int i = 0; i < 10; i++) Close(c);
         Arr(c);
       },
       UCBOR_ERR_TOO_DEEP},
      {"real write without source bytes",
       [](auto c) { UCBOREncode_AddBytes_3(c, NONE, nullptr, 3); }, UCBOR_ERR_NO_ROOM},
  };
  // FinishOf uses its default of 64 bytes, more than these cases need, so the UCBOR_ERR_NO_ROOM in
  // the last case comes from the missing source and not from a short area.
  for (const Case &c : cases) EXPECT_EQ(c.rc, FinishOf(c.build)) << c.name;
}

// The value must be checked before anything is written. If the label went out first, the refused
// call would leave 4 stray bytes (63 and "abc") and one counted item.
TEST(Encode, BadSimpleWritesNothingNotEvenItsLabel) {
  uint8_t area[8];
  UCBOREncodeCtx ctx;
  UCBOREncode_Init(&ctx, area, sizeof area);
  UCBOREncode_AddSimple_3(&ctx, TEXT_LABEL("abc"), 24);
  EXPECT_EQ(0u, UsefulOutBuf_BytesUsed(&ctx.out));
  // levels[0] is the top level, which holds the item count while no container is open.
  EXPECT_EQ(0, ctx.levels[0].count);
}

TEST(Encode, NoRoomReportedOnlyAtFinish) {
  // The encoder is told about the first 3 bytes only. The rest is a guard pattern that shows any
  // write past the end.
  uint8_t area[3 + lt_test::GUARD_LEN];
  memset(area, lt_test::GUARD, sizeof area);
  UCBOREncodeCtx ctx;
  UCBOREncode_Init(&ctx, area, 3);
  // Needs 6 bytes, one for the head and five for the text, where only 3 exist.
  UCBOREncode_AddBytes_3(&ctx, NONE, U8("hello"), 5);
  EXPECT_EQ(UCBOR_SUCCESS, ctx.error);  // the adders see nothing
  // This item is a single byte and would fit in the area by itself. Finish must still report the
  // earlier overflow, so room found later does not clear it.
  UCBOREncode_AddUInt64_3(&ctx, NONE, 1);
  size_t len = 0;
  EXPECT_EQ(UCBOR_ERR_NO_ROOM, UCBOREncode_Finish(&ctx, &len));
  // Checks only the guard bytes. What the failed encoding left in the first 3 bytes is not
  // specified here.
  for (size_t i = 3; i < sizeof area; i++) EXPECT_EQ(lt_test::GUARD, area[i]);
}

// In size-only mode and in a real area with room (where items are written
// in place): the same limit.
TEST(Encode, ItemLimitPerLevel) {
  // Large enough for the longest run below, 65537 bytes, so running out of room cannot hide the
  // item limit.
  std::vector<uint8_t> roomy(200000);
  for (uint8_t *area : {static_cast<uint8_t *>(nullptr), roomy.data()}) {
    const size_t size = area == nullptr ? USEFUL_BUF_SIZE_ONLY_CAPACITY : roomy.size();
    // The top level has no container head, yet it must obey the same limit as an array, so both
    // are filled.
    for (bool top : {false, true}) {
      UCBOREncodeCtx ctx;
      UCBOREncode_Init(&ctx, area, size);
      if (!top) Arr(&ctx);
      // 65534 (0xFFFE) is the largest count a level accepts, and reaching it must not set an
      // error.
      for (int i = 0; i < 65534; i++) UInt(&ctx, 0);
      EXPECT_EQ(UCBOR_SUCCESS, ctx.error);
      // First show that a full array still closes and finishes. A closed array takes no more
      // items, so the context is then initialised again over the same area and refilled, ready for
      // the one item too many.
      if (!top) {
        Close(&ctx);
        size_t len = 0;
        ASSERT_EQ(UCBOR_SUCCESS, UCBOREncode_Finish(&ctx, &len));
        EXPECT_EQ(3u + 65534u, len);  // 99 FF FE + the zeros
        if (area != nullptr) {
          EXPECT_EQ("99fffe00", lt_test::ToHex(area, 4));
        }
        UCBOREncode_Init(&ctx, area, size);
        Arr(&ctx);
        for (int i = 0; i < 65534; i++) UInt(&ctx, 0);
      }
      // The 65535th item. Unlike a lack of room, this error shows in the context at once, without
      // waiting for Finish.
      UInt(&ctx, 0);
      EXPECT_EQ(UCBOR_ERR_TOO_MANY_ITEMS, ctx.error) << top;
    }
  }
}

TEST(Encode, ItemLimitCountsLabelsContainersAndRaw) {
  // The pairs below take at most 4 bytes each, about 131000 bytes in all, so the real area has
  // room throughout.
  std::vector<uint8_t> roomy(400000);
  for (uint8_t *area : {static_cast<uint8_t *>(nullptr), roomy.data()}) {
    const size_t size = area == nullptr ? USEFUL_BUF_SIZE_ONLY_CAPACITY : roomy.size();
    UCBOREncodeCtx ctx;
    UCBOREncode_Init(&ctx, area, size);
    Map(&ctx);
    // 32766 pairs are 65532 items, leaving space for exactly one more pair.
    for (int i = 0; i < 32766; i++) UCBOREncode_AddUInt64_3(&ctx, INT_LABEL(i), 0);
    UCBOREncode_AddUInt64_3(&ctx, INT_LABEL(1), 0);  // label 65533, value 65534
    EXPECT_EQ(UCBOR_SUCCESS, ctx.error);
    // Opening a container counts as adding an item to its parent, so the open itself fails on a
    // full map.
    UCBOREncode_OpenArray_3(&ctx, NONE, UCBOR_NO_WRAP);  // would be the 65535th
    EXPECT_EQ(UCBOR_ERR_TOO_MANY_ITEMS, ctx.error);
    // A label that fits with a value that does not: the same on both
    // paths (the value's bytes are counted, the error says the encoding
    // is void).
    UCBOREncode_Init(&ctx, area, size);
    Map(&ctx);
    // The label 1 is repeated on purpose. The encoder does not look for duplicate labels, and
    // 32766 pairs again give 65532 items.
    for (int i = 0; i < 32766; i++) UCBOREncode_AddUInt64_3(&ctx, INT_LABEL(1), 0);
    // One item without a label makes the total odd, so a single slot is left and the next labelled
    // add splits across the limit: its label is item 65534 and its value would be 65535.
    UCBOREncode_AddUInt64_3(&ctx, NONE, 0);  // 65533 items
    const size_t before = UsefulOutBuf_BytesUsed(&ctx.out);
    UCBOREncode_AddText_3(&ctx, TEXT_LABEL("k"), "v", 1);
    EXPECT_EQ(UCBOR_ERR_TOO_MANY_ITEMS, ctx.error);
    // Both parts are still written, 61 6b for the label and 61 76 for the value, so the byte count
    // grows by 4 although the error is set.
    EXPECT_EQ(before + 4, UsefulOutBuf_BytesUsed(&ctx.out));
    if (area != nullptr) {
      EXPECT_EQ("616b6176", lt_test::ToHex(area + before, 4));
    }
  }
  UCBOREncodeCtx ctx;

  UCBOREncode_Init(&ctx, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY);
  // The item count is taken as declared. One byte claiming 65534 items is accepted and fills the
  // level.
  UCBOREncode_AddRaw(&ctx, UCBOREncoded{{nullptr, 1}, 65534});
  EXPECT_EQ(UCBOR_SUCCESS, ctx.error);
  // An empty run that claims one item still goes over, because the limit is on items and not on
  // bytes.
  UCBOREncode_AddRaw(&ctx, UCBOREncoded{{nullptr, 0}, 1});
  EXPECT_EQ(UCBOR_ERR_TOO_MANY_ITEMS, ctx.error);
}

TEST(Encode, FailedInitLeavesContextDead) {
  UCBOREncodeCtx ctx;
  // 2^32 is one more than the largest capacity Init accepts, which the next test covers.
  UCBOREncode_Init(&ctx, nullptr, 0x100000000ull);
  EXPECT_EQ(UCBOR_ERR_TOO_LARGE, ctx.error);
  UCBOREncodeCtx before;
  // A byte copy of the whole struct, padding included, lets the memcmp below catch a change to any
  // part of the context.
  memcpy(&before, &ctx, sizeof ctx);
  Arr(&ctx);
  UCBOREncode_AddSimple_3(&ctx, NONE, 99);
  // On a live context, closing with nothing open replaces an earlier error. After a failed Init
  // even that must not happen, and the original code has to stay.
  Close(&ctx);
  Close(&ctx);
  UCBOREncode_AddRaw(&ctx, UCBOREncoded{{nullptr, 1}, 1});
  EXPECT_EQ(0, memcmp(&before, &ctx, sizeof ctx));
  size_t len = 0;
  // Both ways of finishing report the error from Init, so a caller that checks only at the end
  // still learns of it.
  EXPECT_EQ(UCBOR_ERR_TOO_LARGE, UCBOREncode_Finish(&ctx, &len));
  UCBOREncoded enc;
  EXPECT_EQ(UCBOR_ERR_TOO_LARGE, UCBOREncode_Finish2(&ctx, &enc));
}

TEST(Encode, LargestAreaAccepted) {
  UCBOREncodeCtx ctx;
  // 0xFFFFFFFF is the top of the accepted range, one below the size that the previous test sees
  // refused.
  UCBOREncode_Init(&ctx, nullptr, 0xFFFFFFFFu);
  EXPECT_EQ(UCBOR_SUCCESS, ctx.error);
}

TEST(Encode, FinishTwiceSameResult) {
  uint8_t area[8];
  UCBOREncodeCtx ctx;
  UCBOREncode_Init(&ctx, area, sizeof area);
  // 500 encodes as 19 01f4, which gives the 3 bytes checked below.
  UInt(&ctx, 500);
  UCBOREncoded a, b;
  ASSERT_EQ(UCBOR_SUCCESS, UCBOREncode_Finish2(&ctx, &a));
  // Finishing must not alter the context. The second call has to yield the same pointer, length
  // and item count as the first.
  ASSERT_EQ(UCBOR_SUCCESS, UCBOREncode_Finish2(&ctx, &b));
  EXPECT_EQ(a.bytes.ptr, b.bytes.ptr);
  EXPECT_EQ(3u, b.bytes.len);
  EXPECT_EQ(1, b.items);
}

TEST(Encode, WrapAtEveryHeadWidth) {
  // The byte-string head covers the container's own head plus members, at
  // every length threshold.
  for (size_t n : {0u, 21u, 22u, 23u, 24u, 252u, 253u, 254u, 300u, 65532u, 65533u, 70000u}) {
    std::vector<uint8_t> payload(n, 0x55);
    lt_test::Encoding e = EncodeTwoPass([&](auto c) {
      UCBOREncode_OpenArray_3(c, NONE, UCBOR_WRAP_IN_BYTES);
      UCBOREncode_AddBytes_3(c, NONE, payload.data(), payload.size());
      Close(c);
    });
    ASSERT_EQ(UCBOR_SUCCESS, e.rc);
    std::vector<uint8_t> bytes = lt_test::Hex(e.hex);
    // Head size for the payload's own byte string: lengths below 24 sit in the initial byte,
    // larger ones add 1, 2 or 4 bytes.
    size_t inner_head = n < 24 ? 1 : n < 256 ? 2 : n < 65536 ? 3 : 5;
    // The leading 1 is the array head, 0x81. For n = 22 the inner part is 1 + 1 + 22 = 24 bytes,
    // so the outer head grows to 2 and the total is 26. For n = 21 it is 23 bytes and the outer
    // head stays at 1.
    size_t inner = 1 + inner_head + n;
    size_t outer_head = inner < 24 ? 1 : inner < 256 ? 2 : inner < 65536 ? 3 : 5;
    EXPECT_EQ(outer_head + inner, bytes.size()) << n;
    // The top three bits hold the major type, and 010 (0x40) marks a byte string.
    EXPECT_EQ(0x40, bytes[0] & 0xE0) << n;
    // The one-element array head must follow the outer head directly. A gap or overlap left by
    // moving the members would show up here.
    EXPECT_EQ(0x81, bytes[outer_head]) << n;
  }
}

}  // namespace

// Container heads are written over a reservation at close: heads longer than
// the reservation move the members up, exactly. Containers whose heads take
// 1, 2, 3 and 5 bytes, wrapped and not, nested, against heads built here
// byte by byte; EncodeTwoPass also checks that an area of exactly the
// measured size suffices and one byte less does not.
namespace {
// Builds a head independently of the encoder, as major type in the top three bits plus the
// shortest argument. HeadHex(2, 300) starts from 0x40, adds 25 for a two-byte argument and gives
// "59012c". There is no eight-byte form, so n must be below 2^32.
std::string HeadHex(uint8_t major, uint64_t n) {
  char buf[32];
  const unsigned ib = static_cast<unsigned>(major) << 5;
  if (n < 24)
    snprintf(buf, sizeof buf, "%02x", ib | static_cast<unsigned>(n));
  else if (n < 0x100)
    snprintf(buf, sizeof buf, "%02x%02x", ib | 24, static_cast<unsigned>(n));
  else if (n < 0x10000)
    snprintf(buf, sizeof buf, "%02x%04x", ib | 25, static_cast<unsigned>(n));
  else
    snprintf(buf, sizeof buf, "%02x%08x", ib | 26, static_cast<unsigned>(n));
  // Converts to std::string, so the caller gets its own copy and not a pointer into the local
  // buffer.
  return buf;
}
}  // namespace

TEST(Encode, HeadsOverTheReservationAtEverySize) {
  for (size_t len : {0u, 1u, 20u, 21u, 22u, 23u, 24u, 250u, 251u, 252u, 253u, 254u, 255u, 256u,
                     65530u, 65533u, 65534u, 65535u, 65536u}) {
    const std::vector<uint8_t> bytes(len, 0x5A);
    std::string body;
    for (size_t i = 0; i < len; i++) body += "5a";
    // An array of one byte string. At len = 22 this is 81, 56 and the body, 24 bytes in all.
    const std::string inner = "81" + HeadHex(2, len) + body;  // [h'5a..']
    for (bool wrap : {false, true}) {
      lt_test::Encoding e = EncodeTwoPass([&](UCBOREncodeCtx *c) {
        UCBOREncode_OpenArray_3(c, NONE, wrap ? UCBOR_WRAP_IN_BYTES : UCBOR_NO_WRAP);
        UCBOREncode_AddBytes_3(c, NONE, bytes.data(), bytes.size());
        UCBOREncode_CloseArray(c);
      });
      ASSERT_EQ(UCBOR_SUCCESS, e.rc) << len;
      // Two hex digits make a byte, hence the division. The 24 bytes from len = 22 get the
      // wrapping head 5818, while 23 bytes from len = 21 get the single byte 57.
      const std::string want = wrap ? HeadHex(2, inner.size() / 2) + inner : inner;
      EXPECT_EQ(want, e.hex) << len << (wrap ? " wrapped" : "");
    }
  }
  // Counts across the head sizes, nested two deep inside a wrapped map.
  for (size_t count : {23u, 24u, 255u, 256u}) {
    lt_test::Encoding e = EncodeTwoPass([&](UCBOREncodeCtx *c) {
      UCBOREncode_OpenMap_3(c, NONE, UCBOR_WRAP_IN_BYTES);
      // The array is the value of label 1, so the map holds one pair. Its wrapping head depends on
      // the final size of the array, which is known only after the inner close.
      UCBOREncode_OpenArray_3(c, INT_LABEL(1), UCBOR_NO_WRAP);
      for (size_t i = 0; i < count; i++) UCBOREncode_AddUInt64_3(c, NONE, 0);
      UCBOREncode_CloseArray(c);
      UCBOREncode_CloseArray(c);
    });
    ASSERT_EQ(UCBOR_SUCCESS, e.rc) << count;
    // Each zero item is the byte 00, two digits. For count = 24 the array is 9818 plus 24 bytes,
    // 26 in all; with a101 in front the map is 28 bytes and its wrapping head is 581c.
    const std::string array = HeadHex(4, count) + std::string(2 * count, '0');
    const std::string map = "a101" + array;
    EXPECT_EQ(HeadHex(2, map.size() / 2) + map, e.hex) << count;
  }
}

// Every adder under every kind of label, against bytes built here: labels
// of 0, 23 and 24 bytes (the last too long for the in-place path), integer
// labels across their head widths, and a tag (the general path). Each is run
// by EncodeTwoPass over the exact area and over one with room to spare.
TEST(Encode, LabelledAddersOnBothPaths) {
  // The labels below keep c_str() pointers into these two strings, so both must outlive the table
  // and stay unmodified.
  const std::string l23(23, 'a'), l24(24, 'b');
  struct Label {
    // Set to UCBOR_NO_TEXT_LABEL when the row uses an integer label; `number` then carries the
    // label.
    const char *text;
    int64_t number;
    uint64_t tag;
    std::string hex;  // the label's bytes and the tag's head
  };
  const std::vector<Label> labels = {
      {"", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, "60"},
      {l23.c_str(), UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, "77" + lt_test::ToHex(U8(l23.c_str()), 23)},
      {l24.c_str(), UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, "7818" + lt_test::ToHex(U8(l24.c_str()), 24)},
      {UCBOR_NO_TEXT_LABEL, 23, UCBOR_NO_TAG, "17"},
      {UCBOR_NO_TEXT_LABEL, 24, UCBOR_NO_TAG, "1818"},
      {UCBOR_NO_TEXT_LABEL, -25, UCBOR_NO_TAG, "3818"},
      {UCBOR_NO_TEXT_LABEL, 70000, UCBOR_NO_TAG, "1a00011170"},
      {UCBOR_NO_TEXT_LABEL, INT64_MIN, UCBOR_NO_TAG, "3b7fffffffffffffff"},
      {"t", UCBOR_NO_INT_LABEL, 1, "6174c1"},
  };
  // 300 bytes is 0x012c, which forces a two-byte length and so the head 59012c.
  const std::vector<uint8_t> big(300, 0x42);
  struct Adder {
    const char *name;
    // Passes the label's text, number and tag on to one encoder call. It must add exactly one
    // value, since the test places it in a map with a single pair.
    std::function<void(UCBOREncodeCtx *, const Label &)> add;
    std::string hex;  // the item
  };
  const std::vector<Adder> adders = {
      {"text",
       [](auto c, const Label &l) { UCBOREncode_AddText_3(c, l.text, l.number, l.tag, "xy", 2); },
       "627879"},
      {"bytes",
       [&](auto c, const Label &l) {
         UCBOREncode_AddBytes_3(c, l.text, l.number, l.tag, big.data(), big.size());
       },
       "59012c" + lt_test::ToHex(big.data(), big.size())},
      {"uint",
       [](auto c, const Label &l) {
         UCBOREncode_AddUInt64_3(c, l.text, l.number, l.tag, UINT64_MAX);
       },
       "1bffffffffffffffff"},
      {"int",
       [](auto c, const Label &l) { UCBOREncode_AddInt64_3(c, l.text, l.number, l.tag, -500); },
       "3901f3"},
      {"simple",
       [](auto c, const Label &l) {
         UCBOREncode_AddSimple_3(c, l.text, l.number, l.tag, CBOR_SIMPLE_NULL);
       },
       "f6"},
      {"raw simple",
       [](auto c, const Label &l) { UCBOREncode_AddRawSimple_3(c, l.text, l.number, l.tag, 200); },
       "f8c8"},
      {"float",
       [](auto c, const Label &l) { UCBOREncode_AddFloat_3(c, l.text, l.number, l.tag, 1.5f); },
       "fa3fc00000"},
      {"double",
       [](auto c, const Label &l) { UCBOREncode_AddDouble_3(c, l.text, l.number, l.tag, 1.5); },
       "fb3ff8000000000000"},
      {"array",
       [](auto c, const Label &l) {
         // Label and tag go with the open call. The close takes neither, and happens here so that
         // the adder leaves nothing open.
         UCBOREncode_OpenArray_3(c, l.text, l.number, l.tag, UCBOR_NO_WRAP);
         UCBOREncode_CloseArray(c);
       },
       "80"},
      {"wrapped map",
       [](auto c, const Label &l) {
         // The label and tag precede the byte string, and the wrapped map a0 is its only content,
         // hence 41 a0.
         UCBOREncode_OpenMap_3(c, l.text, l.number, l.tag, UCBOR_WRAP_IN_BYTES);
         UCBOREncode_CloseArray(c);
       },
       "41a0"},
  };
  // Runs the full cross of 10 adders and 9 labels. The expected bytes are joined from the two
  // tables, so a new row in either is covered without further work.
  for (const Adder &a : adders) {
    for (const Label &l : labels) {
      lt_test::Encoding e = EncodeTwoPass([&](UCBOREncodeCtx *c) {
        // The map gives the label a value to pair with. Together they are 2 items, so the head is
        // a1; an adder that miscounted would change the head or fail the close as odd.
        UCBOREncode_OpenMap_3(c, NONE, UCBOR_NO_WRAP);
        a.add(c, l);
        UCBOREncode_CloseArray(c);
      });
      ASSERT_EQ(UCBOR_SUCCESS, e.rc) << a.name;
      EXPECT_EQ("a1" + l.hex + a.hex, e.hex) << a.name << " / " << l.hex;
    }
  }
}
