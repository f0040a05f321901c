// The few CBOR encodings a verifier rebuilds to check a signature or a tag:
// definite lengths, shortest heads (RFC 8949 section 4.2.1).
#pragma once
#include <stdint.h>

#include <string>

#include "verifier/bytes.h"

namespace lt {

constexpr uint8_t kMajorUInt = 0;
constexpr uint8_t kMajorBytes = 2;
constexpr uint8_t kMajorText = 3;
constexpr uint8_t kMajorArray = 4;

void CborHead(Bytes *out, uint8_t major, uint64_t v);
void CborBytes(Bytes *out, const Bytes &b);
void CborText(Bytes *out, const std::string &s);

}  // namespace lt
