// Two ways to show a CBOR tree (verifier/cbor_tree.h): diagnostic notation (RFC 8949 section 8)
// and the readable indented form of `inspect` (its JSON form: verifier/result_json.h).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/util.h"
#include "verifier/cbor_tree.h"

namespace lt {

// Text as a terminal may show it: UTF-8 kept, every control and invisible
// formatting character escaped (\n, \u001b, ...), bytes that are not UTF-8
// as \xNN; backslashes (and, quoted, double quotes) escaped too.
std::string EscapeText(const Bytes &b, bool quoted);
std::string EscapeText(const std::string &s);

// Diagnostic notation; containers that do not fit one line of about 80
// characters are spread over indented lines.
std::string Diag(const CborNode &n);
// One line, always.
std::string DiagLine(const CborNode &n);

// Readable form: a map's entries as "key: value" lines under `indent`
// spaces, nested maps further indented; dates of tag 1 in ISO form.
void PrintReadable(std::string *out, const CborNode &map, int indent);

}  // namespace lt
