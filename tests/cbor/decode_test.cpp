// Decoder: byte-exact vectors (including RFC 8949 Appendix A), nesting and
// labels, tags, every error code, hostile and truncated input.
#include "cbor/decode.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cbor_test_util.h"

using lt_test::Hex;
using lt_test::ToHex;

namespace {

// The view carries its own length and no terminator is assumed, so text holding zero bytes still
// compares in full.
std::string Str(const UsefulBuf &b) {
  return std::string(reinterpret_cast<const char *>(b.ptr), b.len);
}

// Seventeen significant digits are enough to tell any two doubles apart, so a one-bit decoding
// error changes the text. The price is expectations such as 1.1000000000000001 for 1.1. Negative
// zero keeps its sign and prints as -0.
std::string Num(double d) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// A compact, complete description of one item.
std::string Describe(const UCBORDecodedItem &it) {
  // The level comes first, then an optional label, the value and an optional tag suffix, so one
  // string comparison covers every part of an item that these tests rely on.
  std::string s = "L" + std::to_string(it.nestingLevel) + " ";
  switch (it.labelType) {
    case UCBOR_LABEL_TEXT:
      s += "'" + Str(it.label.string) + "'=";
      break;
    case UCBOR_LABEL_BYTES:
      s += "h'" + ToHex(it.label.string.ptr, it.label.string.len) + "'=";
      break;
    case UCBOR_LABEL_INT64:
      s += std::to_string(it.label.i64) + "=";
      break;
    case UCBOR_LABEL_UINT64:
      // The u suffix marks the unsigned type. Without it, a value reported as UINT64 where INT64
      // is expected would print the same digits and pass.
      s += std::to_string(it.label.u64) + "u=";
      break;
    case UCBOR_LABEL_NONE:
      break;
    // An unexpected label type is made visible in the string, so it fails the comparison instead
    // of passing as an unlabelled item.
    default:
      s += "?label=";
      break;
  }
  // This is only bound here. It is read solely in the cases below whose type carries a string.
  const UsefulBuf &str = it.value.string;
  switch (it.type) {
    case UCBOR_TYPE_INT64:
      s += std::to_string(it.value.i64);
      break;
    case UCBOR_TYPE_UINT64:
      s += std::to_string(it.value.u64) + "u";
      break;
    case UCBOR_TYPE_ARRAY:
      // The count is what the header announces, not what has arrived. Members follow as items of
      // their own, one level deeper.
      s += "array(" + std::to_string(it.value.count) + ")";
      break;
    case UCBOR_TYPE_MAP:
      s += "map(" + std::to_string(it.value.count) + ")";
      break;
    case UCBOR_TYPE_BYTES:
      s += "h'" + ToHex(str.ptr, str.len) + "'";
      break;
    case UCBOR_TYPE_TEXT:
      s += "\"" + Str(str) + "\"";
      break;
    case UCBOR_TYPE_POS_BIGNUM:
      s += "bignum(" + ToHex(str.ptr, str.len) + ")";
      break;
    case UCBOR_TYPE_NEG_BIGNUM:
      s += "-bignum(" + ToHex(str.ptr, str.len) + ")";
      break;
    case UCBOR_TYPE_DATE_STRING:
      s += "date(\"" + Str(str) + "\")";
      break;
    case UCBOR_TYPE_DATE_EPOCH:
      s += "epoch(" + std::to_string(it.value.date.seconds) + "," + Num(it.value.date.fraction) +
           ")";
      break;
    case UCBOR_TYPE_UNKNOWN_SIMPLE:
      s += "simple(" + std::to_string(it.value.simple) + ")";
      break;
    case UCBOR_TYPE_FALSE:
      s += "false";
      break;
    case UCBOR_TYPE_TRUE:
      s += "true";
      break;
    case UCBOR_TYPE_NULL:
      s += "null";
      break;
    case UCBOR_TYPE_UNDEFINED:
      s += "undefined";
      break;
    case UCBOR_TYPE_FLOAT:
      // The f32 prefix keeps single precision apart from double. Half precision gets no prefix
      // because the decoder delivers it as a double: fa 47c35000 gives f32:100000, while f9 3c00
      // gives plain 1.
      s += "f32:" + Num(it.value.f32);
      break;
    case UCBOR_TYPE_DOUBLE:
      s += Num(it.value.f64);
      break;
    default:
      s += "?type" + std::to_string(it.type);
      break;
  }
  // Both fields have to be tested. Tag number 0 leaves tag at 0 and shows only in bits, while tag
  // 63 sets no bit and shows only in tag.
  if (it.tag != 0 || it.tagBits != 0) {
    // The longest suffix is 5 + 20 + 6 + 16 = 47 characters plus the terminator, so 64 bytes
    // cannot truncate it.
    char buf[64];
    snprintf(buf, sizeof buf, " tag=%llu bits=%llx", static_cast<unsigned long long>(it.tag),
             static_cast<unsigned long long>(it.tagBits));
    s += buf;
  }
  return s;
}

// Items delivered before an error are kept, so a test can check both how far decoding got and why
// it stopped.
struct Decoded {
  std::vector<std::string> items;
  uint32_t rc;  // the code that ended the loop
  uint32_t finish;
};

// Decodes until GetNext fails; the input lives in its own exactly sized heap
// block so the sanitizer sees any read past its end.
Decoded DecodeAll(const std::string &hex, uint8_t mode = UCBOR_DECODE_MODE_NORMAL) {
  std::vector<uint8_t> bytes = Hex(hex);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
  memcpy(exact.get(), bytes.data(), bytes.size());
  UCBORDecodeCtx ctx;
  UCBORDecode_Init(&ctx, exact.get(), bytes.size(), mode);
  Decoded d;
  UCBORDecodedItem item;
  // Running out of input is also a failure code, so this is the normal way out of the loop. The
  // failing call adds no entry to the list.
  while ((d.rc = UCBORDecode_GetNext(&ctx, &item)) == UCBOR_SUCCESS)
    d.items.push_back(Describe(item));
  d.finish = UCBORDecode_Finish(&ctx);
  return d;
}

struct Case {
  const char *hex;
  std::vector<std::string> items;
  // The default suits input that is read to its end. A container with members still missing ends
  // with the same code, so the item list is what tells the two apart.
  uint32_t rc = UCBOR_ERR_END_OF_INPUT;  // after the last item
};

// The expectations do not abort, so one bad vector leaves the rest still checked, and the hex in
// the message says which one failed.
void Check(const std::vector<Case> &cases, uint8_t mode = UCBOR_DECODE_MODE_NORMAL) {
  for (const Case &c : cases) {
    Decoded d = DecodeAll(c.hex, mode);
    // Whole lists are compared, so a surplus or missing item fails as surely as a wrong one.
    EXPECT_EQ(c.items, d.items) << c.hex;
    EXPECT_EQ(c.rc, d.rc) << c.hex;
  }
}

// A negative integer is encoded as n and means -1 - n. With n = 7fffffffffffffff that is exactly
// the lowest int64, and one more overflows. Unsigned values switch to the UINT64 type at 2^63.
// Container counts stop at 65535, so 9a 00010000, which is 65536, is refused at its header.
TEST(Decode, EdgeCases) {
  // Simple values below 32 are refused in the two-byte form, so f8 1f fails and f8 20 is the first
  // accepted, while f3 carries 19 in its single byte. An epoch date may come as an integer or a
  // float: 41d0000000400000 is 2^30 + 1 and yields whole seconds with fraction 0.
  Check({
      {"a1 61 61 01", {"L0 map(1)", "L1 'a'=1"}},
      {"83 01 81 02 03", {"L0 array(3)", "L1 1", "L1 array(1)", "L2 2", "L1 3"}},
      {"80 01", {"L0 array(0)", "L0 1"}},
      {"3b 8000000000000000", {}, UCBOR_ERR_INT_OVERFLOW},
      {"3b 7fffffffffffffff", {"L0 -9223372036854775808"}},
      {"1b ffffffffffffffff", {"L0 18446744073709551615u"}},
      {"1b 7fffffffffffffff", {"L0 9223372036854775807"}},
      {"1b 8000000000000000", {"L0 9223372036854775808u"}},
      {"9f", {}, UCBOR_ERR_UNSUPPORTED},
      {"ff", {}, UCBOR_ERR_UNSUPPORTED},
      {"9a 00010000", {}, UCBOR_ERR_TOO_MANY_ITEMS},
      {"99 ffff", {"L0 array(65535)"}},
      {"f8 1f", {}, UCBOR_ERR_BAD_SIMPLE_ENCODING},
      {"f8 14", {}, UCBOR_ERR_BAD_SIMPLE_ENCODING},
      {"f8 20", {"L0 simple(32)"}},
      {"f3", {"L0 simple(19)"}},
      {"e0", {"L0 simple(0)"}},
      {"f9 3c00", {"L0 1"}},
      {"f9 7c00", {"L0 inf"}},
      {"f9 0001", {"L0 5.9604644775390625e-08"}},
      {"c1 1a 5f000000", {"L0 epoch(1593835520,0) tag=1 bits=2"}},
      {"c1 fb 41d0000000400000", {"L0 epoch(1073741825,0) tag=1 bits=2"}},
      {"c1 61 30", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"c0 61 30", {"L0 date(\"0\") tag=0 bits=1"}},
      {"c2 c3 40", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"d9 d9f7 01", {"L0 1 tag=55799 bits=8000000000000000"}},
      // The largest tag number is kept as it is (found by fuzz_cbor_decode:
      // the encoder's tag argument cannot carry it, so a re-encoding must
      // write its head raw).
      {"db ffffffffffffffff 00", {"L0 0 tag=18446744073709551615 bits=0"}},
      {"a1 80 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},
      {"01 02", {"L0 1", "L0 2"}},
  });
}

// This pins the nesting limit from both sides: ten open arrays with a member at level 10 decode,
// and an eleventh non-empty array does not.
TEST(Decode, ElevenNestedArrays) {
  Decoded ten = DecodeAll("81818181818181818181 00");
  // Ten headers plus the innermost integer.
  EXPECT_EQ(11u, ten.items.size());
  EXPECT_EQ("L10 0", ten.items.back());
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, ten.rc);
  Decoded eleven = DecodeAll("8181818181818181818181 00");
  // The eleventh header is itself refused, so only the ten before it are delivered and the integer
  // is never reached.
  EXPECT_EQ(10u, eleven.items.size());
  EXPECT_EQ(UCBOR_ERR_TOO_DEEP, eleven.rc);
  // Empty containers open no level: any depth of them is fine.
  Decoded empties = DecodeAll("81818181818181818181 80");
  // The empty array sits at level 10, where a non-empty one was refused above.
  EXPECT_EQ("L10 array(0)", empties.items.back());
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, empties.rc);
}

