// CBOR items as a tree, decoded with the TA's own decoder (cbor/decode.h),
// and three ways to show one: diagnostic notation (RFC 8949 section 8), the
// readable indented form of `inspect`, and JSON.
#pragma once
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/util.h"

namespace lt {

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
  Bytes bytes;                  // kBytes and kText
  double f = 0;                 // kFloat
  int float_bits = 64;          // kFloat: 16, 32 or 64 as encoded
  std::vector<CborNode> items;  // kArray
  std::vector<std::pair<CborNode, CborNode>> entries;  // kMap, in order

  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
  // The value of the first entry whose key is this text (or unsigned) key.
  const CborNode *Find(const std::string &key) const;
  const CborNode *Find(uint64_t key) const;
  bool IsText(const std::string &s) const { return kind == kText && text() == s; }
};

// Decodes exactly one item spanning all of data. On failure false and
// *error says why in words (with the decoder's error code).
bool DecodeCbor(const uint8_t *data, size_t len, CborNode *out, std::string *error);
inline bool DecodeCbor(const Bytes &b, CborNode *out, std::string *error) {
  return DecodeCbor(b.data(), b.size(), out, error);
}

// Diagnostic notation; containers that do not fit one line of about 80
// characters are spread over indented lines.
std::string Diag(const CborNode &n);
// One line, always.
std::string DiagLine(const CborNode &n);

// Readable form: a map's entries as "key: value" lines under `indent`
// spaces, nested maps further indented; dates of tag 1 in ISO form.
void PrintReadable(std::string *out, const CborNode &map, int indent);

// JSON: text and integer keys as strings, byte strings as lowercase hex,
// integers as numbers, tags as their content. A label that occurs more than
// once in a map becomes one key holding the array of all its values, and a
// warning is added to *warnings.
nlohmann::ordered_json ToJson(const CborNode &n, std::vector<std::string> *warnings);

}  // namespace lt
