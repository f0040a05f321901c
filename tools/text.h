// How the commands write values: option words in hex, X.501 names, JSON
// objects. Shared by every command's readable and JSON output.
#pragma once
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

#include "verifier/bytes.h"

namespace lt {

using json = nlohmann::ordered_json;

// 0x-prefixed lower-case hex without leading zeros: "0x200".
std::string HexWord(uint64_t v);
// A DER Name as text ("CN=demo recipient"), or its hex when it has no text form.
std::string Subject(const Bytes &name_der);
// The JSON object as printed: two-space indent, invalid UTF-8 replaced, a final newline.
std::string Dump(const json &j);

}  // namespace lt