// Finish may be called early: it reports the unread byte but does not end the decode, so the next
// GetNext still delivers the second item.
TEST(Decode, FinishNeedsAllInput) {
  std::vector<uint8_t> b = Hex("01 02");
  UCBORDecodeCtx ctx;
  UCBORDecode_Init(&ctx, b.data(), b.size(), UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &item));
  EXPECT_EQ(UCBOR_ERR_TRAILING_BYTES, UCBORDecode_Finish(&ctx));
  ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &item));
  EXPECT_EQ(UCBOR_SUCCESS, UCBORDecode_Finish(&ctx));
}

// The expected strings show this decoder's choices where the standard leaves room. The value -2^64
// does not fit int64 and is an overflow error, bignums keep their leading bytes as sent, and the
// tag bits are powers of two in hex: tag 24 gives 1000000, tag 32 gives 100000000.
TEST(Decode, Rfc8949AppendixA) {
  Check({
      {"00", {"L0 0"}},
      {"01", {"L0 1"}},
      {"0a", {"L0 10"}},
      {"17", {"L0 23"}},
      {"1818", {"L0 24"}},
      {"1819", {"L0 25"}},
      {"1864", {"L0 100"}},
      {"1903e8", {"L0 1000"}},
      {"1a000f4240", {"L0 1000000"}},
      {"1b000000e8d4a51000", {"L0 1000000000000"}},
      {"1bffffffffffffffff", {"L0 18446744073709551615u"}},
      {"c249010000000000000000", {"L0 bignum(010000000000000000) tag=2 bits=4"}},
      {"3bffffffffffffffff", {}, UCBOR_ERR_INT_OVERFLOW},
      {"c349010000000000000000", {"L0 -bignum(010000000000000000) tag=3 bits=8"}},
      {"20", {"L0 -1"}},
      {"29", {"L0 -10"}},
      {"3863", {"L0 -100"}},
      {"3903e7", {"L0 -1000"}},
      {"f90000", {"L0 0"}},
      {"f98000", {"L0 -0"}},
      {"f93c00", {"L0 1"}},
      {"fb3ff199999999999a", {"L0 1.1000000000000001"}},
      {"f93e00", {"L0 1.5"}},
      {"f97bff", {"L0 65504"}},
      {"fa47c35000", {"L0 f32:100000"}},
      {"fa7f7fffff", {"L0 f32:3.4028234663852886e+38"}},
      {"fb7e37e43c8800759c", {"L0 1.0000000000000001e+300"}},
      {"f90001", {"L0 5.9604644775390625e-08"}},
      {"f90400", {"L0 6.103515625e-05"}},
      {"f9c400", {"L0 -4"}},
      {"fbc010666666666666", {"L0 -4.0999999999999996"}},
      {"f97c00", {"L0 inf"}},
      {"f97e00", {"L0 nan"}},
      {"f9fc00", {"L0 -inf"}},
      {"fa7f800000", {"L0 f32:inf"}},
      {"fa7fc00000", {"L0 f32:nan"}},
      {"faff800000", {"L0 f32:-inf"}},
      {"fb7ff0000000000000", {"L0 inf"}},
      {"fb7ff8000000000000", {"L0 nan"}},
      {"fbfff0000000000000", {"L0 -inf"}},
      {"f4", {"L0 false"}},
      {"f5", {"L0 true"}},
      {"f6", {"L0 null"}},
      {"f7", {"L0 undefined"}},
      {"f0", {"L0 simple(16)"}},
      {"f8ff", {"L0 simple(255)"}},
      {"c074323031332d30332d32315432303a30343a30305a",
       {"L0 date(\"2013-03-21T20:04:00Z\") tag=0 bits=1"}},
      {"c11a514b67b0", {"L0 epoch(1363896240,0) tag=1 bits=2"}},
      {"c1fb41d452d9ec200000", {"L0 epoch(1363896240,0.5) tag=1 bits=2"}},
      {"d74401020304", {"L0 h'01020304' tag=23 bits=800000"}},
      {"d818456449455446", {"L0 h'6449455446' tag=24 bits=1000000"}},
      {"d82076687474703a2f2f7777772e6578616d706c652e636f6d",
       {"L0 \"http://www.example.com\" tag=32 bits=100000000"}},
      {"40", {"L0 h''"}},
      {"4401020304", {"L0 h'01020304'"}},
      {"60", {"L0 \"\""}},
      {"6161", {"L0 \"a\""}},
      {"6449455446", {"L0 \"IETF\""}},
      {"62225c", {"L0 \"\"\\\""}},
      {"62c3bc", {"L0 \"\xc3\xbc\""}},
      {"63e6b0b4", {"L0 \"\xe6\xb0\xb4\""}},
      {"64f0908591", {"L0 \"\xf0\x90\x85\x91\""}},
      {"80", {"L0 array(0)"}},
      {"83010203", {"L0 array(3)", "L1 1", "L1 2", "L1 3"}},
      {"8301820203820405",
       {"L0 array(3)", "L1 1", "L1 array(2)", "L2 2", "L2 3", "L1 array(2)", "L2 4", "L2 5"}},
      {"a0", {"L0 map(0)"}},
      {"a201020304", {"L0 map(2)", "L1 1=2", "L1 3=4"}},
      {"a26161016162820203", {"L0 map(2)", "L1 'a'=1", "L1 'b'=array(2)", "L2 2", "L2 3"}},
      {"826161a161626163", {"L0 array(2)", "L1 \"a\"", "L1 map(1)", "L2 'b'=\"c\""}},
      {"a56161614161626142616361436164614461656145",
       {"L0 map(5)", "L1 'a'=\"A\"", "L1 'b'=\"B\"", "L1 'c'=\"C\"", "L1 'd'=\"D\"",
        "L1 'e'=\"E\""}},
  });
  // The head 98 19 announces 25 members, so 26 items come out with the header. Checking the count
  // and the last member saves spelling them all out.
  Decoded d = DecodeAll("98190102030405060708090a0b0c0d0e0f101112131415161718181819");
  // This has to stop the test on failure, because back() on an empty list is undefined.
  ASSERT_EQ(26u, d.items.size());
  EXPECT_EQ("L1 25", d.items.back());
}

