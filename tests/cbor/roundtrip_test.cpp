// Round trip: random item trees (seeded, so a failure names its seed) are
// encoded in two passes and decoded back with the same types, values,
// labels, tags and nesting levels.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "cbor/decode.h"
#include "cbor/encode.h"
#include "cbor_test_util.h"
#include "random_tree.h"

using namespace lt_test;

namespace {

// Checks that decoding gives back what was encoded, by walking the source tree and the decoder in
// step. For each seed the test encodes a tree, then ExpectNodes visits its nodes in order while
// ExpectNode pulls one decoded item for each. Label, tag and level are compared first, then the
// scalar value or, through ExpectContainerBody, the members. Both sides must advance together, so
// a fatal failure stops the walk instead of comparing unrelated items.
constexpr int ROUNDTRIP_SEEDS = 400;

std::string View(const UsefulBuf &b) {
  return std::string(reinterpret_cast<const char *>(b.ptr), b.len);
}

// Tags 0 to 62 each have the bit of their number, and bit 63 stands for the self-described tag.
// Tag 62 therefore gives 1 << 62, while tag 63, like other large tags, gives 0.
uint64_t ExpectedTagBits(uint64_t tag) {
  if (tag == UCBOR_NO_TAG) return 0;
  if (tag <= 62) return 1ull << tag;
  if (tag == CBOR_TAG_SELF_DESCRIBED) return 1ull << 63;
  return 0;
}

void ExpectLabel(const Node &n, const UCBORDecodedItem &it) {
  switch (n.label_kind) {
    case LabelKind::None:
      EXPECT_EQ(UCBOR_LABEL_NONE, it.labelType);
      break;
    case LabelKind::Text:
      ASSERT_EQ(UCBOR_LABEL_TEXT, it.labelType);
      EXPECT_EQ(n.text_label, View(it.label.string));
      break;
    case LabelKind::Int:
      ASSERT_EQ(UCBOR_LABEL_INT64, it.labelType);
      EXPECT_EQ(n.int_label, it.label.i64);
      break;
  }
}

void ExpectScalarValue(const Node &n, const UCBORDecodedItem &it) {
  switch (n.kind) {
    case Kind::UInt:
      if (n.tag == CBOR_TAG_EPOCH_DATE) break;
      if (n.u > static_cast<uint64_t>(INT64_MAX)) {
        ASSERT_EQ(UCBOR_TYPE_UINT64, it.type);
        EXPECT_EQ(n.u, it.value.u64);
      } else {
        ASSERT_EQ(UCBOR_TYPE_INT64, it.type);
        EXPECT_EQ(static_cast<int64_t>(n.u), it.value.i64);
      }
      break;
    case Kind::Int:
      if (n.tag == CBOR_TAG_EPOCH_DATE) {
        ASSERT_EQ(UCBOR_TYPE_DATE_EPOCH, it.type);
        EXPECT_EQ(n.i, it.value.date.seconds);
        EXPECT_EQ(0.0, it.value.date.fraction);
      } else {
        ASSERT_EQ(UCBOR_TYPE_INT64, it.type);
        EXPECT_EQ(n.i, it.value.i64);
      }
      break;
    case Kind::Bytes: {
      uint8_t want = n.tag == CBOR_TAG_POS_BIGNUM   ? UCBOR_TYPE_POS_BIGNUM
                     : n.tag == CBOR_TAG_NEG_BIGNUM ? UCBOR_TYPE_NEG_BIGNUM
                                                    : UCBOR_TYPE_BYTES;
      ASSERT_EQ(want, it.type);
      EXPECT_EQ(n.str, View(it.value.string));
      break;
    }
    case Kind::Text:
      ASSERT_EQ(n.tag == CBOR_TAG_DATE_STRING ? UCBOR_TYPE_DATE_STRING : UCBOR_TYPE_TEXT, it.type);
      EXPECT_EQ(n.str, View(it.value.string));
      break;
    case Kind::Simple:
      EXPECT_EQ(n.simple, it.type);
      break;
    case Kind::RawSimple:
      if (n.simple >= CBOR_SIMPLE_FALSE && n.simple <= CBOR_SIMPLE_UNDEFINED) {
        EXPECT_EQ(n.simple, it.type);
      } else {
        ASSERT_EQ(UCBOR_TYPE_UNKNOWN_SIMPLE, it.type);
        EXPECT_EQ(n.simple, it.value.simple);
      }
      break;
    case Kind::Float: {
      ASSERT_EQ(UCBOR_TYPE_FLOAT, it.type);
      uint32_t bits;
      memcpy(&bits, &it.value.f32, sizeof bits);
      EXPECT_EQ(n.f32_bits, bits);
      break;
    }
    case Kind::Double: {
      ASSERT_EQ(UCBOR_TYPE_DOUBLE, it.type);
      uint64_t bits;
      memcpy(&bits, &it.value.f64, sizeof bits);
      EXPECT_EQ(n.f64_bits, bits);
      break;
    }
    default:
      FAIL() << "not a scalar";
  }
}

void ExpectNodes(UCBORDecodeCtx *ctx, const std::vector<Node> &nodes, uint8_t level);

void ExpectContainerBody(UCBORDecodeCtx *ctx, const Node &n, const UCBORDecodedItem &it,
                         uint8_t level) {
  ASSERT_EQ(n.kind == Kind::Map ? UCBOR_TYPE_MAP : UCBOR_TYPE_ARRAY, it.type);
  size_t members = 0;
  // A Raw child counts as the items it holds: an array of one UInt and a Raw run of two must
  // report 3.
  for (const Node &c : n.children) members += c.kind == Kind::Raw ? c.children.size() : 1;
  size_t want_count = n.kind == Kind::Map ? members : members;  // map members are entries
  ASSERT_EQ(want_count, it.value.count);
  ExpectNodes(ctx, n.children, static_cast<uint8_t>(level + 1));
}

void ExpectNode(UCBORDecodeCtx *ctx, const Node &n, uint8_t level) {
  UCBORDecodedItem it;
  ASSERT_EQ(UCBOR_SUCCESS, UCBORDecode_GetNext(ctx, &it));
  EXPECT_EQ(level, it.nestingLevel);
  ExpectLabel(n, it);
  // 0 is reported for an untagged item but is also the date-string tag's number. The tagBits check
  // below tells them apart: no bits against bit 0.
  EXPECT_EQ(n.tag == UCBOR_NO_TAG ? 0 : n.tag, it.tag);
  EXPECT_EQ(ExpectedTagBits(n.tag), it.tagBits);
  if (n.kind != Kind::Array && n.kind != Kind::Map) {
    ExpectScalarValue(n, it);
    return;
  }
  if (!n.wrap) {
    ExpectContainerBody(ctx, n, it, level);
    return;
  }
  // A wrapped container: a byte string whose content is the container alone.
  ASSERT_EQ(UCBOR_TYPE_BYTES, it.type);
  UCBORDecodeCtx inner;
  UCBORDecode_Init(&inner, it.value.string.ptr, it.value.string.len, UCBOR_DECODE_MODE_NORMAL);
  // The label and tag were checked on the byte string, so the copy drops them. Clearing wrap makes
  // the recursive call expect the container itself, at level 0 of the inner decoder.
  Node bare = n;
  bare.wrap = false;
  bare.tag = UCBOR_NO_TAG;
  bare.label_kind = LabelKind::None;
  ExpectNode(&inner, bare, 0);
  UCBORDecodedItem after;
  // Nothing may follow the container inside the string.
  EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_GetNext(&inner, &after));
  EXPECT_EQ(UCBOR_SUCCESS, UCBORDecode_Finish(&inner));
}

