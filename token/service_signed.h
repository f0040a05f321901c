// The CMS path of GetSize: the platform's token signing service signs the
// digests of the claim maps, and the signed token is encrypted as CMS
// EnvelopedData for the recipient.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cbor/encode.h"
#include "cbor/useful_buf.h"
#include "token/svc_ctx.h"

// The service-signed array [protected header, {-70000: key identifier},
// {1: E1, 3: E3, 4: device claims}, signature] into out: with out's pointer
// null it only measures (out->len becomes the size), otherwise it writes and
// sets out->len to the bytes written. Token result.
uint32_t EncodeServiceSignedToken(UCBOREncoded e3, UCBOREncoded e1, const uint8_t *deviceClaims,
                                  size_t deviceClaimsLen, const uint8_t *protectedHdr,
                                  size_t protectedHdrLen, const uint8_t *signature, size_t signatureLen,
                                  const uint8_t *kid, size_t kidLen, UsefulBuf *out);

// Runs the CMS path once E1 and E3 are encoded and the item list is freed:
// on success ctx->token holds the EnvelopedData and *size its length. E1 and
// E3 are freed (and emptied) when no longer needed; whatever is still held in
// *e1, *e3 and *signedToken on return (an allocated signed token included)
// is the caller's to free. No token bytes are left on failure. Token result.
uint32_t ServiceSigned_ProduceToken(SvcCtx *ctx, UCBOREncoded *e1, UCBOREncoded *e3,
                                    UsefulBuf *signedToken, uint64_t *size);
