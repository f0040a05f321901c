/*
 * Decodes a byte vector into a tree of Cbor nodes by recursive descent and looks entries up in
 * that tree. One read position is shared by reference through the whole recursion, so a nested
 * item starts where the one before it ended. ParseCbor takes a single item and ParseCborRun a
 * counted series of pairs, and both insist that the input is used up exactly.
 */
#include "tests/support/cbor_reader.h"

#include <stdexcept>

namespace lt_test {

namespace {

constexpr int kMaxDepth = 32;

Cbor ParseAt(const Bytes &b, size_t &pos, int depth) {
  // pos never passes b.size(), so this subtraction cannot wrap, whereas pos + n could overflow for
  // a 64-bit length read from the input.
  auto need = [&](uint64_t n) {
    if (b.size() - pos < n) throw std::runtime_error("truncated CBOR");
  };
  if (depth > kMaxDepth) throw std::runtime_error("CBOR nested too deeply");
  const size_t start = pos;
  need(1);
  const uint8_t ib = b[pos++];
  const int major = ib >> 5, ai = ib & 31;
  uint64_t arg = static_cast<uint64_t>(ai);
  // Values 24 to 27 announce 1, 2, 4 or 8 big-endian argument bytes: for 19 01 00, ai is 25, n is
  // 2 and arg becomes 256.
  if (ai >= 24 && ai <= 27) {
    const size_t n = size_t{1} << (ai - 24);
    need(n);
    arg = 0;
    for (size_t i = 0; i < n; i++) arg = (arg << 8) | b[pos++];
  } else if (ai > 27) {
    throw std::runtime_error("indefinite or reserved CBOR head");
  }
  Cbor c;
  switch (major) {
    case 0:
    case 1:
      c.kind = major == 0 ? Cbor::UInt : Cbor::NInt;
      c.u = arg;
      break;
    case 2:
    case 3:
      need(arg);
      c.kind = major == 2 ? Cbor::ByteStr : Cbor::TextStr;
      c.bytes.assign(b.begin() + static_cast<ptrdiff_t>(pos),
                     b.begin() + static_cast<ptrdiff_t>(pos + arg));
      pos += arg;
      break;
    case 4:
      c.kind = Cbor::Array;
      for (uint64_t i = 0; i < arg; i++) c.items.push_back(ParseAt(b, pos, depth + 1));
      break;
    case 5:
      c.kind = Cbor::Map;
      for (uint64_t i = 0; i < arg; i++) {
        Cbor k = ParseAt(b, pos, depth + 1);
        Cbor v = ParseAt(b, pos, depth + 1);
        c.map.emplace_back(std::move(k), std::move(v));
      }
      break;
    case 6:
      c.kind = Cbor::Tag;
      c.u = arg;
      c.items.push_back(ParseAt(b, pos, depth + 1));
      break;
    default:
      c.kind = Cbor::Simple;
      c.u = arg;
      break;
  }
  // pos now stands behind any nested items, so the encoding of a container includes its children.
  c.encoded.assign(b.begin() + static_cast<ptrdiff_t>(start),
                   b.begin() + static_cast<ptrdiff_t>(pos));
  return c;
}

}  // namespace

const Cbor *Cbor::Find(std::string_view key) const {
  // With duplicate keys the first entry wins.
  for (const auto &[k, v] : map)
    if (k.kind == TextStr && k.Str() == key) return &v;
  return nullptr;
}

const Cbor *Cbor::Find(int64_t key) const {
  for (const auto &[k, v] : map)
    if ((k.kind == UInt || k.kind == NInt) && k.Int() == key) return &v;
  return nullptr;
}

std::vector<std::string> Cbor::Keys() const {
  std::vector<std::string> out;
  for (const auto &[k, v] : map)
    out.push_back(k.kind == TextStr ? k.Str() : std::to_string(k.Int()));
  return out;
}

Cbor ParseCbor(const Bytes &b) {
  size_t pos = 0;
  Cbor c = ParseAt(b, pos, 0);
  if (pos != b.size()) throw std::runtime_error("bytes after the CBOR item");
  return c;
}

Cbor ParseCborRun(const Bytes &b, size_t pairs) {
  size_t pos = 0;
  Cbor c;
  c.kind = Cbor::Map;
  for (size_t i = 0; i < pairs; i++) {
    Cbor k = ParseAt(b, pos, 0);
    Cbor v = ParseAt(b, pos, 0);
    c.map.emplace_back(std::move(k), std::move(v));
  }
  if (pos != b.size()) throw std::runtime_error("bytes after the CBOR run");
  c.encoded = b;
  return c;
}

}  // namespace lt_test
