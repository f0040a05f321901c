// The DER reader: hand-checked encodings, its sticky error and the idioms the
// certificate parser builds on.
#include "x509/asn1_reader.h"

#include <gtest/gtest.h>

#include "tests/support/der.h"

using lt_test::Bytes;
using lt_test::Hex;
using lt_test::HexOrNull;
using lt_test::ToHex;

namespace {

struct Reader {
  Bytes data;
  ASN1Reader r;
  explicit Reader(const std::string &hex) : data(Hex(hex)) {
    ASN1Reader_init(&r, data.data(), data.size());
  }
  bool error() const { return ASN1Reader_isError(&r); }
};

TEST(ASN1Reader, Integers) {
  struct Case {
    const char *in;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0201FF", true, -1},
      {"020200FF", true, 255},
      {"020100", true, 0},
      {"02017F", true, 127},
      {"020180", true, -128},
      {"0208FFFFFFFFFFFFFFFF", true, -1},
      {"02087FFFFFFFFFFFFFFF", true, INT64_MAX},
      {"02088000000000000000", true, INT64_MIN},
      {"020300FFFE", true, 0xFFFE},
      {"0200", false, 0},                    // no content octets
      {"0209000000000000000001", false, 0},  // nine octets
      {"0301FF", false, 0},                  // not an INTEGER
      {"0202FF", false, 0},                  // truncated content
  };
  for (const Case &c : cases) {
    Reader rd(c.in);
    int64_t v = 12345;
    ASN1Reader_readInteger(&rd.r, &v);
    EXPECT_EQ(!rd.error(), c.ok) << c.in;
    EXPECT_EQ(v, c.value) << c.in;
  }
}

TEST(ASN1Reader, LargePositiveIntegers) {
  struct Case {
    const char *in;
    const char *out;  // "null" for error
  } cases[] = {
      {"020300 8001", "8001"}, {"02028001", "null"},  // negative
      {"020180", "80"},                               // a single octet as it is
      {"020100", "00"},        {"02020000", "00"},    // exactly one zero octet skipped
      {"0203000001", "0001"},  {"0200", ""},          // empty content as it is
      {"02027F01", "7f01"},
  };
  for (const Case &c : cases) {
    Reader rd(c.in);
    UsefulBuf out;
    ASN1Reader_readLargePositiveInteger(&rd.r, &out);
    EXPECT_EQ(HexOrNull(out), c.out) << c.in;
    EXPECT_EQ(rd.error(), std::string(c.out) == "null") << c.in;
  }
}

// Identifier and length forms, through the raw element read.
TEST(ASN1Reader, IdentifierAndLengthForms) {
  struct Case {
    const char *in;
    bool ok;
    size_t elementLen;
  } cases[] = {
      {"0405 0102030405", true, 7},
      {"048105 0102030405", true, 8},  // non-minimal long form accepted
      {"04820005 0102030405", true, 9},
      {"0480 0000", false, 0},                 // indefinite length
      {"0489 010000000000000000", false, 0},   // nine length octets
      {"0488 FFFFFFFFFFFFFFFF 00", false, 0},  // length overflows the input
      {"0488 0000000000000001 AA", true, 11},  // eight length octets
      {"0406 0102030405", false, 0},           // content runs past the end
      {"1F1E 00", false, 0},                   // high form for tag 30
      {"1F1F 00", true, 3},                    // tag 31
      {"1F8100 00", true, 4},                  // tag 128
      {"1F8180 01 00", false, 0},              // third subsequent octet
      {"1F80 01 00", false, 0},                // leading zero group
      {"1FFF7F 00", true, 4},                  // tag 16383, the largest
      {"1F", false, 0},                        // identifier cut short
      {"1F81", false, 0},
      {"04", false, 0},       // no length
      {"0482 00", false, 0},  // length octets cut short
      {"", false, 0},
  };
  for (const Case &c : cases) {
    Reader rd(c.in);
    UsefulBuf out;
    ASN1Reader_readRawEncoding(&rd.r, &out);
    EXPECT_EQ(!rd.error(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out.ptr, rd.data.data()) << c.in;
      EXPECT_EQ(out.len, c.elementLen) << c.in;
    } else {
      EXPECT_EQ(out.ptr, nullptr) << c.in;
      EXPECT_EQ(out.len, 0u) << c.in;
    }
  }
}

TEST(ASN1Reader, HighTagNumbersMatchExactly) {
  // [31] and [128] context, constructed, entered by number.
  Reader a("BF1F 00");
  EXPECT_NE(ASN1Reader__enter(&a.r, 0xA0, 31), 0u);
  Reader b("BF8100 00");
  EXPECT_EQ(ASN1Reader__enter(&b.r, 0xA0, 127), 0u);
  EXPECT_TRUE(b.error());
  Reader c("BF8100 00");
  EXPECT_NE(ASN1Reader__enter(&c.r, 0xA0, 128), 0u);
  Reader d("BF1F 00");
  EXPECT_EQ(ASN1Reader__enter(&d.r, 0x80, 31), 0u) << "constructed bit must match";
  Reader e("3000");
  EXPECT_EQ(ASN1Reader__enter(&e.r, 0x20, 16384), 0u) << "tag number beyond 14 bits";
  EXPECT_TRUE(e.error());
}

TEST(ASN1Reader, BooleansNullsAndSets) {
  struct Case {
    const char *in;
    bool ok;
    uint8_t value;
  } bools[] = {{"0101FF", true, 1}, {"010101", true, 1},    {"010100", true, 0},
               {"0100", false, 0},  {"01020000", false, 0}, {"0201FF", false, 0}};
  for (const Case &c : bools) {
    Reader rd(c.in);
    uint8_t v = 7;
    ASN1Reader_readBoolean(&rd.r, &v);
    EXPECT_EQ(!rd.error(), c.ok) << c.in;
    EXPECT_EQ(v, c.value) << c.in;
  }
  Reader n1("0500");
  ASN1Reader_readNull(&n1.r);
  EXPECT_FALSE(n1.error());
  Reader n2("050100");
  ASN1Reader_readNull(&n2.r);
  EXPECT_TRUE(n2.error());
  Reader s("3103 020101");
  UsefulBuf set;
  ASN1Reader_readSet(&s.r, &set);
  EXPECT_EQ(HexOrNull(set), "020101");
  Reader q("3003 020101");
  ASN1Reader_readSet(&q.r, &set);
  EXPECT_TRUE(q.error());
  EXPECT_EQ(HexOrNull(set), "null");
}

TEST(ASN1Reader, BitStrings) {
  Reader a("030205A0");
  ASN1BitString bs;
  ASN1Reader_readBitString(&a.r, &bs);
  EXPECT_EQ(bs.unusedBits, 5);
  EXPECT_EQ(HexOrNull(bs.bytes), "a0");
  Reader e("0300");
  ASN1Reader_readBitString(&e.r, &bs);
  EXPECT_TRUE(e.error());

  struct Case {
    const char *in;
    bool ok;
    uint64_t bits;
  } sets[] = {
      {"030205A0", true, 0x5},   // digitalSignature, keyEncipherment
      {"030201FF", true, 0x7F},  // the unused low bit is cleared
      {"03020780", true, 0x1},
      {"03030780FF", true, 0x101},  // 7 unused bits: only the top bit of FF is bit 8
      {"030100", true, 0},          // only the unused-bit octet
      {"0309000102030405060708", true,
       0x10e060a020c04080},                    // bit i counts from the first octet's top
      {"030A00010203040506070809", false, 0},  // nine octets
      {"03020880", true, 0},                   // an unused count of 8 clears the last octet
  };
  for (const Case &c : sets) {
    Reader rd(c.in);
    uint64_t v = 99;
    ASN1Reader_readBitStringIntoUInt64(&rd.r, &v);
    EXPECT_EQ(!rd.error(), c.ok) << c.in;
    EXPECT_EQ(v, c.ok ? c.bits : 0) << c.in;
  }
}

TEST(ASN1Reader, TextStrings) {
  struct Case {
    const char *in;
    bool ok;
    uint32_t type;
  } cases[] = {{"1302 4142", true, 19}, {"0C02 4142", true, 12}, {"1602 4142", true, 22},
               {"1402 4142", true, 20}, {"1E02 0041", false, 0},  // BMPString is not one of them
               {"0402 4142", false, 0}};
  for (const Case &c : cases) {
    Reader rd(c.in);
    UsefulBuf out;
    uint32_t type = 0;
    ASN1Reader_readTextString(&rd.r, &out, &type);
    EXPECT_EQ(!rd.error(), c.ok) << c.in;
    EXPECT_EQ(type, c.type) << c.in;
    EXPECT_EQ(HexOrNull(out), c.ok ? "4142" : "null") << c.in;
  }
}

TEST(ASN1Reader, PkiTimes) {
  struct Case {
    std::string in;  // text with its tag
    bool ok;
    ASN1PKITime t;
  } cases[] = {
      {"U490101000000Z", true, {2049, 1, 1, 0, 0, 0}},
      {"U500101000000Z", true, {1950, 1, 1, 0, 0, 0}},
      {"U991231235959Z", true, {1999, 12, 31, 23, 59, 59}},
      {"U000229120000Z", true, {2000, 2, 29, 12, 0, 0}},
      {"G20491231235958Z", true, {2049, 12, 31, 23, 59, 58}},
      {"G99991399996199Z", true, {9999, 13, 99, 99, 61, 99}},  // values not range-checked
      {"U4901010000Z", false, {}},                             // no seconds
      {"U490101000000+0000", false, {}},                       // offset instead of Z
      {"U490101000000", false, {}},                            // no Z
      {"U490101000000ZZ", false, {}},                          // Z not last
      {"U4901010000a0Z", false, {}},                           // non-digit
      {"G20490101000000.5Z", false, {}},                       // fraction
      {"G490101000000Z", false, {}},                           // two-digit year in GeneralizedTime
      {"U2049010100000Z", false, {}},
  };
  for (const Case &c : cases) {
    Bytes text(c.in.begin() + 1, c.in.end());
    Bytes der = c.in[0] == 'U' ? lt_test::Tlv(0x17, text) : lt_test::Tlv(0x18, text);
    der.push_back(0x05);  // a following element stays readable after success
    der.push_back(0x00);
    ASN1Reader r;
    ASN1Reader_init(&r, der.data(), der.size());
    ASN1PKITime t{1, 1, 1, 1, 1, 1};
    ASN1Reader_readPKITime(&r, &t);
    EXPECT_EQ(!ASN1Reader_isError(&r), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(t.year, c.t.year) << c.in;
    EXPECT_EQ(t.month, c.t.month) << c.in;
    EXPECT_EQ(t.day, c.t.day) << c.in;
    EXPECT_EQ(t.hour, c.t.hour) << c.in;
    EXPECT_EQ(t.minute, c.t.minute) << c.in;
    EXPECT_EQ(t.second, c.t.second) << c.in;
    ASN1Reader_readNull(&r);
    EXPECT_FALSE(ASN1Reader_isError(&r)) << c.in;
  }
}

TEST(ASN1Reader, EnterLeave) {
  Reader ok("3006 020101 020102 0500");
  size_t prev = ASN1Reader__enter(&ok.r, 0x20, 16);
  EXPECT_EQ(prev, ok.data.size());
  int64_t a, b;
  ASN1Reader_readInteger(&ok.r, &a);
  ASN1Reader_readInteger(&ok.r, &b);
  ASN1Reader__leave(&ok.r, prev);
  ASN1Reader_readNull(&ok.r);
  EXPECT_FALSE(ok.error());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);

  Reader left("3006 020101 020102");
  prev = ASN1Reader__enter(&left.r, 0x20, 16);
  ASN1Reader_readInteger(&left.r, &a);
  ASN1Reader__leave(&left.r, prev);  // one INTEGER unread
  EXPECT_TRUE(left.error());

  // A read inside the element cannot reach past its end.
  Reader inner("3003 020101 020102");
  prev = ASN1Reader__enter(&inner.r, 0x20, 16);
  ASN1Reader_readInteger(&inner.r, &a);
  ASN1Reader_readInteger(&inner.r, &b);
  EXPECT_TRUE(inner.error());
  ASN1Reader__leave(&inner.r, prev);
  EXPECT_TRUE(inner.error());

  Reader missing("0500");
  EXPECT_EQ(ASN1Reader__enter(&missing.r, 0x20, 16), 0u);
  EXPECT_TRUE(missing.error());
}

TEST(ASN1Reader, ImplicitTagIsUsedOnce) {
  // [1] IMPLICIT BIT STRING (primitive), then a plain BIT STRING.
  Reader rd("8102 0080 0302 0080");
  ASN1BitString bs;
  ASN1Reader__setImplicitTag(&rd.r, 0x80, 1);
  ASN1Reader_readBitString(&rd.r, &bs);
  EXPECT_FALSE(rd.error());
  ASN1Reader_readBitString(&rd.r, &bs);
  EXPECT_FALSE(rd.error());

  // The replacement keeps the type's constructed bit: [1] IMPLICIT SEQUENCE is A1.
  Reader seq("A100");
  UsefulBuf out;
  ASN1Reader__setImplicitTag(&seq.r, 0x80, 1);
  ASN1Reader_readEncoding(&seq.r, 0x30, &out);
  EXPECT_FALSE(seq.error());
  Reader prim("8100");
  ASN1Reader__setImplicitTag(&prim.r, 0x80, 1);
  ASN1Reader_readEncoding(&prim.r, 0x30, &out);
  EXPECT_TRUE(prim.error());

  Reader big("8100");
  ASN1Reader__setImplicitTag(&big.r, 0x80, 16384);
  EXPECT_TRUE(big.error());
  Reader high("9F8100 00");  // [128] implicit, primitive
  ASN1Reader__setImplicitTag(&high.r, 0x80, 128);
  ASN1Reader_readEncoding(&high.r, 0x04, &out);
  EXPECT_FALSE(high.error());
}

// After any failure every read yields nothing, until the caller restores a
// saved position.
TEST(ASN1Reader, ErrorIsStickyAndRestorable) {
  Reader rd("0101FF 020105 0500");
  size_t saved = rd.r.position;
  UsefulBuf out;
  ASN1Reader_readEncoding(&rd.r, 0x04, &out);  // wrong type
  EXPECT_TRUE(rd.error());
  EXPECT_EQ(rd.r.position, SIZE_MAX);
  ASN1Reader_readRawEncoding(&rd.r, &out);
  EXPECT_EQ(HexOrNull(out), "null");
  int64_t v = 3;
  ASN1Reader_readInteger(&rd.r, &v);
  EXPECT_EQ(v, 0);
  uint8_t b = 3;
  ASN1Reader_readBoolean(&rd.r, &b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(ASN1Reader__enter(&rd.r, 0x20, 16), 0u);
  ASN1Reader__leave(&rd.r, rd.data.size());
  EXPECT_TRUE(rd.error());
  EXPECT_EQ(ASN1Reader_remaining(&rd.r), 0u);

  rd.r.position = saved;  // the optional-element idiom
  ASN1Reader_readBoolean(&rd.r, &b);
  ASN1Reader_readInteger(&rd.r, &v);
  ASN1Reader_readNull(&rd.r);
  EXPECT_FALSE(rd.error());
  EXPECT_EQ(b, 1);
  EXPECT_EQ(v, 5);
}

TEST(ASN1Reader, EmptyAndNullInput) {
  ASN1Reader r;
  ASN1Reader_init(&r, nullptr, 0);
  EXPECT_FALSE(ASN1Reader_isError(&r));
  UsefulBuf out;
  ASN1Reader_readRawEncoding(&r, &out);
  EXPECT_TRUE(ASN1Reader_isError(&r));
  ASN1Reader_init(&r, nullptr, 5);
  EXPECT_TRUE(ASN1Reader_isError(&r));
}

// Reads at every cut of an input never go past the cut.
TEST(ASN1Reader, TruncationNeverReadsPast) {
  Bytes full = Hex("3012 0101FF 020300FFFF 1703 393930 0C02 4142 0500");
  for (size_t cut = 0; cut < full.size(); cut++) {
    Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
    ASN1Reader r;
    ASN1Reader_init(&r, part.data(), part.size());
    size_t prev = ASN1Reader__enter(&r, 0x20, 16);
    uint8_t b;
    UsefulBuf u;
    ASN1Reader_readBoolean(&r, &b);
    ASN1Reader_readLargePositiveInteger(&r, &u);
    ASN1Reader_readRawEncoding(&r, &u);
    ASN1Reader_readEncoding(&r, 0x0C, &u);
    ASN1Reader_readNull(&r);
    ASN1Reader__leave(&r, prev);
    EXPECT_TRUE(ASN1Reader_isError(&r)) << cut;
  }
}

}  // namespace
