// A COSE-path token opened as its recipient opens it: the COSE_Encrypt (tag
// 96) with one RSA-OAEP-SHA-256 recipient, its AES-256-GCM content over the
// Enc_structure ["Encrypt", h'A10103', h''], and the COSE_Sign1 (tag 18) inside.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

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
// The content-encryption key of a COSE-path token (the recipient's OAEP-SHA-256 layer).
Bytes CoseTokenCek(const Bytes &token, EVP_PKEY *key);
// The same token opened with a known content-encryption key (test mode's fixed one).
OpenedCose OpenCoseTokenWithCek(const Bytes &token, const Bytes &cek);

// A CMS-path token opened as its recipient opens it: EnvelopedData (one
// RSA-OAEP key transport recipient, AES-256-CBC) around the service-signed
// array [protected, unprotected, payload map, signature].
struct OpenedCms {
  Bytes cek;           // the content-encryption key
  Bytes signed_token;  // the decrypted array
  Cbor payload;        // its payload map, decoded
};

// Throws std::runtime_error when the token does not open or has another shape.
OpenedCms OpenCmsToken(const Bytes &token, EVP_PKEY *key, X509 *cert);
// The same token opened with a known content-encryption key (test mode's fixed one).
OpenedCms OpenCmsTokenWithCek(const Bytes &token, const Bytes &cek);

}  // namespace lt_test
