/*
 * Checks the DER bytes and the error codes of the ASN.1 writer against encodings spelled out in
 * hex. Most tests hand a build function to Encode, which owns a writer for that one build and
 * returns either the bytes or the error as text, so a single string comparison covers both. Tests
 * that look at the writer between calls, or at the reported length, create their own and must
 * delete it. The fixture compares heap use before and after each test, so a writer left behind
 * fails the test. Injected allocation failures exercise the out-of-memory paths.
 */
#include "cms/asn1_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "der_test_util.h"
#include "platform/host/control/control.h"

using lt_test::Bytes;
using lt_test::Hex;
using lt_test::ToSpacedHex;

namespace {

// Runs build on a fresh writer and returns the encoding (or the error as "E<n>").
std::string Encode(const std::function<void(ASN1Writer *)> &build) {
  ASN1Writer *w = ASN1Writer_new();
  // A failed allocation becomes text that matches no expected encoding, so the comparison fails
  // instead of the build running on a null writer.
  if (w == nullptr) return "no writer";
  build(w);
  Bytes out;
  // The build calls report nothing themselves here; an error they left in the writer comes out at
  // this point. The writer is deleted before the result is looked at, so both outcomes free it.
  uint32_t r = lt_test::Serialize(w, &out);
  ASN1Writer_delete(w);
  if (r != ASN1W_OK) return "E" + std::to_string(r);
  return ToSpacedHex(out);
}

class ASN1WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    // The baseline is taken after the reset, so that TearDown compares two readings from the same
    // state of the host platform.
    heap_before_ = host::heap().current();
  }
  void TearDown() override { EXPECT_EQ(host::heap().current(), heap_before_) << "leak"; }
  size_t heap_before_ = 0;
};

TEST_F(ASN1WriterTest, Integers) {
  // DER wants the fewest two's complement bytes. 128 is 80 in hex, whose top bit would read as a
  // minus sign, so a zero byte goes in front: 00 80. -128 fits in the single byte 80, while -129
  // needs FF 7F.
  struct Case {
    int64_t v;
    const char *der;
  } cases[] = {
      {0, "02 01 00"},
      {-1, "02 01 FF"},
      {127, "02 01 7F"},
      {128, "02 02 00 80"},
      {-128, "02 01 80"},
      {-129, "02 02 FF 7F"},
      {256, "02 02 01 00"},
      {32767, "02 02 7F FF"},
      {32768, "02 03 00 80 00"},
      {INT64_MAX, "02 08 7F FF FF FF FF FF FF FF"},
      {INT64_MIN, "02 08 80 00 00 00 00 00 00 00"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeInteger(w, c.v); }), c.der) << c.v;
}

TEST_F(ASN1WriterTest, PositiveIntegers) {
  // The magnitude is unsigned and big-endian. Leading zeros are dropped, then one is put back if
  // the top bit is set: 00 00 01 FF becomes 01 FF, and FF FF becomes 00 FF FF. An empty magnitude
  // is written as zero.
  struct Case {
    const char *magnitude;
    const char *der;
  } cases[] = {
      {"00 80", "02 02 00 80"},    {"7F", "02 01 7F"},
      {"80", "02 02 00 80"},       {"", "02 01 00"},
      {"00 00 00", "02 01 00"},    {"00 00 01 FF", "02 02 01 FF"},
      {"FF FF", "02 03 00 FF FF"},
  };
  for (const Case &c : cases) {
    Bytes m = Hex(c.magnitude);
    EXPECT_EQ(
        Encode([&](ASN1Writer *w) { ASN1Writer_writePositiveInteger(w, m.data(), m.size()); }),
        c.der)
        << c.magnitude;
  }
  // A null pointer with a non-zero length is refused, whereas the empty case above has length 0
  // and is valid.
  EXPECT_EQ(Encode([](ASN1Writer *w) { ASN1Writer_writePositiveInteger(w, nullptr, 3); }), "E1");
}

