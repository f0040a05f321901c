/*
 * Turns option words, DER names and JSON objects into the strings the commands print.
 */
#include "tools/text.h"

#include <stdio.h>

#include <optional>

#include "verifier/crypto.h"

namespace lt {

std::string HexWord(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Subject(const Bytes &name_der) {
  std::optional<std::string> t = NameText(name_der);
  return t ? *t : Hex(name_der);
}

std::string Dump(const json &j) {
  // With nlohmann's default strict handler, dump would throw on invalid UTF-8.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace lt
