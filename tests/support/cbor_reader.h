// A small CBOR reader for checking what the TA wrote, independent of its
// decoder: definite lengths only, every item with its own encoding.
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

namespace lt_test {

struct Cbor {
  enum Kind { UInt, NInt, ByteStr, TextStr, Array, Map, Tag, Simple } kind = Simple;
  uint64_t u = 0;                          // UInt; NInt as -1 - u; Tag number; Simple value
  Bytes bytes;                             // ByteStr / TextStr
  std::vector<Cbor> items;                 // Array; Tag: its one item
  std::vector<std::pair<Cbor, Cbor>> map;  // Map, in order
  Bytes encoded;                           // this item's own bytes

  int64_t Int() const {
    return kind == NInt ? -1 - static_cast<int64_t>(u) : static_cast<int64_t>(u);
  }
  std::string Str() const { return std::string(bytes.begin(), bytes.end()); }
  // The value under a text or an integer key; nullptr when absent.
  const Cbor *Find(std::string_view key) const;
  const Cbor *Find(int64_t key) const;
  // Every key in order: texts as they are, integers in decimal.
  std::vector<std::string> Keys() const;
};

// One whole item, nothing after it; throws std::runtime_error on anything else.
Cbor ParseCbor(const Bytes &b);
// A run of `pairs` key/value items without a map head, read as a map.
Cbor ParseCborRun(const Bytes &b, size_t pairs);

}  // namespace lt_test
