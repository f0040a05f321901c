// The CMS path of GetSize: the token signing service signs the digests of the
// claim maps, the TA wraps its answer and the maps into the service-signed
// array, and encrypts that as CMS EnvelopedData for the recipient.
#include "token/service_signed.h"

#include <string.h>

#include "base/alloc.h"
#include "base/byte_order.h"
#include "cms/cms_enveloped_data.h"
#include "context/data_items.h"
#include "context/digest.h"
#include "context/options.h"
#include "context/result.h"
#include "platform/invoke.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/time.h"

namespace {

// Payload map keys of the groups.
constexpr int64_t PAYLOAD_KEY_GROUP1 = 1;
constexpr int64_t PAYLOAD_KEY_GROUP3 = 3;
constexpr int64_t PAYLOAD_KEY_DEVICE = 4;

// The request header: u64 options, u64 authenticator, u32 key ID, i32 constant.
constexpr size_t HEADER_OPTIONS_AT = 0;
constexpr size_t HEADER_AUTH_AT = 8;
constexpr size_t HEADER_KEY_ID_AT = 16;
constexpr size_t HEADER_CONSTANT_AT = 20;
static_assert(HEADER_CONSTANT_AT + sizeof(int32_t) == TOKEN_SIGNING_HEADER_LEN, "request header");

// Argument slots of the signing request.
enum : size_t {
  // The five inputs come before the four outputs, as TOKEN_SIGNING_COUNTS announces them, so
  // ARG_COUNT is 9. A slot added here needs the counts changed with it.
  ARG_HEADER,
  ARG_SUBJECT,
  ARG_DIGEST3,
  ARG_UNUSED,
  ARG_DIGEST1,
  ARG_OUT_CLAIMS,
  ARG_OUT_PROTECTED,
  ARG_OUT_SIGNATURE,
  ARG_OUT_KID,
  ARG_COUNT
};

// Status 3 of the service (request refused) has no token result of its own:
// it is passed on as it is.
constexpr uint32_t SIGN_SVC_REFUSED_RESULT = 3;

uint32_t ServiceResultToLumio(int32_t result) {
  constexpr uint32_t kTable[] = {
      /* 0 */ LUMIO_OK,
      /* 1 */ LUMIO_ERR_GENERAL,
      /* 2 */ LUMIO_ERR_BAD_REQUEST,
      /* 3 */ SIGN_SVC_REFUSED_RESULT,
      /* 4 */ LUMIO_ERR_BUFFER_TOO_SMALL,
      /* 5 */ LUMIO_ERR_GENERAL,
      /* 6 */ LUMIO_ERR_GENERAL,
      /* 7 */ LUMIO_ERR_GENERAL,
      /* 8 */ LUMIO_ERR_GENERAL,
      /* 9 */ LUMIO_ERR_GENERAL,
      /* 10 */ LUMIO_ERR_KEY_ID,
      /* 11 */ LUMIO_ERR_ENCODING,
      /* 12 */ LUMIO_ERR_TOO_LONG,
      /* 13 */ LUMIO_ERR_SIGN_SVC_13,
      /* 14 */ LUMIO_ERR_SIGN_SVC_14,
      /* 15 */ LUMIO_ERR_ECDSA,
      /* 16 */ LUMIO_ERR_SIGN_SVC_16,
      /* 17 */ LUMIO_ERR_SIGN_SVC_17,
  };
  // A status without an entry, such as -1 or 18, becomes the general error instead of an index
  // outside the table.
  if (result < 0 || static_cast<uint32_t>(result) >= sizeof kTable / sizeof kTable[0])
    return LUMIO_ERR_GENERAL;
  return kTable[result];
}

uint32_t CMSStatusToLumio(uint32_t status) {
  constexpr uint32_t kTable[] = {
      /* 0 */ LUMIO_OK,
      /* 1 */ LUMIO_ERR_GENERAL,
      /* 2 */ LUMIO_ERR_BAD_REQUEST,
      /* 3 */ LUMIO_ERR_NO_MEMORY,
      /* 4 */ LUMIO_ERR_BAD_REQUEST,
      /* 5 */ LUMIO_ERR_GENERAL,
      /* 6 */ LUMIO_ERR_ENCRYPTION,
      /* 7 */ LUMIO_ERR_ENCRYPTION,
      /* 8 */ LUMIO_ERR_ENCRYPTION,
      /* 9 */ LUMIO_ERR_ENCRYPTION,
  };
  return status < sizeof kTable / sizeof kTable[0] ? kTable[status] : LUMIO_ERR_GENERAL;
}

// Digest of one encoded group into a 32-byte area; an empty group gives an
// empty digest.
uint32_t DigestOf(const UCBOREncoded &e, uint8_t area[SHA256_DIGEST_LEN], UsefulBuf *digest) {
  *digest = UsefulBuf{area, SHA256_DIGEST_LEN};
  // EncodeServiceSignedToken leaves a group out of the payload on this same condition, so an empty
  // digest stands for exactly the groups the token lacks. The two tests must change together.
  if (e.bytes.ptr == nullptr || e.bytes.len == 0) {
    digest->len = 0;
    return LUMIO_OK;
  }
  return SHA256HashUsefulBuf(e.bytes.ptr, e.bytes.len, digest);
}

// The service's answer, as many bytes of each output as it reported.
struct SignedParts {
  uint8_t claims[TOKEN_SIGNING_CLAIMS_CAP];
  uint8_t protectedHdr[TOKEN_SIGNING_PROTECTED_CAP];
  uint8_t signature[TOKEN_SIGNING_SIGNATURE_CAP];
  uint8_t kid[TOKEN_SIGNING_KID_CAP];
  size_t claimsLen, protectedLen, signatureLen, kidLen;
};

// Builds the request header, opens the service, makes one signing call and checks the reported
// sizes before it fills in the lengths. The lengths in parts count only after LUMIO_OK.
uint32_t RequestSignature(const SvcCtx *ctx, const UsefulBuf &d1, const UsefulBuf &d3,
                          SignedParts *parts) {
  uint64_t auth = 0;
  // The time counts in whole uptime seconds: 12999 ms gives second 12. This runs before the
  // service is opened, so a failed hash returns with nothing to release.
  const uint32_t authResult = MakeAuthData(vael_get_uptime() / VAEL_MS_PER_SECOND, &auth);
  if (authResult != LUMIO_OK) return authResult;
  uint8_t header[TOKEN_SIGNING_HEADER_LEN];
  StoreLE(header + HEADER_OPTIONS_AT, ctx->options, sizeof(uint64_t));
  StoreLE(header + HEADER_AUTH_AT, auth, sizeof(uint64_t));
  StoreLE(header + HEADER_KEY_ID_AT, ctx->signingKeyId, sizeof(uint32_t));
  // The cast keeps the two's complement bits: -70010 becomes 0xFFFEEE86 and is stored as 86 EE FE
  // FF.
  StoreLE(header + HEADER_CONSTANT_AT, static_cast<uint32_t>(TOKEN_SIGNING_REQUEST_CONSTANT),
          sizeof(uint32_t));

  VaelObject svc = {nullptr, nullptr};
  int opened = vael_open(TOKEN_SIGNING_SERVICE_ID, &svc);
  if (opened != 0) {
    LT_LOG("vael_open - Fail, nReturn = %d", opened);
    return LUMIO_ERR_GENERAL;
  }

  VaelArg args[ARG_COUNT];
  memset(args, 0, sizeof args);
  args[ARG_HEADER].b = VaelBuf{header, sizeof header};
  args[ARG_SUBJECT].b = VaelBuf{ctx->subject.ptr, ctx->subject.len};
  // Group 3 comes before group 1, with the empty slot between them. Both digests have the same
  // type, so the compiler would not notice a swap.
  args[ARG_DIGEST3].b = VaelBuf{d3.ptr, d3.len};
  args[ARG_UNUSED].b = VaelBuf{nullptr, 0};
  args[ARG_DIGEST1].b = VaelBuf{d1.ptr, d1.len};
  args[ARG_OUT_CLAIMS].b = VaelBuf{parts->claims, sizeof parts->claims};
  args[ARG_OUT_PROTECTED].b = VaelBuf{parts->protectedHdr, sizeof parts->protectedHdr};
  args[ARG_OUT_SIGNATURE].b = VaelBuf{parts->signature, sizeof parts->signature};
  args[ARG_OUT_KID].b = VaelBuf{parts->kid, sizeof parts->kid};

  const int32_t result = VaelObject_Invoke(svc, TOKEN_SIGNING_OP_SIGN, args, TOKEN_SIGNING_COUNTS);
  // Released before the result is looked at, so that none of the returns below has to do it.
  if (svc.invoke != nullptr) (void)svc.invoke(svc.context, VAEL_OP_RELEASE, nullptr, 0);

  const uint32_t rc = ServiceResultToLumio(result);
  if (rc != LUMIO_OK) {
    // The raw status is logged, not the mapped one: statuses 5 to 9 share one token result and
    // could not be told apart afterwards.
    LT_LOG("TokenSigningService - Fail, nReturn = %d", result);
    return rc;
  }
  // An answer claiming more bytes than its area holds cannot be used.
  if (args[ARG_OUT_CLAIMS].b.size > sizeof parts->claims ||
      args[ARG_OUT_PROTECTED].b.size > sizeof parts->protectedHdr ||
      args[ARG_OUT_SIGNATURE].b.size > sizeof parts->signature ||
      args[ARG_OUT_KID].b.size > sizeof parts->kid) {
    LT_LOG("TokenSigningService - Fail, output larger than its buffer");
    return LUMIO_ERR_GENERAL;
  }
  // All four sizes have passed by now, so each length is at most its array's capacity, and
  // EncodeParts can read that many bytes.
  parts->claimsLen = args[ARG_OUT_CLAIMS].b.size;
  parts->protectedLen = args[ARG_OUT_PROTECTED].b.size;
  parts->signatureLen = args[ARG_OUT_SIGNATURE].b.size;
  parts->kidLen = args[ARG_OUT_KID].b.size;
  return LUMIO_OK;
}

uint32_t EncodeParts(const UCBOREncoded &e1, const UCBOREncoded &e3, const SignedParts &p,
                     UsefulBuf *out) {
  return EncodeServiceSignedToken(e3, e1, p.claims, p.claimsLen, p.protectedHdr, p.protectedLen,
                                  p.signature, p.signatureLen, p.kid, p.kidLen, out);
}

// The layout and the encryption both take their flags from here; the length worked out by the one
// holds for the other only with equal flags.
uint32_t EnvelopeFlags(const SvcCtx *ctx) {
  uint32_t flags = CMS_FLAG_ENVELOPE;
  if (ctx->options & LUMIO_OPT_TEST_KEYS) flags |= CMS_FLAG_TEST_MODE;
  return flags;
}

uint64_t TokenLength(const SvcCtx *ctx, size_t signedLen, uint64_t *at, uint32_t *rc) {
  uint64_t tokenLen = 0;
  *rc = CMSStatusToLumio(CMSEnvelopedData_Layout(EnvelopeFlags(ctx), signedLen, ctx->recipientKey,
                                                 ctx->issuer.ptr, ctx->issuer.len, ctx->serial.ptr,
                                                 ctx->serial.len, &tokenLen, at));
  return tokenLen;
}

// Group 1 takes its label (one byte), its byte string's head (at most nine)
// and its bytes in the claims map.
constexpr size_t kGroup1EntryOverhead = 1 + 9;

// The token area, sized for the largest answer the service can give, with
// E1 encoded at its end from the item list (the client's items go into the
// token area once; the service signs E1's digest before the signed token
// around it can be laid out). *e1 views E1 there, empty for no group 1.
uint32_t NewAreaWithE1(SvcCtx *ctx, const UCBOREncoded &e3, UsefulBuf *area, UCBOREncoded *e1) {
  *e1 = UCBOREncoded{{nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY}, 0};
  uint32_t rc = DIList_EncodeGroup(&ctx->items, DI_GROUP_CLIENT, e1);
  if (rc != LUMIO_OK) return rc;
  const size_t e1Len = e1->bytes.len;
  SignedParts largest = {};
  largest.claimsLen = TOKEN_SIGNING_CLAIMS_CAP;
  largest.protectedLen = TOKEN_SIGNING_PROTECTED_CAP;
  largest.signatureLen = TOKEN_SIGNING_SIGNATURE_CAP;
  largest.kidLen = TOKEN_SIGNING_KID_CAP;
  UsefulBuf measure = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  rc = EncodeParts(UCBOREncoded{{nullptr, 0}, 0}, e3, largest, &measure);
  if (rc != LUMIO_OK) return rc;
  if (e1Len > UINT32_MAX - kGroup1EntryOverhead - measure.len) return LUMIO_ERR_NO_MEMORY;
  const size_t signedBound = measure.len + (e1Len != 0 ? kGroup1EntryOverhead + e1Len : 0);
  uint64_t at = 0;
  const uint64_t tokenLen = TokenLength(ctx, signedBound, &at, &rc);
  if (rc != LUMIO_OK) return rc;
  rc = SvcCtx_NewTokenArea(tokenLen, area);
  if (rc != LUMIO_OK) return rc;
  if (e1Len == 0) {
    *e1 = UCBOREncoded{{nullptr, 0}, 0};
    return LUMIO_OK;
  }
  *e1 = UCBOREncoded{{area->ptr + area->len - e1Len, e1Len}, 0};
  return DIList_EncodeGroup(&ctx->items, DI_GROUP_CLIENT, e1);
}

// The signed token, built into the token area where the encrypted content
// will stand, E1 moved from the area's end to its place in it; E3 is freed
// as soon as its bytes are in it. *tokenLen: the token's own length (the
// area may be longer).
uint32_t BuildSignedToken(SvcCtx *ctx, const UCBOREncoded &e1, UCBOREncoded *e3,
                          const SignedParts &p, const UsefulBuf &area, UsefulBuf *signedToken,
                          uint64_t *tokenLen) {
  UsefulBuf measure = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  uint32_t rc = EncodeParts(e1, *e3, p, &measure);
  if (rc != LUMIO_OK) return rc;
  if (measure.len == 0 || measure.len > UINT32_MAX) return LUMIO_ERR_GENERAL;

  uint64_t at = 0;
  *tokenLen = TokenLength(ctx, measure.len, &at, &rc);
  if (rc != LUMIO_OK) return rc;
  // The area was laid out for the largest answer: this one fits, and the
  // signed token's front ends before E1's bytes start.
  if (*tokenLen > area.len || at + measure.len > area.len) return LUMIO_ERR_GENERAL;
  UsefulBuf out = {area.ptr + at, static_cast<size_t>(*tokenLen - at)};
  rc = EncodeParts(e1, *e3, p, &out);
  DIList_FreeEncoded(e3);
  if (rc != LUMIO_OK) return rc;
  *signedToken = out;
  return LUMIO_OK;
}

// CMS EnvelopedData of the signed token, in place in the token area, which
// then becomes the context's token bytes.
uint32_t Envelope(SvcCtx *ctx, UsefulBuf *area, const UsefulBuf &signedToken, uint64_t tokenLen,
                  uint64_t *size) {
  const size_t areaLen = area->len;
  ctx->token.ptr = area->ptr;
  ctx->token.len = static_cast<size_t>(tokenLen);
  *area = UsefulBuf{nullptr, 0};
  uint64_t written = 0;
  const uint32_t rc = CMSStatusToLumio(CMSEnvelopedData(
      EnvelopeFlags(ctx), signedToken.ptr, signedToken.len, ctx->recipientKey, ctx->issuer.ptr,
      ctx->issuer.len, ctx->serial.ptr, ctx->serial.len, ctx->token.ptr, ctx->token.len, &written));
  if (rc == LUMIO_OK && written == ctx->token.len) {
    SvcCtx_WipeAfterToken(ctx, areaLen);  // E1's first place may lie past the token
    *size = ctx->token.len;
    SvcCtx_LogToken(ctx);
    return LUMIO_OK;
  }
  // The recipient key is read as DER writes it, so the size pass, which takes
  // the encrypted key to be the modulus length, cannot measure otherwise than
  // the real pass; should it, the failure is said as such.
  if (rc == LUMIO_OK)
    LT_LOG("CMSEnvelopedData - the size pass measured %u bytes, the real pass wrote %u",
           static_cast<uint32_t>(ctx->token.len), static_cast<uint32_t>(written));
  SvcCtx_WipeAfterToken(ctx, areaLen);  // the token's bytes are wiped as it is discarded
  SvcCtx_DiscardToken(ctx);
  return rc != LUMIO_OK ? rc : LUMIO_ERR_GENERAL;
}

}  // namespace

