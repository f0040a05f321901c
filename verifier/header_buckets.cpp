// COSE header maps (RFC 9052 section 3).
#include <set>

#include "verifier/verify_parts.h"

namespace lt {

// On success out is an untagged map, so callers can walk its entries without testing the kind
// again.
bool DecodeHeaderMap(const Bytes &encoded, CborNode *out, std::string *why) {
  // RFC 9052 section 3: an empty protected bucket is the zero-length string.
  if (encoded.empty()) {
    *out = CborNode();
    // A fresh node starts as kNull, so the kind has to be set for the empty bucket to pass as a
    // map.
    out->kind = CborNode::kMap;
    return true;
  }
  if (!DecodeCbor(encoded, out, why)) return false;
  if (out->kind != CborNode::kMap || !out->tags.empty()) {
    *why = "not a map";
    return false;
  }
  return true;
}

// Only the unprotected bucket's kind is tested here; the protected one is expected to have come
// through DecodeHeaderMap. The first problem found ends the check and is described in *why.
bool CheckHeaderBuckets(const CborNode &prot, const CborNode &unprot, const std::string &layer,
                        std::string *why) {
  if (unprot.kind != CborNode::kMap || !unprot.tags.empty()) {
    *why = "the " + layer + " unprotected header is not a map";
    return false;
  }
  std::set<std::pair<int, std::string>> seen;  // (kind, canonical text)
  // The leading number keeps the text label "1" apart from the integer label 1, should both read
  // the same as text.
  auto key = [](const CborNode &l) {
    return std::make_pair(static_cast<int>(l.kind == CborNode::kText ? 0 : 1), LabelText(l));
  };
  // The protected bucket goes first, so seen already holds its labels when the unprotected ones
  // are compared with it.
  for (const CborNode *bucket : {&prot, &unprot}) {
    std::set<std::pair<int, std::string>> mine;
    const char *name = bucket == &prot ? "protected" : "unprotected";
    for (const auto &[label, value] : bucket->entries) {
      const bool intLabel = IntOf(&label).has_value();
      const bool textLabel = label.kind == CborNode::kText && label.tags.empty();
      // RFC 9052 section 3: label = int / tstr.
      if (!intLabel && !textLabel) {
        *why = "the " + layer + " " + name + " header has a label " + LabelText(label) +
               " (RFC 9052 section 3: labels are integers or text strings)";
        return false;
      }
      // RFC 9052 section 3: labels are unique within a map and occur in one bucket only.
      if (!mine.insert(key(label)).second) {
        *why = "the " + layer + " " + name + " header repeats label " + LabelText(label) +
               " (RFC 9052 section 3: labels are unique): malformed";
        return false;
      }
      if (bucket == &unprot && seen.count(key(label)) != 0) {
        *why = "the " + layer + " header has label " + LabelText(label) +
               " in both the protected and the unprotected bucket (RFC 9052 section 3): malformed";
        return false;
      }
    }
    // Merged only after the bucket is done, so a repeat inside one bucket is reported as that and
    // not as a clash between the two.
    seen.insert(mine.begin(), mine.end());
  }
  return true;
}

// The result points into bucket and is valid only while that node lives unchanged; null means the
// label is absent.
const CborNode *HeaderValue(const CborNode &bucket, int64_t label) {
  for (const auto &[k, v] : bucket.entries)
    if (IsInt(k, label)) return &v;
  return nullptr;
}

}  // namespace lt
