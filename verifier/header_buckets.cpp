// COSE header maps (RFC 9052 section 3).
#include <set>
#include <vector>

#include "verifier/verify_parts.h"

namespace lt {

// Decodes one encoded bucket into *out and accepts only an untagged map. On false, *out may
// already hold the decoded item and is not to be used.
bool DecodeHeaderMap(const Bytes &encoded, CborNode *out, std::string *why) {
  // RFC 9052 section 3: an empty protected bucket is the zero-length string.
  if (encoded.empty()) {
    *out = CborNode();
    // The node was just reset, so nothing from an earlier use of *out remains and the map has no
    // entries.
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

// Checks the label rules over both buckets together. It tests that unprot is a map but takes prot
// to be one already, as DecodeHeaderMap leaves it.
bool CheckHeaderBuckets(const CborNode &prot, const CborNode &unprot, const std::string &layer,
                        std::string *why) {
  if (unprot.kind != CborNode::kMap || !unprot.tags.empty()) {
    *why = "the " + layer + " unprotected header is not a map";
    return false;
  }
  std::set<std::pair<int, std::string>> seen;  // (kind, canonical text)
  // The kind is part of the key so that the text label "1" and the integer label 1 count as two
  // labels, even if their printed forms agree.
  auto key = [](const CborNode &l) {
    return std::make_pair(static_cast<int>(l.kind == CborNode::kText ? 0 : 1), LabelText(l));
  };
  // The protected bucket has to come first: its labels must be in seen when the unprotected ones
  // are compared.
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
    // Merged only after the whole bucket passed, so mine answers for repeats within a bucket and
    // seen for those across buckets.
    seen.insert(mine.begin(), mine.end());
  }
  return true;
}

// Passes when there is no crit at all. Otherwise each listed label must be an integer or text, be
// present in prot, and be in understood, the caller's list of labels it handles; the first that
// fails decides *why.
bool CheckCrit(const CborNode &prot, const CborNode &unprot, const std::vector<int64_t> &understood,
               const std::string &layer, std::string *why) {
  constexpr int64_t kHdrCrit = 2;
  // RFC 9052 section 3.1: crit is never an unprotected header parameter.
  if (HeaderValue(unprot, kHdrCrit) != nullptr) {
    *why = "the " + layer +
           " unprotected header has crit (label 2), which belongs in the protected bucket only "
           "(RFC 9052 section 3.1)";
    return false;
  }
  const CborNode *crit = HeaderValue(prot, kHdrCrit);
  if (crit == nullptr) return true;
  // RFC 9052 section 3.1: crit = [+ label], at least one value.
  if (crit->kind != CborNode::kArray || !crit->tags.empty() || crit->items.empty()) {
    *why = "the " + layer +
           " protected header's crit (label 2) is not a non-empty array of labels (RFC 9052 "
           "section 3.1)";
    return false;
  }
  for (const CborNode &label : crit->items) {
    const bool intLabel = IntOf(&label).has_value();
    const bool textLabel = label.kind == CborNode::kText && label.tags.empty();
    if (!intLabel && !textLabel) {
      *why = "the " + layer + " crit (label 2) lists a label " + LabelText(label) +
             " that is neither an integer nor a text string (RFC 9052 section 3.1)";
      return false;
    }
    // RFC 9052 section 3.1: each label listed must be present in the protected bucket.
    bool present = false;
    // Label kinds must agree: crit ["1"] is not satisfied by a protected integer label 1, while
    // crit [1] is. Integers are compared by their LabelText form, text by its bytes.
    for (const auto &[k, value] : prot.entries)
      present = present ||
                (intLabel ? IntOf(&k).has_value() && LabelText(k) == LabelText(label)
                          : k.kind == CborNode::kText && k.tags.empty() && k.bytes == label.bytes);
    if (!present) {
      *why = "the " + layer + " crit (label 2) lists label " + LabelText(label) +
             ", which is not in the protected header (RFC 9052 section 3.1)";
      return false;
    }
    // RFC 9052 section 3.1: a recipient that does not understand a critical label refuses.
    bool known = false;
    // The list can hold integer labels only, so a critical text label finds no match and is
    // refused.
    for (int64_t u : understood) known = known || IsInt(label, u);
    if (!known) {
      *why = "the " + layer + " crit (label 2) marks label " + LabelText(label) +
             " critical, which this verifier does not understand (RFC 9052 section 3.1)";
      return false;
    }
  }
  return true;
}

// Gives the first match, which is the only one once CheckHeaderBuckets has refused repeats. The
// pointer leads into bucket and lasts only as long as its entries stay unchanged; null means the
// label is absent.
const CborNode *HeaderValue(const CborNode &bucket, int64_t label) {
  for (const auto &[k, v] : bucket.entries)
    if (IsInt(k, label)) return &v;
  return nullptr;
}

}  // namespace lt
