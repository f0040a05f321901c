#pragma once
#include <stdint.h>

constexpr uint32_t VAEL_HASH_SHA1 = 2;
constexpr uint32_t VAEL_HASH_SHA256 = 3;

extern "C" {
// Writes the digest of data into digest (which holds digest_size bytes); 0 on success.
int vael_hash(uint32_t algorithm, const uint8_t *data, uint32_t length, uint8_t *digest,
              uint32_t digest_size);
}
