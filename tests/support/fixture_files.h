// Committed fixture files (tests/<area>/fixtures/...), read without OpenSSL
// so that the AArch64 test programs use the same certificates as the host's.
#pragma once
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/bytes.h"

namespace lt_test {

// The file tests/<relative> of the source tree ($LT_SOURCE_DIR, which ctest
// sets; "." outside it); empty when it cannot be read.
inline Bytes FixtureFile(const std::string &relative) {
  const char *env = std::getenv("LT_SOURCE_DIR");
  const std::string root = env != nullptr ? env : ".";
  std::ifstream f(root + "/tests/" + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace lt_test
