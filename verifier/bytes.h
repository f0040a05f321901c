// Byte strings and their hex form, shared by the verifier and the tools.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace lt {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t *p, size_t n);
inline std::string Hex(const Bytes &b) {
  return Hex(b.data(), b.size());
}

}  // namespace lt
