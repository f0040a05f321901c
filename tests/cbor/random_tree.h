// Seeded random item trees for the round-trip and oracle tests: what the
// encoder is asked to write, and how each item must come back.
#pragma once
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "cbor/cbor_wire.h"
#include "cbor/decode.h"
#include "cbor/encode.h"
#include "cbor_test_util.h"

namespace lt_test {

// Builds random trees of CBOR items from a seed and drives the encoder with them. In TreeGen, Item
// picks a scalar, a container or a Raw run, and Container calls Item again one level deeper;
// EncodeTop then walks the finished tree and turns its nodes into encoder calls. The tree is
// complete before encoding starts, so a caller can encode it in two passes and still compare the
// decoded items with it. All draws come from one engine, so adding, removing or reordering a draw
// changes the trees that existing seeds give.
enum class Kind { UInt, Int, Bytes, Text, Simple, RawSimple, Float, Double, Array, Map, Raw };
enum class LabelKind { None, Text, Int };

// One record serves all kinds: kind decides which value fields count, and the others keep their
// defaults. TreeGen gives labels to children of a map and sets wrap on arrays and maps alone.
struct Node {
  Kind kind = Kind::UInt;
  LabelKind label_kind = LabelKind::None;
  std::string text_label;
  int64_t int_label = 0;
  uint64_t tag = UCBOR_NO_TAG;
  bool wrap = false;
  uint64_t u = 0;
  int64_t i = 0;
  std::string str;
  uint8_t simple = 0;
  // Kept as bit patterns so that NaN payloads and the sign of zero can be compared exactly.
  uint32_t f32_bits = 0;
  uint64_t f64_bits = 0;
  std::vector<Node> children;  // Array, Map (labelled), Raw (a separate encoding)
};

// When set, neutral tags stay within 40000 to 50000 and the two date tags are not drawn; bignum
// tags still are.
struct GenOptions {
  bool oracle_safe = false;  // only what an independent decoder maps back plainly
};

class TreeGen {
 public:
  TreeGen(uint64_t seed, GenOptions opts) : rng_(seed), opts_(opts) {}

  std::vector<Node> TopLevel() {
    std::vector<Node> top;
    size_t n = Pick(1, 4);
    for (size_t k = 0; k < n; k++) top.push_back(Item(0));
    return top;
  }

 private:
  std::mt19937_64 rng_;
  GenOptions opts_;

  // Both ends are included: Pick(24, 255) takes the remainder by 232 and adds 24. lo must not
  // exceed hi, and the full size_t range would wrap the divisor to 0.
  size_t Pick(size_t lo, size_t hi) { return lo + rng_() % (hi - lo + 1); }
  bool Chance(unsigned percent) { return rng_() % 100 < percent; }

  uint64_t Integer() {
    switch (Pick(0, 5)) {
      case 0:
        return Pick(0, 23);
      case 1:
        return Pick(24, 255);
      case 2:
        return Pick(256, 65535);
      case 3:
        return Pick(65536, 0xFFFFFFFFull);
      case 4:
        return rng_();
      default: {  // around a head-width boundary
        const uint64_t edges[] = {23,
                                  24,
                                  255,
                                  256,
                                  65535,
                                  65536,
                                  0xFFFFFFFFull,
                                  0x100000000ull,
                                  0x7FFFFFFFFFFFFFFFull,
                                  0x8000000000000000ull,
                                  UINT64_MAX};
        return edges[Pick(0, 10)];
      }
    }
  }

  size_t Length() {
    // 70% short, 24% middle (80% of the remaining 30%) and 6% long. The long range straddles
    // 65536, where the length field grows from two bytes to four.
    if (Chance(70)) return Pick(0, 23);
    if (Chance(80)) return Pick(24, 300);
    return Pick(65530, 70000);
  }

