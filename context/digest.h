#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

constexpr uint32_t SHA256_DIGEST_LEN = 32;

// SHA-256 of data into digest (capacity at least 32). A length of 0 empties the
// digest; a null data pointer with a length measures (digest length 32).
// 0, 1 (digest too small) or 21 (hashing failed).
uint32_t SHA256HashUsefulBuf(const uint8_t *data, uint64_t length, UsefulBuf *digest);