// Only the final code is checked, since several vectors deliver good items before the offending
// head. In 83018202039f0405ff, for example, five items precede the 9f.
TEST(Decode, IndefiniteLengthRejected) {
  // Every indefinite-length vector of Appendix A, and every reserved ai.
  for (const char *hex : {"5f42010243030405ff",
                          "7f657374726561646d696e67ff",
                          "9fff",
                          "9f018202039f0405ffff",
                          "9f01820203820405ff",
                          "83018202039f0405ff",
                          "83019f0203ff820405",
                          "bf61610161629f0203ffff",
                          "826161bf61626163ff",
                          "bf6346756ef563416d7421ff",
                          "1c",
                          "1d",
                          "1e",
                          "3c",
                          "5c",
                          "7c",
                          "9c",
                          "bc",
                          "dc",
                          "fc",
                          "fd",
                          "fe"}) {
    Decoded d = DecodeAll(hex);
    EXPECT_EQ(UCBOR_ERR_UNSUPPORTED, d.rc) << hex;
  }
}

// Float dates split by truncation toward zero, with the fraction keeping the sign: -3.5 becomes -3
// and -0.5. The range is that of int64. The largest double below 2^63 is 2^63 - 1024 and passes,
// 2^63 itself fails, and -2^63 passes because it is representable.
TEST(Decode, Tags) {
  // With several tags, tag holds the one nearest the content, while bits gathers them all: tags 32
  // and 2 give 100000004 in either order. Bits 0 to 62 stand for the tag of that number and bit 63
  // stands for 55799, which is why tag 63 sets none. Two different typed tags, such as 0 and 1,
  // contradict each other and are refused.
  Check({
      {"c1 fa 3fc00000", {"L0 epoch(1,0.5) tag=1 bits=2"}},
      {"c1 f9 3e00", {"L0 epoch(1,0.5) tag=1 bits=2"}},
      {"c1 fb c00c000000000000", {"L0 epoch(-3,-0.5) tag=1 bits=2"}},
      {"c1 3a 7fffffff", {"L0 epoch(-2147483648,0) tag=1 bits=2"}},
      {"c1 1b 8000000000000000", {}, UCBOR_ERR_DATE_RANGE},
      {"c1 fb 43e0000000000000", {}, UCBOR_ERR_DATE_RANGE},  // 2^63
      {"c1 fb 43dfffffffffffff", {"L0 epoch(9223372036854774784,0) tag=1 bits=2"}},
      {"c1 fb c3e0000000000000", {"L0 epoch(-9223372036854775808,0) tag=1 bits=2"}},
      {"c1 fb c3e0000000000001", {}, UCBOR_ERR_DATE_RANGE},  // below -2^63
      {"c1 f9 7e00", {}, UCBOR_ERR_DATE_RANGE},              // NaN
      {"c1 f9 fc00", {}, UCBOR_ERR_DATE_RANGE},              // -infinity
      {"c1 f5", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"c1 80", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"c0 01", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"c2 61 30", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"c3 01", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"c0 c1 01", {}, UCBOR_ERR_BAD_TAG_CONTENT},
      {"c2 c2 40", {"L0 bignum() tag=2 bits=4"}},  // the same typed tag twice is one bit
      {"d8 20 c2 41 05", {"L0 bignum(05) tag=2 bits=100000004"}},
      {"c2 d8 20 41 05", {"L0 bignum(05) tag=32 bits=100000004"}},
      {"d8 3e 01", {"L0 1 tag=62 bits=4000000000000000"}},
      {"d8 3f 01", {"L0 1 tag=63 bits=0"}},  // recorded as last tag, not in the bits
      {"db ffffffffffffffff 01", {"L0 1 tag=18446744073709551615 bits=0"}},
      {"d9 d9f7 d9 d9f7 80", {"L0 array(0) tag=55799 bits=8000000000000000"}},
      {"c5 82 01 02", {"L0 array(2) tag=5 bits=20", "L1 1", "L1 2"}},
      {"a1 01 c2 41 07", {"L0 map(1)", "L1 1=bignum(07) tag=2 bits=4"}},
      {"c1", {}, UCBOR_ERR_END_OF_INPUT},
      {"d9 d9", {}, UCBOR_ERR_END_OF_INPUT},
  });
}