void ExpectNodes(UCBORDecodeCtx *ctx, const std::vector<Node> &nodes, uint8_t level) {
  for (const Node &n : nodes) {
    if (n.kind == Kind::Raw) {
      ExpectNodes(ctx, n.children, level);
    } else {
      ExpectNode(ctx, n, level);
    }
    // An ASSERT leaves only the function it is in, so each level of the recursion has to look for
    // the failure itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(RoundTrip, RandomTrees) {
  size_t total_bytes = 0;
  for (int seed = 1; seed <= ROUNDTRIP_SEEDS; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TreeGen gen(static_cast<uint64_t>(seed), GenOptions{});
    std::vector<Node> top = gen.TopLevel();
    Encoding e = EncodeTwoPass([&](UCBOREncodeCtx *c) { EncodeTop(c, top); });
    ASSERT_EQ(UCBOR_SUCCESS, e.rc);
    EXPECT_EQ(TopLevelItems(top), e.items);
    std::vector<uint8_t> bytes = Hex(e.hex);
    total_bytes += bytes.size();
    UCBORDecodeCtx ctx;
    UCBORDecode_Init(&ctx, bytes.data(), bytes.size(), UCBOR_DECODE_MODE_NORMAL);
    ExpectNodes(&ctx, top, 0);
    if (HasFatalFailure()) return;
    UCBORDecodedItem after;
    EXPECT_EQ(UCBOR_ERR_END_OF_INPUT, UCBORDecode_GetNext(&ctx, &after));
    EXPECT_EQ(UCBOR_SUCCESS, UCBORDecode_Finish(&ctx));
    EXPECT_EQ(0, UCBORDecode_Depth(&ctx));
  }
  EXPECT_GT(total_bytes, 0u);
}

}  // namespace