TEST_F(ASN1WriterTest, BooleansAndBitStrings) {
  EXPECT_EQ(Encode([](ASN1Writer *w) { ASN1Writer_writeBoolean(w, true); }), "01 01 FF");
  EXPECT_EQ(Encode([](ASN1Writer *w) { ASN1Writer_writeBoolean(w, false); }), "01 01 00");

  uint8_t ab = 0xAB, a8 = 0xA8, one = 0x01;
  // The first content byte says how many low bits of the last byte are unused, and DER wants those
  // bits zero. A8 is 1010 1000, so 3 unused bits are fine; 01 with 1 unused bit has that bit set.
  // A count of 8 is out of range, and with no bytes there is nothing for a count of 1 to refer to.
  struct Case {
    uint8_t unused;
    uint8_t *byte;
    const char *der;
  } cases[] = {
      {0, &ab, "03 02 00 AB"}, {3, &a8, "03 02 03 A8"}, {0, nullptr, "03 01 00"},
      {8, &ab, "E1"},          {1, &one, "E1"},         {1, nullptr, "E1"},
  };
  for (const Case &c : cases) {
    ASN1BitString bits = {c.unused, UsefulBuf{c.byte, c.byte ? 1u : 0u}};
    EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeBitString(w, bits); }), c.der)
        << int(c.unused);
  }
  // A length that the count octet would wrap around is refused, not copied.
  ASN1BitString huge = {0, UsefulBuf{&ab, UINT64_MAX}};
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeBitString(w, huge); }), "E1");
}

TEST_F(ASN1WriterTest, Times) {
  // UTCTime has a two-digit year that stands for 1950 to 2049. These dates sit on both sides of
  // each limit: writePKITime uses UTCTime (tag 17) for 1950 and GeneralizedTime (tag 18) for 1949
  // and 2050.
  ASN1PKITime t2024 = {2024, 6, 1, 12, 34, 56};
  ASN1PKITime t1950 = {1950, 1, 1, 0, 0, 0};
  ASN1PKITime t1949 = {1949, 12, 31, 23, 59, 59};
  ASN1PKITime t2050 = {2050, 1, 1, 0, 0, 0};
  // "240601123456Z"
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeUTCTime(w, t2024); }),
            "17 0D 32 34 30 36 30 31 31 32 33 34 35 36 5A");
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeGeneralizedTime(w, t2024); }),
            "18 0F 32 30 32 34 30 36 30 31 31 32 33 34 35 36 5A");
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writePKITime(w, t1950); }),
            "17 0D 35 30 30 31 30 31 30 30 30 30 30 30 5A");
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writePKITime(w, t1949); }),
            "18 0F 31 39 34 39 31 32 33 31 32 33 35 39 35 39 5A");
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writePKITime(w, t2050); }),
            "18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A");
  // Asked for UTCTime outright, the writer refuses years outside the range; 2050 written as "50"
  // would be read back as 1950.
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeUTCTime(w, t2050); }), "E1");
  EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeUTCTime(w, t1949); }), "E1");
  // Fields that cannot stand for a time are refused rather than written.
  for (ASN1PKITime bad : {ASN1PKITime{2024, 13, 1, 0, 0, 0}, ASN1PKITime{2024, 1, 0, 0, 0, 0},
                          ASN1PKITime{2024, 1, 1, 24, 0, 0}, ASN1PKITime{10000, 1, 1, 0, 0, 0}})
    EXPECT_EQ(Encode([&](ASN1Writer *w) { ASN1Writer_writeGeneralizedTime(w, bad); }), "E1");
}

TEST_F(ASN1WriterTest, ConstructionsAndLengths) {
  EXPECT_EQ(Encode([](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
              ASN1Writer__endConstruction(w);
            }),
            "30 00");
  // Tags up to 30 fit in the identifier byte. From 31 on its low five bits are all ones (context
  // class, constructed: BF) and the tag follows in base 128.
  EXPECT_EQ(Encode([](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_CONTEXT, 31);
              ASN1Writer__endConstruction(w);
            }),
            "BF 1F 00");
  // 200 is 1 * 128 + 72, so it takes two bytes, 81 48, the first with its continuation bit set.
  EXPECT_EQ(Encode([](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_CONTEXT, 200);
              ASN1Writer__endConstruction(w);
            }),
            "BF 81 48 00");
  // 16383 is 127 * 128 + 127, the largest tag that two base-128 bytes can hold.
  EXPECT_EQ(Encode([](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_PRIVATE, 16383);
              ASN1Writer__endConstruction(w);
            }),
            "FF FF 7F 00");
  // Nested: SEQUENCE { INTEGER 5, SET { BOOLEAN TRUE }, [1] { } }, NULL-ish sibling at depth 0.
  EXPECT_EQ(Encode([](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
              ASN1Writer_writeInteger(w, 5);
              ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, 17);
              ASN1Writer_writeBoolean(w, true);
              ASN1Writer__endConstruction(w);
              ASN1Writer__beginConstruction(w, ASN1_CLASS_CONTEXT, 1);
              ASN1Writer__endConstruction(w);
              ASN1Writer__endConstruction(w);
              ASN1Writer_writeEncoding(w, ASN1_ID_NULL, nullptr, 0);
            }),
            "30 0A 02 01 05 31 03 01 01 FF A1 00 05 00");

  // 128 and 256 content bytes: long-form lengths. 126 (253) bytes of OCTET STRING content
  // plus its 2-byte (3-byte) header make 128 (256).
  Bytes c126(126, 0x11), c253(253, 0x22);
  std::string got = Encode([&](ASN1Writer *w) {
    ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
    ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, c126.data(), c126.size());
    ASN1Writer__endConstruction(w);
  });
  EXPECT_EQ(got.substr(0, 14), "30 81 80 04 7E");
  // Spaced hex takes three characters a byte, less the last space: a 3-byte header and 128 content
  // bytes give 392 characters.
  EXPECT_EQ(got.size(), (3u + 128u) * 3u - 1u);
  got = Encode([&](ASN1Writer *w) {
    ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
    ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, c253.data(), c253.size());
    ASN1Writer__endConstruction(w);
  });
  // 256 no longer fits one length byte, hence 82 01 00; the inner 253 is above 127 and takes 81
  // FD.
  EXPECT_EQ(got.substr(0, 20), "30 82 01 00 04 81 FD");
  EXPECT_EQ(got.size(), (4u + 256u) * 3u - 1u);
}