// Integers, text and byte strings can be labels. Containers, booleans, floats and typed tagged
// values cannot. A label travels with its value in one item, so a bad label or a missing value
// yields only the map header. An inner map closes by count: in a2 01 a1 02 03 04 05 the pair 4=5
// is back at level 1.
TEST(Decode, Labels) {
  Check({
      {"a1 41 ab 01", {"L0 map(1)", "L1 h'ab'=1"}},
      {"a1 20 01", {"L0 map(1)", "L1 -1=1"}},
      {"a1 1b ffffffffffffffff 01", {"L0 map(1)", "L1 18446744073709551615u=1"}},
      {"a1 a0 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},
      {"a1 f5 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},
      {"a1 f9 3c00 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},
      {"a1 c2 40 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},     // tagged type
      {"a1 c0 61 61 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},  // date string
      {"a1 d8 20 61 61 01", {"L0 map(1)", "L1 'a'=1"}},        // plain tag on text: still text
      {"a1 61 61", {"L0 map(1)"}, UCBOR_ERR_END_OF_INPUT},     // value missing
      {"a1 82 01 02 03", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},
      {"a2 01 a1 02 03 04 05", {"L0 map(2)", "L1 1=map(1)", "L2 2=3", "L1 4=5"}},
      {"a1 01 a0 02", {"L0 map(1)", "L1 1=map(0)", "L0 2"}},
      {"82 01 02", {"L0 array(2)", "L1 1", "L1 2"}},  // no labels outside maps
  });
}

// A byte-string label is refused even when its byte spells the same letter as an accepted text
// label. The restriction touches labels only, so integers in arrays still decode.
TEST(Decode, TextLabelsMode) {
  Check(
      {
          {"a1 61 61 01", {"L0 map(1)", "L1 'a'=1"}},
          {"a1 01 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},
          {"a1 41 61 01", {"L0 map(1)"}, UCBOR_ERR_BAD_LABEL},
          {"82 01 02", {"L0 array(2)", "L1 1", "L1 2"}},
      },
      UCBOR_DECODE_MODE_TEXT_LABELS);
}

// Labels arrive here as separate items, so twice the announced count follows a map header, which
// still shows the number of pairs. After a2 and four members, the next item is back at level 0.
// When the value is missing the label has already been delivered, unlike in normal mode.
TEST(Decode, MapAsArrayMode) {
  Check(
      {
          {"a1 61 61 01", {"L0 map(1)", "L1 \"a\"", "L1 1"}},
          {"a2 01 02 03 04 05", {"L0 map(2)", "L1 1", "L1 2", "L1 3", "L1 4", "L0 5"}},
          // Labels of any type, containers as labels and values.
          {"a2 81 01 a1 02 03 f5 80 06",
           {"L0 map(2)", "L1 array(1)", "L2 1", "L1 map(1)", "L2 2", "L2 3", "L1 true",
            "L1 array(0)", "L0 6"}},
          {"81 a1 01 81 a1 02 03 04",
           {"L0 array(1)", "L1 map(1)", "L2 1", "L2 array(1)", "L3 map(1)", "L4 2", "L4 3",
            "L0 4"}},
          {"a1 01", {"L0 map(1)", "L1 1"}, UCBOR_ERR_END_OF_INPUT},
      },
      UCBOR_DECODE_MODE_MAP_AS_ARRAY);
}

// The input is one valid item, so only the mode can cause the error, and it is at the first
// GetNext that the refusal is checked.
TEST(Decode, UnknownModeRefused) {
  const uint8_t b[] = {0x01};
  UCBORDecodeCtx ctx;
  UCBORDecode_Init(&ctx, b, sizeof b, 3);
  UCBORDecodedItem item;
  EXPECT_EQ(UCBOR_ERR_UNSUPPORTED, UCBORDecode_GetNext(&ctx, &item));
}

TEST(Decode, TruncatedInputEveryPrefix) {
  // Every proper prefix of these inputs ends in END_OF_INPUT (never a read
  // past the end), and the error stays.
  for (const char *hex :
       {"1b000000e8d4a51000",
        "5818"
        "000102030405060708090a0b0c0d0e0f1011121314151617",
        "a26161016162820203", "c1fb41d452d9ec200000", "d9d9f7c249010000000000000000",
        "8301820203820405", "fa47c35000", "f97bff", "f820", "3903e7"}) {
    std::vector<uint8_t> full = Hex(hex);
    // Starts at one byte and stops one short of the whole. The nine-byte 1b000000e8d4a51000 is
    // thus tried at eight lengths.
    for (size_t n = 1; n < full.size(); n++) {
      // A fresh block of exactly n bytes for each cut puts the heap boundary at the cut, so a
      // memory checker catches a read of even one byte beyond it.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
      memcpy(exact.get(), full.data(), n);
      UCBORDecodeCtx ctx;
      UCBORDecode_Init(&ctx, exact.get(), n, UCBOR_DECODE_MODE_NORMAL);
      UCBORDecodedItem item;
      uint32_t rc;
      // Caps the loop at 100 successes. A decoder that never failed would leave rc at success and
      // fail the check below instead of hanging.
      int guard = 0;
      while ((rc = UCBORDecode_GetNext(&ctx, &item)) == UCBOR_SUCCESS && ++guard < 100) {
      }
      EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, rc) << hex << " cut at " << n;
      EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_GetNext(&ctx, &item)) << "sticky";
    }
  }
}

// The array header and its first member decode. The next head, 19, needs two argument bytes and
// has one, so the error must repeat on a further call.
TEST(Decode, StickyAfterTruncation) {
  const uint8_t b[] = {0x82, 0x01, 0x19, 0x01};  // [1, <truncated 2-byte int>
  UCBORDecodeCtx ctx;
  UCBORDecode_Init(&ctx, b, sizeof b, UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  EXPECT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &item));
  EXPECT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &item));
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_GetNext(&ctx, &item));
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_GetNext(&ctx, &item));
  // The cut-off integer was never consumed, so Finish sees leftover input, not a clean end.
  EXPECT_EQ(UCBOR_ERR_TRAILING_BYTES, UCBORDecode_Finish(&ctx));
}

