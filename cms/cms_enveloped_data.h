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
// structure is built; CMS_ERR_NO_ROOM means nothing was written. CMS_* result.
uint32_t CMSEnvelopedData(uint32_t flags, const uint8_t *content, uint64_t contentLen,
                          const VAELRSAKey *key, const uint8_t *issuer, uint64_t issuerLen,
                          const uint8_t *serial, uint64_t serialLen, uint8_t *out,
                          uint64_t capacity, uint64_t *outLen);
