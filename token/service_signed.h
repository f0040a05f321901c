// The CMS path of GetSize: the platform's token signing service signs the
// digests of the claim maps, and the signed token is encrypted as CMS
// EnvelopedData for the recipient.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "cbor/encode.h"
#include "context/svc_ctx.h"

// The platform's token signing service and its signing request.
constexpr uint32_t TOKEN_SIGNING_SERVICE_ID = 77;
constexpr uint32_t TOKEN_SIGNING_OP_SIGN = 1;
constexpr uint32_t TOKEN_SIGNING_COUNTS = 69;  // five input buffers, four output buffers
constexpr int32_t TOKEN_SIGNING_REQUEST_CONSTANT = -70010;
constexpr size_t TOKEN_SIGNING_HEADER_LEN = 24;  // options, authenticator, key ID, constant
constexpr size_t TOKEN_SIGNING_CLAIMS_CAP = 332;
constexpr size_t TOKEN_SIGNING_PROTECTED_CAP = 36;
constexpr size_t TOKEN_SIGNING_SIGNATURE_CAP = 96;
constexpr size_t TOKEN_SIGNING_KID_CAP = 20;
// Label of the key identifier in the second element of the signed array.
constexpr int64_t SERVICE_SIGNED_KID_LABEL = -70000;

// The authenticator of a signing request made in the given uptime second:
// the first 8 bytes (little-endian) of SHA-256 over a message built from the
// second and three generated runs (build configuration shared with the
// service). 0 if hashing failed, which the service refuses.
uint64_t make_auth_data(uint64_t seconds);
// The same, or the hashing result (21) when the digest cannot be made: a
// request must not go out with a made-up authenticator.
uint32_t MakeAuthData(uint64_t seconds, uint64_t *auth);

// The service-signed array [protected header, {-70000: key identifier},
// {1: E1, 3: E3, 4: device claims}, signature] into out: with out's pointer
// null it only measures (out->len becomes the size), otherwise it writes and
// sets out->len to the bytes written. Token result.
uint32_t EncodeServiceSignedToken(UCBOREncoded e3, UCBOREncoded e1, const uint8_t *deviceClaims,
                                  size_t deviceClaimsLen, const uint8_t *protectedHdr,
                                  size_t protectedHdrLen, const uint8_t *signature,
                                  size_t signatureLen, const uint8_t *kid, size_t kidLen,
                                  UsefulBuf *out);

// Runs the CMS path once E3 is encoded: on success ctx->token holds the
// EnvelopedData and *size its length. The token is made in one area (*area
// while it is being made), laid out for the largest answer the signing
// service can give: E1 is encoded from ctx->items at its end (the items are
// freed then), the signed token is built where the encrypted content will
// stand, E1 moved into it, and encrypted in place. E3 is freed (and emptied)
// as soon as its bytes are in it; whatever is still held in *e3 and *area on
// return is the caller's to free (SvcCtx_FreeTokenArea). No token bytes are
// left on failure. Token result.
uint32_t ServiceSigned_ProduceToken(SvcCtx *ctx, UCBOREncoded *e3, UsefulBuf *area, uint64_t *size);