TEST_F(ASN1WriterTest, RawEncodingIsCopiedAsIs) {
  Bytes raw = Hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 4E 4F 4E 45");
  // The 17 raw bytes count towards the enclosing length like any other member: with the 3-byte
  // INTEGER they make 20, or 14 in hex.
  EXPECT_EQ(Encode([&](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
              ASN1Writer_writeRawEncoding(w, raw.data(), raw.size());
              ASN1Writer_writeInteger(w, 1);
              ASN1Writer__endConstruction(w);
            }),
            "30 14 " + ToSpacedHex(raw) + " 02 01 01");
  EXPECT_EQ(Encode([](ASN1Writer *w) { ASN1Writer_writeRawEncoding(w, nullptr, 2); }), "E1");
  EXPECT_EQ(
      Encode([](ASN1Writer *w) { ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, nullptr, 1); }),
      "E1");
}

// Implicit tagging replaces the class and tag of the last member and leaves its content alone. The
// cases differ in what the last member is: a primitive, a construction still open, or a primitive
// inside closed constructions.
TEST_F(ASN1WriterTest, ImplicitTagging) {
  const uint8_t aa = 0xAA;
  EXPECT_EQ(Encode([&](ASN1Writer *w) {
              ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, &aa, 1);
              ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, 0);
            }),
            "80 01 AA");
  // The constructed bit stays: a SEQUENCE retagged [1] is A1.
  EXPECT_EQ(Encode([&](ASN1Writer *w) {
              // Right after the begin, the last member is the construction itself, so the retag
              // applies to it and not to the BOOLEAN written afterwards.
              ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
              ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, 1);
              ASN1Writer_writeBoolean(w, false);
              ASN1Writer__endConstruction(w);
            }),
            "A1 03 01 01 00");
  // After a close the retag reaches the last member; the closed constructions
  // around it grow with it when its identifier gets longer.
  EXPECT_EQ(Encode([&](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
              ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, &aa, 1);
              ASN1Writer__endConstruction(w);
              // 04 01 AA turns into 9F 1F 01 AA, one byte longer, so the length of the closed
              // SEQUENCE has to go from 3 to 4.
              ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, 31);
            }),
            "30 04 9F 1F 01 AA");
  Bytes c124(124, 0x33);
  std::string got = Encode([&](ASN1Writer *w) {
    ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
    ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
    ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, c124.data(), c124.size());
    ASN1Writer__endConstruction(w);
    ASN1Writer__endConstruction(w);
    // The growth passes through two levels. The OCTET STRING's identifier goes from one byte to
    // three, so the inner content reaches 128 bytes and needs the long length form 81 80. That
    // makes the inner SEQUENCE 131 bytes, so the outer length becomes 81 83.
    ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, 200);  // 126 -> 128 bytes
  });
  EXPECT_EQ(got.substr(0, 29), "30 81 83 30 81 80 9F 81 48 7C");
  EXPECT_EQ(got.size(), (3u + 3u + 4u + 124u) * 3u - 1u);

  Bytes raw = Hex("05 00");
  // With nothing written there is no member to retag, and bytes added by writeRawEncoding cannot
  // be retagged either.
  EXPECT_EQ(Encode([](ASN1Writer *w) { ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, 0); }), "E1");
  EXPECT_EQ(Encode([&](ASN1Writer *w) {
              ASN1Writer_writeRawEncoding(w, raw.data(), raw.size());
              ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, 0);
            }),
            "E1");
  EXPECT_EQ(Encode([&](ASN1Writer *w) {
              ASN1Writer_writeBoolean(w, true);
              // 16384 is one past the largest tag allowed, and retagging has the same limit as
              // beginConstruction.
              ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, 16384);
            }),
            "E1");
}

