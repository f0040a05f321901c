// The OpenSSL algorithms the host platform uses, each fetched once for the
// process (a device's engine has them built in): no fetch on every call.
#pragma once
#include <openssl/evp.h>
#include <stddef.h>
#include <stdint.h>

namespace host {

const EVP_MD *sha1();
const EVP_MD *sha256();
const EVP_CIPHER *aes256_gcm();
const EVP_CIPHER *aes256_cbc();
const EVP_CIPHER *aes256_ecb();

// The digest of data by md into out (md's size) through a kept context; false on a failure.
bool digest(const EVP_MD *md, const uint8_t *data, size_t len, uint8_t *out);
// SHA-256 of data into out (32 bytes) with the fetched algorithm; false on a failure.
bool sha256_of(const uint8_t *data, size_t len, uint8_t out[32]);

}  // namespace host
