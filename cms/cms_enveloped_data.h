// CMS EnvelopedData (RFC 5652) of a token for one recipient: AES-256-CBC
// under a fresh content-encryption key, the key transported with RSAES-OAEP
// (SHA-1, MGF1-SHA-1, no label), the recipient named by issuer and serial.
#pragma once
#include <stdint.h>

#include "cms/cms_status.h"

struct VAELRSAKey;

// Encrypts content into a DER ContentInfo at out (capacity bytes; none when
// out is null). flags needs CMS_FLAG_ENVELOPE; CMS_FLAG_TEST_MODE selects the
// fixed test key and the placeholder key transport. issuer is the recipient
// certificate's issuer Name (a whole DER element; length 0 names CN=NONE),
// serial its serialNumber magnitude. *outLen receives the full size once the
// structure is built; CMS_ERR_NO_ROOM means nothing was written. Content
// that lies inside out is encrypted in place, its padding growing into the
// bytes after it, and serialize moves the ciphertext to its position: a
// caller that builds the content at the offset CMSEnvelopedData_Layout names
// saves every copy. CMS_* result.
uint32_t CMSEnvelopedData(uint32_t flags, const uint8_t *content, uint64_t contentLen,
                          const VAELRSAKey *key, const uint8_t *issuer, uint64_t issuerLen,
                          const uint8_t *serial, uint64_t serialLen, uint8_t *out,
                          uint64_t capacity, uint64_t *outLen);

// The size pass before the content exists: the length CMSEnvelopedData
// writes for contentLen bytes of content (*length), and the offset where the
// encrypted content begins (it is the last element, so the content there
// grows by its padding up to the end), from the lengths alone: no key, RSA,
// cipher or random work.
// CMS_* result: the failures of the length checks (1 for a modulus too short
// for the key), 3 when the DER writer cannot allocate.
uint32_t CMSEnvelopedData_Layout(uint32_t flags, uint64_t contentLen, const VAELRSAKey *key,
                                 const uint8_t *issuer, uint64_t issuerLen, const uint8_t *serial,
                                 uint64_t serialLen, uint64_t *length, uint64_t *contentOffset);