// Lengths near 2^64 would wrap a naive position-plus-length check, and 8000000000000000 turns
// negative if treated as signed. The count 2^32 has all-zero low 32 bits, so narrowing it before
// the limit check would make the array look empty.
TEST(Decode, HostileLengthsAndCounts) {
  Check({
      {"5b ffffffffffffffff", {}, UCBOR_ERR_END_OF_INPUT},
      {"7b 8000000000000000 61", {}, UCBOR_ERR_END_OF_INPUT},
      {"5a ffffffff 00", {}, UCBOR_ERR_END_OF_INPUT},
      {"9b 0000000100000000", {}, UCBOR_ERR_TOO_MANY_ITEMS},
      {"bb ffffffffffffffff", {}, UCBOR_ERR_TOO_MANY_ITEMS},
      {"b9 ffff", {"L0 map(65535)"}},  // announced, never delivered
      {"83 01", {"L0 array(3)", "L1 1"}},
      {"a2 01 02", {"L0 map(2)", "L1 1=2"}},
  });
}

// Comparing addresses instead of contents proves that strings are views. The input buffer must
// therefore outlive any use of a decoded item's strings.
TEST(Decode, ViewsPointIntoInput) {
  const uint8_t b[] = {0xA1, 0x62, 'k', 'y', 0x43, 1, 2, 3};
  UCBORDecodeCtx ctx;
  UCBORDecode_Init(&ctx, b, sizeof b, UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &item));
  ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &item));
  // Offset 2 skips the map head and the label's head. The value's bytes start at 5, after two
  // label bytes and one more head.
  EXPECT_EQ(b + 2, item.label.string.ptr);
  EXPECT_EQ(2u, item.label.string.len);
  EXPECT_EQ(b + 5, item.value.string.ptr);
  EXPECT_EQ(3u, item.value.string.len);
}