  std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng_());
    return s;
  }

  // Valid UTF-8 (no NUL): ASCII with some two-, three- and four-byte characters.
  std::string RandomText(size_t n) {
    static const char *multi[] = {"\xc3\xbc", "\xe6\xb0\xb4", "\xf0\x90\x85\x91"};
    std::string s;
    while (s.size() < n) {
      if (Chance(10))
        s += multi[Pick(0, 2)];
      else
        s += static_cast<char>(Pick(0x20, 0x7E));
    }
    return s;
  }

  uint64_t NeutralTag() {
    // Tags nobody gives a type of their own; an independent decoder keeps them as tags.
    if (opts_.oracle_safe || Chance(50)) return Pick(40000, 50000);
    const uint64_t tags[] = {
        4, 23, 24, 32, 62, 63, 255, 256, 65535, 0x100000000ull, CBOR_TAG_SELF_DESCRIBED};
    return tags[Pick(0, 10)];
  }

  void Label(Node &n) {
    if (Chance(50)) {
      n.label_kind = LabelKind::Text;
      n.text_label = RandomText(Pick(0, 30));
    } else {
      n.label_kind = LabelKind::Int;
      uint64_t v = Integer();
      // The shift makes v fit the non-negative half of int64_t, and the complement mirrors it: 10
      // gives 5 or -6, UINT64_MAX gives INT64_MAX or INT64_MIN.
      n.int_label = static_cast<int64_t>(Chance(50) ? v >> 1 : ~(v >> 1));
      // EncodeNode passes this value to mean "no integer label", so drawing it would leave a map
      // entry unlabelled.
      if (n.int_label == UCBOR_NO_INT_LABEL) n.int_label = 0;
    }
  }

  Node Container(int depth, Kind kind) {
    Node n;
    n.kind = kind;
    n.wrap = Chance(10);
    if (Chance(15)) n.tag = NeutralTag();
    // The larger range crosses 23, the last member count that fits in the head byte.
    size_t count = Chance(90) ? Pick(0, 5) : Pick(20, 30);
    for (size_t k = 0; k < count; k++) {
      Node child = Item(depth + 1);
      if (kind == Kind::Map) {
        // A Raw run stands for zero to three items and AddRaw takes no label, so it cannot be a
        // map entry.
        if (child.kind == Kind::Raw) child = Scalar();
        Label(child);
      }
      n.children.push_back(child);
    }
    return n;
  }

  Node Scalar() {
    Node n;
    switch (Pick(0, 8)) {
      case 0:
        n.kind = Kind::UInt, n.u = Integer();
        break;
      case 1: {
        n.kind = Kind::Int;
        uint64_t v = Integer();
        n.i = static_cast<int64_t>(Chance(50) ? v >> 1 : ~(v >> 1));
        break;
      }
      case 2:
        n.kind = Kind::Bytes, n.str = RandomBytes(Length());
        break;
      case 3:
        n.kind = Kind::Text, n.str = RandomText(Length());
        break;
      case 4:
        n.kind = Kind::Simple, n.simple = static_cast<uint8_t>(Pick(20, 23));
        break;
      case 5: {
        n.kind = Kind::RawSimple;
        // 24..31 are not valid in the two-byte form.
        n.simple = static_cast<uint8_t>(Chance(50) ? Pick(0, 23) : Pick(32, 255));
        break;
      }
      case 6:
        n.kind = Kind::Float, n.f32_bits = static_cast<uint32_t>(rng_());
        break;
      default:
        n.kind = Kind::Double, n.f64_bits = rng_();
        break;
    }
    if (Chance(15)) TypedOrNeutralTag(n);
    return n;
  }

  // A typed tag goes only on the kind its content needs: bignums on bytes, a date string on text,
  // an epoch date on a signed integer. All other cases fall through to a neutral tag.
  void TypedOrNeutralTag(Node &n) {
    if (n.kind == Kind::Bytes && Chance(50)) {
      n.tag = Chance(50) ? CBOR_TAG_POS_BIGNUM : CBOR_TAG_NEG_BIGNUM;
    } else if (n.kind == Kind::Text && !opts_.oracle_safe && Chance(50)) {
      n.tag = CBOR_TAG_DATE_STRING;
    } else if (n.kind == Kind::Int && !opts_.oracle_safe && Chance(50)) {
      n.tag = CBOR_TAG_EPOCH_DATE;
    } else {
      n.tag = NeutralTag();
    }
  }

  Node Item(int depth) {
    // The encoder allows UCBOR_ENCODE_MAX_NESTING open containers.
    if (depth < UCBOR_ENCODE_MAX_NESTING && Chance(depth < 3 ? 30 : 15)) {
      if (Chance(15)) {
        Node raw;
        raw.kind = Kind::Raw;
        size_t n = Pick(0, 3);
        for (size_t k = 0; k < n; k++) raw.children.push_back(Scalar());
        return raw;
      }
      return Container(depth, Chance(50) ? Kind::Array : Kind::Map);
    }
    return Scalar();
  }
};

