// P-256 helpers of the host platform, shared by the ECC service and the key service.
#pragma once
#include <array>
#include <cstdint>

namespace host {

using P256Scalar = std::array<uint8_t, 32>;  // big-endian
using P256Point = std::array<uint8_t, 64>;   // X || Y, big-endian, no format byte

// True when s is a valid private scalar: 0 < s < n.
bool p256_scalar_valid(const P256Scalar &s);
// The public point d * G; false for an invalid scalar.
bool p256_public_key(const P256Scalar &d, P256Point *out);

}  // namespace host