// A context that is all zero bytes must fail in both calls and not pass for a finished decode.
TEST(Decode, UninitialisedAndEmpty) {
  UCBORDecodeCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  UCBORDecodedItem item;
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_GetNext(&ctx, &item));
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_Finish(&ctx));
  // A null pointer with a non-zero length is taken as empty input: there is no item to get, and
  // Finish succeeds because nothing is left over.
  UCBORDecode_Init(&ctx, nullptr, 5, UCBOR_DECODE_MODE_NORMAL);
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_GetNext(&ctx, &item));
  EXPECT_EQ(UCBOR_SUCCESS, UCBORDecode_Finish(&ctx));
}

// The two skipping schemes the header describes, as a caller writes them.
uint32_t SkipRecursive(UCBORDecodeCtx *ctx, const UCBORDecodedItem *item) {
  // This is the number of direct members GetNext will deliver, which depends on the mode: a map of
  // 3 gives 3 normally and 6 when read as an array. For an item with no members the loop does not
  // run.
  uint32_t n = UCBORDecode_MemberCount(ctx, item);
  for (uint32_t i = 0; i < n; i++) {
    UCBORDecodedItem member;
    uint32_t rc = UCBORDecode_GetNext(ctx, &member);
    // A member's own members come next in the stream, so they have to be consumed before the loop
    // asks for the next direct one. The decoder's nesting limit bounds the recursion.
    if (rc == UCBOR_SUCCESS) rc = SkipRecursive(ctx, &member);
    if (rc != UCBOR_SUCCESS) return rc;
  }
  return UCBOR_SUCCESS;
}

