// CBOR items as a tree, decoded with libcbor's streaming decoder: any
// well-formed CBOR (RFC 8949), definite or indefinite lengths, integers over
// the whole unsigned and negative 64-bit range, every simple value.
//
// Bounds against hostile input: nothing is allocated for a declared length
// or count before its bytes have been read (a container grows one member at
// a time, a string is copied only once it lies whole in the input), at most
// kCborMaxItems items per decoded buffer and containers nested at most
// kCborMaxDepth deep. Beyond either bound the decoding fails and says so.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "verifier/bytes.h"

namespace lt {

// Deeper than anything a token can hold: the TA's encoder keeps at most 10
// containers open and a client's raw items sit inside them.
constexpr size_t kCborMaxDepth = 256;
// A group holds at most 65536 bytes of client items plus the TA's claims.
constexpr size_t kCborMaxItems = 1u << 17;

struct CborNode {
  enum Kind {
    kUInt,
    kNInt,
    kBytes,
    kText,
    kArray,
    kMap,
    kFalse,
    kTrue,
    kNull,
    kUndefined,
    kSimple,
    kFloat
  };
  Kind kind = kNull;
  std::vector<uint64_t> tags;   // outermost first
  uint64_t u = 0;               // kUInt; kNInt holds -1 - u; kSimple the value
  Bytes bytes;                  // kBytes and kText (indefinite strings joined)
  double f = 0;                 // kFloat
  int float_bits = 64;          // kFloat: 16, 32 or 64 as encoded
  bool indefinite = false;      // an indefinite-length string, array or map
  std::vector<CborNode> items;  // kArray
  std::vector<std::pair<CborNode, CborNode>> entries;  // kMap, in order

  // Out of line: the members hold CborNode, complete only after this class.
  CborNode();
  ~CborNode();
  CborNode(const CborNode &);
  CborNode(CborNode &&) noexcept;
  CborNode &operator=(const CborNode &);
  CborNode &operator=(CborNode &&) noexcept;

  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
  // The value of the first entry whose key is this text (or unsigned) key.
  const CborNode *Find(const std::string &key) const;
  const CborNode *Find(uint64_t key) const;
  bool IsText(const std::string &s) const { return kind == kText && text() == s; }
};

// Decodes exactly one item spanning all of data. On failure false and
// *error says why in words, with the byte offset.
bool DecodeCbor(const uint8_t *data, size_t len, CborNode *out, std::string *error);
inline bool DecodeCbor(const Bytes &b, CborNode *out, std::string *error) {
  return DecodeCbor(b.data(), b.size(), out, error);
}

// The number of items DecodeCbor would build (every head: integers,
// strings and their chunks, containers, tags, simple values), found by the
// same walk without building anything: the memory it takes is the nesting
// depth's, whatever the input declares. Fails as DecodeCbor would.
bool CountCborItems(const uint8_t *data, size_t len, size_t *items, std::string *error);
inline bool CountCborItems(const Bytes &b, size_t *items, std::string *error) {
  return CountCborItems(b.data(), b.size(), items, error);
}

// Two items are the same CBOR data item (same kind, tags and content; the
// length encoding does not count).
bool SameItem(const CborNode &a, const CborNode &b);

}  // namespace lt