// ---- Encoding a tree ------------------------------------------------------------

void EncodeNode(UCBOREncodeCtx *c, const Node &n);

// Encodes nodes as a separate top-level run (two passes), for AddRaw.
inline std::vector<uint8_t> EncodeRun(const std::vector<Node> &nodes, uint16_t *items) {
  Encoding e = EncodeTwoPass([&](UCBOREncodeCtx *c) {
    for (const Node &n : nodes) EncodeNode(c, n);
  });
  *items = e.items;
  return Hex(e.hex);
}

inline void EncodeNode(UCBOREncodeCtx *c, const Node &n) {
  const char *tl = n.label_kind == LabelKind::Text ? n.text_label.c_str() : UCBOR_NO_TEXT_LABEL;
  int64_t il = n.label_kind == LabelKind::Int ? n.int_label : UCBOR_NO_INT_LABEL;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(n.str.data());
  switch (n.kind) {
    case Kind::UInt:
      UCBOREncode_AddUInt64_3(c, tl, il, n.tag, n.u);
      break;
    case Kind::Int:
      UCBOREncode_AddInt64_3(c, tl, il, n.tag, n.i);
      break;
    case Kind::Bytes:
      UCBOREncode_AddBytes_3(c, tl, il, n.tag, bytes, n.str.size());
      break;
    case Kind::Text:
      UCBOREncode_AddText_3(c, tl, il, n.tag, n.str.data(), n.str.size());
      break;
    case Kind::Simple:
      UCBOREncode_AddSimple_3(c, tl, il, n.tag, n.simple);
      break;
    case Kind::RawSimple:
      UCBOREncode_AddRawSimple_3(c, tl, il, n.tag, n.simple);
      break;
    case Kind::Float: {
      float f;
      memcpy(&f, &n.f32_bits, sizeof f);
      UCBOREncode_AddFloat_3(c, tl, il, n.tag, f);
      break;
    }
    case Kind::Double: {
      double d;
      memcpy(&d, &n.f64_bits, sizeof d);
      UCBOREncode_AddDouble_3(c, tl, il, n.tag, d);
      break;
    }
    case Kind::Array:
    case Kind::Map: {
      uint8_t wrap = n.wrap ? UCBOR_WRAP_IN_BYTES : UCBOR_NO_WRAP;
      if (n.kind == Kind::Array)
        UCBOREncode_OpenArray_3(c, tl, il, n.tag, wrap);
      else
        UCBOREncode_OpenMap_3(c, tl, il, n.tag, wrap);
      for (const Node &child : n.children) EncodeNode(c, child);
      UCBOREncode_CloseArray(c);
      break;
    }
    case Kind::Raw: {
      uint16_t items = 0;
      // AddRaw copies the run into the output at once, so it may go after.
      std::vector<uint8_t> run = EncodeRun(n.children, &items);
      UCBOREncode_AddRaw(c, UCBOREncoded{{run.data(), run.size()}, items});
      break;
    }
  }
}

inline void EncodeTop(UCBOREncodeCtx *c, const std::vector<Node> &top) {
  for (const Node &n : top) EncodeNode(c, n);
}

inline uint16_t TopLevelItems(const std::vector<Node> &top) {
  uint16_t k = 0;
  for (const Node &n : top)
    k = static_cast<uint16_t>(k + (n.kind == Kind::Raw ? n.children.size() : 1));
  return k;
}

}  // namespace lt_test