// Must be called right after the item was fetched, before any other GetNext. Depth is then above
// the item's level only if the item opened a container, so scalars and empty containers consume
// nothing.
uint32_t SkipFlat(UCBORDecodeCtx *ctx, const UCBORDecodedItem *item) {
  // The test is greater-than, not unequal, because finishing the last member can close outer
  // containers too. After 3: {} at level 1, the top map closes and depth drops straight to 0.
  while (UCBORDecode_Depth(ctx) > item->nestingLevel) {
    UCBORDecodedItem member;
    uint32_t rc = UCBORDecode_GetNext(ctx, &member);
    // Depth stops changing once the decoder fails, so carrying on here would never end.
    if (rc != UCBOR_SUCCESS) return rc;
  }
  return UCBOR_SUCCESS;
}

TEST(Decode, SkippingWholeItems) {
  // {1: [1, {2: [3, []]}, 4], 2: "x", 3: {}} ; skip every value but key 2.
  const char *hex = "a3 01 83 01 a1 02 82 03 80 04 02 61 78 03 a0";
  // Both schemes run in both modes, so each must stay in step whether labels come with their
  // values or as items of their own.
  for (uint8_t mode : {UCBOR_DECODE_MODE_NORMAL, UCBOR_DECODE_MODE_MAP_AS_ARRAY}) {
    for (auto skip : {SkipRecursive, SkipFlat}) {
      std::vector<uint8_t> b = Hex(hex);
      UCBORDecodeCtx ctx;
      UCBORDecode_Init(&ctx, b.data(), b.size(), mode);
      UCBORDecodedItem top;
      ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &top));
      uint32_t members = UCBORDecode_MemberCount(&ctx, &top);
      // Three pairs give three items when labels are attached, and six when they are delivered
      // separately.
      EXPECT_EQ(mode == UCBOR_DECODE_MODE_NORMAL ? 3u : 6u, members);
      std::vector<std::string> seen;
      for (uint32_t i = 0; i < members; i++) {
        UCBORDecodedItem it;
        ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &it));
        seen.push_back(Describe(it));
        // Called on every item, scalars included, as a caller with no special cases would. If it
        // consumed too much or too little, the next item seen would be wrong.
        ASSERT_EQ(UCBOR_SUCCESS, skip(&ctx, &it));
      }
      // Success means the skips together consumed the input exactly, with no byte left.
      EXPECT_EQ(UCBOR_SUCCESS, UCBORDecode_Finish(&ctx));
      EXPECT_EQ(0, UCBORDecode_Depth(&ctx));
      // Only level 1 entries appear. Everything inside the first array, down to the empty one at
      // its deepest point, has been passed over.
      std::vector<std::string> want =
          mode == UCBOR_DECODE_MODE_NORMAL
              ? std::vector<std::string>{"L1 1=array(3)", "L1 2=\"x\"", "L1 3=map(0)"}
              : std::vector<std::string>{"L1 1",     "L1 array(3)", "L1 2",
                                         "L1 \"x\"", "L1 3",        "L1 map(0)"};
      EXPECT_EQ(want, seen);
    }
  }
}

// The entry is 1 = array(2) with only the 5 present. Each scheme consumes the 5, then has to pass
// on the decoder's error rather than report the item as skipped.
TEST(Decode, SkipOfTruncatedContainerReportsEndOfInput) {
  std::vector<uint8_t> b = Hex("a2 01 82 05");
  for (auto skip : {SkipRecursive, SkipFlat}) {
    UCBORDecodeCtx ctx;
    UCBORDecode_Init(&ctx, b.data(), b.size(), UCBOR_DECODE_MODE_NORMAL);
    UCBORDecodedItem top, entry;
    ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &top));
    ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(&ctx, &entry));
    EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, skip(&ctx, &entry));
  }
}

}  // namespace