// No step is checked on its own: the result of UCBOREncode_Finish decides for the whole sequence.
// Protected header, key identifier and signature are added even when empty, so the array keeps its
// four elements.
uint32_t EncodeServiceSignedToken(UCBOREncoded e3, UCBOREncoded e1, const uint8_t *deviceClaims,
                                  size_t deviceClaimsLen, const uint8_t *protectedHdr,
                                  size_t protectedHdrLen, const uint8_t *signature,
                                  size_t signatureLen, const uint8_t *kid, size_t kidLen,
                                  UsefulBuf *out) {
  UCBOREncodeCtx ec;
  UCBOREncode_Init(&ec, out->ptr, out->ptr == nullptr ? USEFUL_BUF_SIZE_ONLY_CAPACITY : out->len);
  UCBOREncode_OpenArray_3(&ec, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                          UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(&ec, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, protectedHdr,
                         protectedHdrLen);
  UCBOREncode_OpenMap_3(&ec, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(&ec, UCBOR_NO_TEXT_LABEL, SERVICE_SIGNED_KID_LABEL, UCBOR_NO_TAG, kid,
                         kidLen);
  UCBOREncode_CloseArray(&ec);
  UCBOREncode_OpenMap_3(&ec, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  // The groups go in as byte strings with exactly the bytes that DigestOf hashed, so that a reader
  // can hash them again without re-encoding.
  if (e1.bytes.ptr != nullptr && e1.bytes.len != 0)
    UCBOREncode_AddBytes_3(&ec, UCBOR_NO_TEXT_LABEL, PAYLOAD_KEY_GROUP1, UCBOR_NO_TAG, e1.bytes.ptr,
                           e1.bytes.len);
  if (e3.bytes.ptr != nullptr && e3.bytes.len != 0)
    UCBOREncode_AddBytes_3(&ec, UCBOR_NO_TEXT_LABEL, PAYLOAD_KEY_GROUP3, UCBOR_NO_TAG, e3.bytes.ptr,
                           e3.bytes.len);
  if (deviceClaims != nullptr && deviceClaimsLen != 0)
    UCBOREncode_AddBytes_3(&ec, UCBOR_NO_TEXT_LABEL, PAYLOAD_KEY_DEVICE, UCBOR_NO_TAG, deviceClaims,
                           deviceClaimsLen);
  UCBOREncode_CloseArray(&ec);
  UCBOREncode_AddBytes_3(&ec, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, signature,
                         signatureLen);
  UCBOREncode_CloseArray(&ec);
  size_t len = 0;
  const uint32_t err = UCBOREncode_Finish(&ec, &len);
  if (err == UCBOR_SUCCESS) out->len = len;
  return CBORErr2LumioErr(err);
}

uint32_t ServiceSigned_ProduceToken(SvcCtx *ctx, UCBOREncoded *e3, UsefulBuf *area,
                                    uint64_t *size) {
  UCBOREncoded e1;
  uint32_t rc = NewAreaWithE1(ctx, *e3, area, &e1);
  SvcCtx_ReleaseItems(ctx);
  if (rc != LUMIO_OK) return rc;

  uint8_t area3[SHA256_DIGEST_LEN], area1[SHA256_DIGEST_LEN];
  UsefulBuf d3, d1;
  rc = DigestOf(*e3, area3, &d3);
  if (rc != LUMIO_OK) return rc;
  rc = DigestOf(e1, area1, &d1);
  if (rc != LUMIO_OK) return rc;

  // Zeroed: a service that answers without setting its output sizes leaves
  // the full capacities, which must then hold zeros, never stack contents.
  SignedParts parts = {};
  rc = RequestSignature(ctx, d1, d3, &parts);
  if (rc != LUMIO_OK) return rc;

  UsefulBuf signedToken = {nullptr, 0};
  uint64_t tokenLen = 0;
  rc = BuildSignedToken(ctx, e1, e3, parts, *area, &signedToken, &tokenLen);
  if (rc != LUMIO_OK) return rc;
  return Envelope(ctx, area, signedToken, tokenLen, size);
}
