// Python cbor2 as an independent CBOR decoder, run as a separate process (so
// it serves the AArch64 test programs too). Free of OpenSSL.
#pragma once
#include <cstdio>
#include <string>

#include "tests/support/bytes.h"

namespace lt_test {

// cbor2's repr of the decoded bytes, or "" when the oracle is unavailable.
inline std::string Cbor2Repr(const lt_test::Bytes &cbor) {
  std::string cmd =
      "/usr/bin/python3 -c 'import sys,cbor2; "
      "print(repr(cbor2.loads(bytes.fromhex(sys.argv[1]))))' " +
      lt_test::ToHex(cbor) + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return "ERROR: " + out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace lt_test
