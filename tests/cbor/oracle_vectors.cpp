// Prints random encodings for the independent-decoder check: one line per
// tree, "<hex>\t<python expression of the expected value>".
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cbor_test_util.h"
#include "random_tree.h"

using namespace lt_test;

namespace {

std::string HexOf(const std::string &s) {
  return ToHex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// Writes the low `bytes` bytes, highest first: 0x3f800000 with 4 gives "3f800000". Floats are
// passed as bit patterns so that no rounding or decimal text comes between.
std::string Hex64(uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; i--) {
    uint8_t b = static_cast<uint8_t>(v >> (8 * i));
    s += ToHex(&b, 1);
  }
  return s;
}

std::string Expr(const Node &n);

// A raw node is a run of items spliced into its parent, so its children are listed in place with
// no nesting. The trailing comma is valid inside a Python list.
std::string Items(const std::vector<Node> &nodes) {
  std::string s;
  for (const Node &c : nodes) {
    if (c.kind == Kind::Raw) {
      s += Items(c.children);
    } else {
      s += Expr(c) + ", ";
    }
  }
  return s;
}

std::string LabelExpr(const Node &n) {
  if (n.label_kind == LabelKind::Text) return "T('" + HexOf(n.text_label) + "')";
  return std::to_string(n.int_label);
}

// The value without its wrapping or tag, which Expr adds. Raw nodes must have been flattened by
// Items, so one arriving here aborts.
std::string Bare(const Node &n) {
  switch (n.kind) {
    case Kind::UInt:
      return std::to_string(n.u);
    case Kind::Int:
      return std::to_string(n.i);
    case Kind::Bytes:
      return "B('" + HexOf(n.str) + "')";
    case Kind::Text:
      return "T('" + HexOf(n.str) + "')";
    case Kind::Simple:
    case Kind::RawSimple:
      return "S(" + std::to_string(n.simple) + ")";
    case Kind::Float:
      return "F32('" + Hex64(n.f32_bits, 4) + "')";
    case Kind::Double:
      return "F64('" + Hex64(n.f64_bits, 8) + "')";
    case Kind::Array:
      return "[" + Items(n.children) + "]";
    case Kind::Map: {
      std::string s = "M([";
      for (const Node &c : n.children) s += "(" + LabelExpr(c) + ", " + Expr(c) + "), ";
      return s + "])";
    }
    case Kind::Raw:
      break;
  }
  abort();
}

// Wrapping is applied before the tag, matching the encoding, where the tag's head stands in front
// of the byte string.
std::string Expr(const Node &n) {
  std::string v = Bare(n);
  if (n.wrap) v = "W(" + v + ")";
  if (n.tag == CBOR_TAG_POS_BIGNUM) return "BIG(" + v + ")";
  if (n.tag == CBOR_TAG_NEG_BIGNUM) return "NBIG(" + v + ")";
  if (n.tag != UCBOR_NO_TAG) return "TAG(" + std::to_string(n.tag) + ", " + v + ")";
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  int count = argc > 1 ? atoi(argv[1]) : 300;
  for (int seed = 1; seed <= count; seed++) {
    // The generator's seed depends only on the loop number, so a seed named in an error message
    // can be replayed.
    TreeGen gen(static_cast<uint64_t>(seed) * 7919u, GenOptions{true});
    std::vector<Node> top = gen.TopLevel();
    Encoding e = EncodeTwoPass([&](UCBOREncodeCtx *c) { EncodeTop(c, top); });
    if (e.rc != UCBOR_SUCCESS) {
      fprintf(stderr, "seed %d: encoder error %u\n", seed, e.rc);
      return 1;
    }
    // The outer brackets are needed because the top level may be several items in a row, not one
    // container.
    printf("%s\t[%s]\n", e.hex.c_str(), Items(top).c_str());
  }
  return 0;
}