TEST_F(ASN1WriterTest, Misuse) {
  EXPECT_EQ(Encode([](ASN1Writer *w) { ASN1Writer__endConstruction(w); }), "E1");
  // 0x20 is the constructed bit of an identifier, not a class.
  EXPECT_EQ(Encode([](ASN1Writer *w) { ASN1Writer__beginConstruction(w, 0x20, 16); }), "E1")
      << "class bits only";
  EXPECT_EQ(Encode([](ASN1Writer *w) {
              ASN1Writer__beginConstruction(w, ASN1_CLASS_CONTEXT, 16384);
              ASN1Writer__endConstruction(w);
            }),
            "E1");

  ASN1Writer *w = ASN1Writer_new();
  ASSERT_NE(w, nullptr);
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  // A non-zero start value makes it visible that serializing with a construction still open sets
  // the length to 0.
  uint64_t len = 77;
  EXPECT_EQ(ASN1Writer_serialize(w, nullptr, 0, &len), ASN1W_ERR_MISUSE)
      << "construction still open";
  EXPECT_EQ(len, 0u);
  ASN1Writer_delete(w);
  // Deleting a null writer is allowed.
  ASN1Writer_delete(nullptr);
}

TEST_F(ASN1WriterTest, SerializeMeasuresThenWrites) {
  ASN1Writer *w = ASN1Writer_new();
  ASSERT_NE(w, nullptr);
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  // 300 is 01 2C, so the INTEGER takes 4 bytes and the whole SEQUENCE 6.
  ASN1Writer_writeInteger(w, 300);
  ASN1Writer__endConstruction(w);
  uint64_t len = 0;
  // A measuring call is expected to end in NO_ROOM; the length it stores is what the caller must
  // provide next time.
  EXPECT_EQ(ASN1Writer_serialize(w, nullptr, 0, &len), ASN1W_ERR_NO_ROOM);
  EXPECT_EQ(len, 6u);
  uint8_t area[8];
  // The fill value shows which bytes were written, both after the refused 5-byte attempt and past
  // the end of the 6-byte one.
  memset(area, 0xEE, sizeof area);
  EXPECT_EQ(ASN1Writer_serialize(w, area, 5, &len), ASN1W_ERR_NO_ROOM);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(area[0], 0xEE) << "nothing written when it does not fit";
  EXPECT_EQ(ASN1Writer_serialize(w, nullptr, 100, &len), ASN1W_ERR_NO_ROOM)
      << "a null area holds nothing";
  EXPECT_EQ(ASN1Writer_serialize(w, area, 6, &len), ASN1W_OK);
  EXPECT_EQ(ToSpacedHex(Bytes(area, area + 6)), "30 04 02 02 01 2C");
  EXPECT_EQ(area[6], 0xEE) << "not a byte more";
  ASN1Writer_delete(w);
}

TEST_F(ASN1WriterTest, ErrorsAreSticky) {
  ASN1Writer *w = ASN1Writer_new();
  ASSERT_NE(w, nullptr);
  host::faults().fail("vael_malloc");  // the INTEGER's content
  ASN1Writer_writeInteger(w, 1);
  EXPECT_EQ(ASN1Writer_getError(w), ASN1W_ERR_NO_MEMORY)
      << "content allocation: out of memory, like a node";
  // Setting the error to 0 clears it, so the same writer can be used for the next failure.
  ASN1Writer_setError(w, 0);
  host::faults().fail("vael_malloc", 2);  // the INTEGER's node (after its content)
  ASN1Writer_writeInteger(w, 1);
  EXPECT_EQ(ASN1Writer_getError(w), ASN1W_ERR_NO_MEMORY);
  ASN1Writer_writeInteger(w, 2);
  ASN1Writer__endConstruction(w);  // a second failure does not replace the first
  EXPECT_EQ(ASN1Writer_getError(w), ASN1W_ERR_NO_MEMORY);
  uint64_t len = 1234;
  EXPECT_EQ(ASN1Writer_serialize(w, nullptr, 0, &len), ASN1W_ERR_NO_MEMORY);
  EXPECT_EQ(len, 1234u) << "length untouched on a kept error";
  // Any number can be set as the error, and serialize hands it back unchanged.
  ASN1Writer_setError(w, 42);
  EXPECT_EQ(ASN1Writer_serialize(w, nullptr, 0, &len), 42u);
  ASN1Writer_delete(w);
}

