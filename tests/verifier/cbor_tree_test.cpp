// The verifier's CBOR decoding (libcbor underneath): every well-formed item,
// exact refusals of what is not, and the bounds that hold against hostile
// declared sizes.
#include "verifier/cbor_tree.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

namespace lt {
namespace {

// Feeds CBOR written as hex to DecodeCbor and checks the CborNode tree it builds or, for refused
// input, the reason it gives. Input must be exactly one well-formed item within the depth and item
// limits. Refusal tests match a fragment of the reason, so input turned down for some other cause
// still fails the test. Definite and indefinite encodings are compared as whole trees through
// SameItem.
Bytes H(const std::string &hex) {
  return lt_test::Hex(hex);
}

TEST(CborTree, ReadsIntegersOverTheWholeRange) {
  struct Case {
    const char *hex;
    CborNode::Kind kind;
    // For a negative integer this is CBOR's raw argument n, the value being -1 - n. UINT64_MAX
    // therefore stands for -2^64, which no int64_t could hold.
    uint64_t u;
  } cases[] = {
      {"00", CborNode::kUInt, 0},
      {"1bffffffffffffffff", CborNode::kUInt, UINT64_MAX},
      {"3b7fffffffffffffff", CborNode::kNInt, INT64_MAX},   // -2^63
      {"3bffffffffffffffff", CborNode::kNInt, UINT64_MAX},  // -2^64
      {"f0", CborNode::kSimple, 16},
      {"f8ff", CborNode::kSimple, 255},
  };
  for (const Case &c : cases) {
    CborNode n;
    std::string why;
    ASSERT_TRUE(DecodeCbor(H(c.hex), &n, &why)) << c.hex << ": " << why;
    EXPECT_EQ(n.kind, c.kind) << c.hex;
    EXPECT_EQ(n.u, c.u) << c.hex;
  }
}

// The chunks of an indefinite string are joined: 5f 42 0102 41 03 ff must equal the single string
// 43 010203.
TEST(CborTree, IndefiniteLengthsReadAsTheirDefiniteTwins) {
  const std::pair<const char *, const char *> same[] = {
      {"9f0102ff", "820102"},
      {"bf616101ff", "a1616101"},
      {"5f4201024103ff", "43010203"},
      {"7f6161626260ff", "63616260"},  // "a" "b`" -> "ab`"
      {"9f9fffff", "8180"},
      {"d2d86063616263", "d2d86063616263"},  // tags 18 and 96 kept in order
  };
  for (const auto &[a, b] : same) {
    CborNode x, y;
    std::string why;
    ASSERT_TRUE(DecodeCbor(H(a), &x, &why)) << a << ": " << why;
    ASSERT_TRUE(DecodeCbor(H(b), &y, &why)) << b << ": " << why;
    EXPECT_TRUE(SameItem(x, y)) << a << " vs " << b;
  }
  // Comparing two equal encodings cannot show the tag order, so the list is read directly: the
  // outer tag 18 comes first, then 96.
  CborNode tagged;
  std::string why;
  ASSERT_TRUE(DecodeCbor(H("d2d86001"), &tagged, &why));
  EXPECT_EQ(tagged.tags, (std::vector<uint64_t>{18, 96}));
}

// The reason depends on context: a break after a tag is "outside" at top level (c1ff), but inside
// an open array (9fc1ff) it leaves the tag without its item. f817 is refused because the two-byte
// form of a simple value starts at 32, and 0x17 is 23.
TEST(CborTree, RefusesWhatIsNotOneWellFormedItem) {
  const std::pair<const char *, const char *> cases[] = {
      {"", "empty"},
      {"0001", "1 bytes after the first item"},
      {"ff", "break (0xFF) outside"},
      {"1c", "reserved additional information"},
      {"f817", "below 32"},
      {"5f01ff", "something other than definite chunks"},
      {"5f6161ff", "chunk of another type"},
      {"bf01ff", "after a key without its value"},
      {"c1", "truncated"},
      {"9f01", "truncated"},
      {"5f4101", "truncated"},
      {"c1ff", "break (0xFF) outside"},
      {"9fc1ff", "a tag without its item"},
  };
  for (const auto &[hex, needle] : cases) {
    CborNode n;
    std::string why;
    EXPECT_FALSE(DecodeCbor(H(hex), &n, &why)) << hex;
    EXPECT_NE(why.find(needle), std::string::npos) << hex << ": " << why;
  }
}

// A declared count or length is never allocated up front: each of these
// would ask for far more memory than any machine has.
TEST(CborTree, DeclaredSizesAreNotAllocated) {
  // 9a7fffffff declares 2^31 - 1 items and supplies four empty arrays. The decoder has to run out
  // of input and say so, not fail on memory.
  for (const char *hex : {"9bffffffffffffffff00", "bbffffffffffffffff0000", "5bffffffffffffffff00",
                          "7b7fffffffffffffff41",
                          "9a7fffffff"
                          "80808080"}) {
    CborNode n;
    std::string why;
    EXPECT_FALSE(DecodeCbor(H(hex), &n, &why)) << hex;
    EXPECT_NE(why.find("truncated"), std::string::npos) << hex << ": " << why;
  }
}

TEST(CborTree, DepthAndItemBounds) {
  // 0x81 opens an array of one item, so this is kCborMaxDepth arrays nested around the integer 1.
  // The integer itself adds no level.
  Bytes deepOk(kCborMaxDepth, 0x81);
  deepOk.push_back(0x01);
  CborNode n;
  std::string why;
  EXPECT_TRUE(DecodeCbor(deepOk, &n, &why)) << why;
  Bytes tooDeep(kCborMaxDepth + 1, 0x81);
  tooDeep.push_back(0x01);
  EXPECT_FALSE(DecodeCbor(tooDeep, &n, &why));
  EXPECT_NE(why.find("nested deeper than 256"), std::string::npos) << why;
  // Indefinite containers count the same.
  Bytes indef(kCborMaxDepth + 1, 0x9f);
  // The arrays are never closed, so the reason also shows that depth is checked before the missing
  // breaks are noticed.
  EXPECT_FALSE(DecodeCbor(indef, &n, &why));
  EXPECT_NE(why.find("nested deeper"), std::string::npos) << why;

  Bytes many = {0x9f};
  // The zeros alone reach the limit and the enclosing array goes one over it; the closing break is
  // not an item.
  many.insert(many.end(), kCborMaxItems, 0x00);
  many.push_back(0xff);
  EXPECT_FALSE(DecodeCbor(many, &n, &why));
  EXPECT_NE(why.find("more than 131072 items"), std::string::npos) << why;
  many.erase(many.begin() + 1);  // the array itself counts as one item
  EXPECT_TRUE(DecodeCbor(many, &n, &why)) << why;
  EXPECT_EQ(n.items.size(), kCborMaxItems - 1);
}

// Decoding accepts repeated keys and keeps all three "a" entries, with values 1, 2 and 3, so that
// a later check can still see the repeat.
TEST(CborTree, MapsKeepRepeatedLabelsInOrder) {
  CborNode n;
  std::string why;
  ASSERT_TRUE(DecodeCbor(H("a3616101616102616103"), &n, &why)) << why;
  ASSERT_EQ(n.entries.size(), 3u);
  EXPECT_EQ(n.entries[0].second.u, 1u);
  EXPECT_EQ(n.entries[2].second.u, 3u);
}

}  // namespace
}  // namespace lt
