// The CMS EnvelopedData the TA writes (RFC 5652 section 6), read as its
// recipient reads it: the TA's forms only, anything else refused by name
// before any private-key operation.
#pragma once
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

#include "verifier/bytes.h"

namespace lt {

struct CmsKeyTransport {
  Bytes encrypted_key;
  // The recipient identifier (RFC 5652 section 6.2.1): issuer and serial
  // number, or a subject key identifier.
  Bytes issuer;  // DER Name
  Bytes serial;  // INTEGER content octets
  Bytes skid;
};

struct CmsEnvelope {
  std::vector<CmsKeyTransport> recipients;
  Bytes iv;
  Bytes ciphertext;
};

// ContentInfo of type EnvelopedData in DER, every recipient a key transport
// with RSAES-OAEP and its default parameters, the content AES-256-CBC with
// a 16-byte IV: exactly the TA's form (originator information and
// attributes, which the TA never writes, are refused). On failure *why
// names what was found.
bool ReadCmsEnvelope(const Bytes &der, CmsEnvelope *out, std::string *why);

// The recipient is the one the certificate (DER) names.
bool CmsRecipientIs(const CmsKeyTransport &r, const Bytes &cert_der);

}  // namespace lt