// Every allocation of a nested build failing in turn: a clean error, never a crash, no leak.
TEST_F(ASN1WriterTest, AllocationFailureAtEveryStep) {
  Bytes mag = Hex("80 01");
  // Ignores errors on the way, as a caller may: the first error is kept in the writer, and the
  // calls after it must cope with a structure that is partly built.
  auto build = [&](ASN1Writer *w) {
    ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
    ASN1Writer_writeInteger(w, 7);
    ASN1Writer__beginConstruction(w, ASN1_CLASS_CONTEXT, 0);
    ASN1Writer_writePositiveInteger(w, mag.data(), mag.size());
    ASN1Writer_writeGeneralizedTime(w, ASN1PKITime{2030, 2, 3, 4, 5, 6});
    ASN1Writer__endConstruction(w);
    ASN1Writer_writeBoolean(w, true);
    ASN1Writer__endConstruction(w);
  };
  const std::string want = Encode(build);
  ASSERT_EQ(want.substr(0, 2), "30");
  bool reached_success = false;
  // n counts allocations from the writer's own, but the failure is armed after the writer exists,
  // hence n - 1 below. The loop ends once the failure falls beyond the last allocation of the
  // build; 40 is just a bound, and the check after the loop shows it was enough.
  for (uint32_t n = 2; n < 40 && !reached_success; n++) {  // allocation 1 is the writer
    host::faults().reset();
    ASN1Writer *w = ASN1Writer_new();
    ASSERT_NE(w, nullptr);
    host::faults().fail_alloc_after(n - 1);
    build(w);
    Bytes out;
    uint32_t r = lt_test::Serialize(w, &out);
    ASN1Writer_delete(w);
    if (r == ASN1W_OK) {
      reached_success = true;
      EXPECT_EQ(ToSpacedHex(out), want);
    } else {
      EXPECT_EQ(r, ASN1W_ERR_NO_MEMORY) << n << ": a node or its content";
    }
  }
  EXPECT_TRUE(reached_success);
  host::faults().reset();
  host::faults().fail("vael_malloc");
  EXPECT_EQ(ASN1Writer_new(), nullptr);
}

// Content that already lies in the output area goes to its place before any
// header can overwrite it, wherever in the area it stood.
TEST_F(ASN1WriterTest, ContentInsideTheAreaIsMovedIntoPlace) {
  const Bytes content = Hex("01 02 03 04 05 06 07 08 09 0A");
  // The headers take 2 + 3 + 2 bytes, so the content belongs at offset 7 and the encoding ends at
  // 17.
  const std::string want = "30 0F 02 01 07 04 0A 01 02 03 04 05 06 07 08 09 0A";
  // At 7 it stands where it belongs; at 8 it runs past the 17-byte area.
  for (size_t at : {size_t{0}, size_t{3}, size_t{7}, size_t{8}}) {
    // The vector has one byte more than serialize is told about, so content at 8 still lies inside
    // the vector while it ends past the 17-byte output area.
    Bytes area(18, 0xEE);
    std::copy(content.begin(), content.end(), area.begin() + static_cast<long>(at));
    ASN1Writer *w = ASN1Writer_new();
    ASSERT_NE(w, nullptr);
    ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
    ASN1Writer_writeInteger(w, 7);
    // The writer is given a pointer into the area that serialize later fills, so the content has
    // to be moved before the headers are written over it.
    ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, area.data() + at, content.size());
    ASN1Writer__endConstruction(w);
    uint64_t length = 0;
    const uint32_t r = ASN1Writer_serialize(w, area.data(), 17, &length);
    ASN1Writer_delete(w);
    // The length is reported even when the placement is refused.
    EXPECT_EQ(length, 17u);
    if (at == 8) {
      EXPECT_EQ(r, ASN1W_ERR_MISUSE);
      continue;
    }
    EXPECT_EQ(r, ASN1W_OK) << at;
    EXPECT_EQ(ToSpacedHex(Bytes(area.begin(), area.begin() + 17)), want) << at;
  }
}

}  // namespace
