// A COSE-path token opened as its recipient opens it: the COSE_Encrypt (tag
// 96) with one RSA-OAEP-SHA-256 recipient, its AES-256-GCM content over the
// Enc_structure ["Encrypt", h'A10103', h''], and the COSE_Sign1 (tag 18) inside.
#pragma once
#include <openssl/evp.h>

#include "tests/support/bytes.h"
#include "tests/support/cbor_reader.h"

namespace lt_test {

struct OpenedCose {
  Bytes kid;           // the recipient's key identifier
  Bytes signed_token;  // the decrypted COSE_Sign1
  Cbor sign1;          // ... decoded
  Cbor payload;        // its payload map, decoded
};

// Throws std::runtime_error when the token does not open or has another shape.
OpenedCose OpenCoseToken(const Bytes &token, EVP_PKEY *key);

}  // namespace lt_test
