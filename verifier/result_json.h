// A verification and its appraisal as one typed, versioned JSON object:
// what `lumiotoken inspect --json` prints and docs/inspect-json.schema.json
// describes. Every CBOR value keeps its type:
//
//   text            "abc"
//   integer         12, or {"int": "18446744073709551615"} beyond +-(2^53 - 1)
//   byte string     {"bytes": "abcd"}            (lower-case hex)
//   true/false/null true, false, null
//   undefined       {"simple": "undefined"}; other simple values {"simple": 16}
//   float           {"float": 1.5}, {"float": "NaN"}, {"float": "Infinity"}, {"float": "-Infinity"}
//   array           [ ... ]
//   map             {"map": [[key, value], ...]}   (keys typed, in order, repeats kept)
//   tagged item     {"tag": 1, "value": ...}      (one object per tag, outermost first)
#pragma once
#include <nlohmann/json.hpp>

#include "verifier/verifier.h"

namespace lt {

// The "version" of the object below; a change of meaning or shape changes it.
constexpr int kVerificationJsonVersion = 2;

nlohmann::ordered_json CborJson(const CborNode &n);
// appraisal null: no "appraisal" member.
nlohmann::ordered_json VerificationToJson(const Verification &v, const Appraisal *appraisal);

}  // namespace lt
