// Host-side cryptography with OpenSSL: what a relying party does to open
// and check a token, and the key and certificate files it reads.
#pragma once
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>

#include "verifier/bytes.h"

namespace lt {

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A private key from PEM or DER (PKCS#8 or the traditional forms); null if unreadable.
Pkey LoadPrivateKey(const Bytes &file);
// The P-256 public point X || Y (64 bytes) of a PEM or DER SubjectPublicKeyInfo,
// a PEM or DER certificate, or a PEM private key; nothing (and *why) otherwise.
std::optional<Bytes> LoadP256Point(const Bytes &file, std::string *why);
// The point of a SubjectPublicKeyInfo DER.
std::optional<Bytes> P256PointFromSpki(const Bytes &spki);
// PEM SubjectPublicKeyInfo of a point X || Y.
std::string P256Pem(const Bytes &point);
bool P256PointValid(const Bytes &point);

// ES256 over msg: sig is r || s, 32 bytes each.
bool Es256Verify(const Bytes &point, const Bytes &msg, const Bytes &sig);

Bytes Sha1(const Bytes &b);
// SHA-1 of the uncompressed point 04 || X || Y.
Bytes PointKeyId(const Bytes &point);
Bytes Sha256(const Bytes &b);

// RSAES-OAEP with SHA-256 and MGF1-SHA-256; nothing when it fails.
std::optional<Bytes> RsaOaepSha256Decrypt(EVP_PKEY *key, const Bytes &in);
// RSAES-OAEP with its default parameters (SHA-1, MGF1-SHA-1, empty label).
std::optional<Bytes> RsaOaepSha1Decrypt(EVP_PKEY *key, const Bytes &in);
// n bytes from OpenSSL's generator (all zero only if it fails).
Bytes RandomBytes(size_t n);
// AES-256-GCM with the 16-byte tag at the end of ct; nothing when the tag is wrong.
std::optional<Bytes> Aes256GcmDecrypt(const Bytes &key, const Bytes &iv, const Bytes &aad,
                                      const Bytes &ct);
// AES-256-CBC with RFC 5652 padding; nothing when the padding is wrong.
std::optional<Bytes> Aes256CbcDecrypt(const Bytes &key, const Bytes &iv, const Bytes &ct);

// What the verifier takes from the recipient's certificate (DER): read once
// per certificate and process (parsing a certificate costs about as much as
// a signature check), shared by every thread. Null when it does not parse.
struct RecipientCertFacts {
  Bytes subject;  // DER Name
  Bytes issuer;   // DER Name
  Bytes serial;   // the serialNumber INTEGER's content octets
  std::optional<Bytes> skid;
};
std::shared_ptr<const RecipientCertFacts> RecipientCert(const Bytes &cert_der);

// The subject Name and the whole DER of the (first) certificate in a PEM or DER file.
struct CertSummary {
  Bytes subject;
  Bytes der;
};
std::optional<CertSummary> LoadCertificate(const Bytes &file);
// The kind of key a certificate (DER) holds, as OpenSSL reads it: "RSA",
// "RSA-PSS", "EC P-256", "Ed25519", ... and its size in bits.
struct KeyKind {
  std::string name;
  int bits = 0;
};
std::optional<KeyKind> CertKeyKind(const Bytes &cert_der);
// The certificate (DER) holds the public half of key.
bool CertMatchesKey(const Bytes &cert_der, EVP_PKEY *key);
// A DER Name as text ("CN=..., O=..."), or nothing.
std::optional<std::string> NameText(const Bytes &name_der);

}  // namespace lt
