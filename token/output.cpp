// GetSize, GetBytes and Finish: the finished token and everything that leads
// to it. GetSize consumes the context: whatever its result, the item list, the
// recipient key and the caller's credentials are gone afterwards; only the
// token bytes stay, until Finish.
#include <string.h>

#include "base/alloc.h"
#include "cbor/encode.h"
#include "claims/credentials.h"
#include "claims/device_identity.h"
#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "cose/cose_defs.h"
#include "cose/cose_encrypt.h"
#include "cose/cose_sign.h"
#include "token/claim_selection.h"
#include "token/item_labels.h"
#include "token/lumio_svc.h"
#include "token/service_signed.h"

namespace {

constexpr const char *SIGNED_TOKEN_LOG_LABEL = "SignedToken";

// What one GetSize holds besides the context. The token is made in one
// area of its final size: the signed token is built where the ciphertext
// will stand and encrypted in place, so the claims are never held twice
// beside it.
struct Assembly {
  UCBOREncoded e1, e3, e4;
  UsefulBuf area;         // the token bytes while they are made
  UsefulBuf signedToken;  // the signed token, inside area
};

// Runs on every exit of GetSize once it has started work; the token bytes stay.
void CleanUp(SvcCtx *ctx, Assembly *a) {
  SvcCtx_ReleaseItems(ctx);
  SvcCtx_ReleaseRecipientKey(ctx);
  SvcCtx_FreeTokenArea(&a->area);
  a->signedToken = UsefulBuf{nullptr, 0};
  DIList_FreeEncoded(&a->e1);
  DIList_FreeEncoded(&a->e3);
  DIList_FreeEncoded(&a->e4);
  InvokerCredsDeinit(&ctx->creds);
}

uint32_t EncryptStatusToResult(uint32_t status) {
  constexpr uint32_t kTable[] = {
      /* 0 */ LUMIO_OK,
      /* 1 */ LUMIO_ERR_ENCODING,
      /* 2 */ LUMIO_ERR_ENCRYPTION,
      /* 3 */ LUMIO_ERR_ENCRYPTION,
      /* 4 */ LUMIO_ERR_ENCRYPTION,
      /* 5 */ LUMIO_ERR_ENCRYPTION,
      /* 6 */ LUMIO_ERR_NO_MEMORY,
      /* 7 */ LUMIO_ERR_ENCRYPTION,
      /* 8 */ LUMIO_ERR_ENCRYPTION,
      /* 9 */ LUMIO_ERR_ENCRYPTION,
      /* 10 */ LUMIO_ERR_GENERAL,
      /* 11 */ LUMIO_ERR_BUFFER_TOO_SMALL,
  };
  return status < sizeof kTable / sizeof kTable[0] ? kTable[status] : LUMIO_ERR_GENERAL;
}

// Signing of the COSE path: the device claims into the item list, then
// COSE_Sign1 built in the token area at the ciphertext's offset, its
// payload's groups encoded there from the list.
uint32_t SignCose(SvcCtx *ctx, Assembly *a) {
  uint32_t rc = AddKernelInfo(&ctx->items, ctx->options, ctx->signingKeyId, ctx->subject.ptr,
                              ctx->subject.len);
  if (rc != LUMIO_OK) return rc;
  // Every group goes from the item list straight into the payload.
  size_t signedLen = 0, tokenLen = 0, at = 0;
  rc = UCOSESign_Size(ctx->signingKeyId, a->e1, a->e3, a->e4, &signedLen, &ctx->items);
  if (rc != LUMIO_OK) return rc;
  rc = EncryptStatusToResult(UCOSEEncrypt_Layout(COSE_ALG_A256GCM, COSE_ALG_RSA_OAEP_256, signedLen,
                                                 ctx->skid.ptr, ctx->skid.len, &tokenLen, &at));
  if (rc != LUMIO_OK) return rc;
  rc = SvcCtx_NewTokenArea(tokenLen, &a->area);
  if (rc != LUMIO_OK) return rc;
  rc = UCOSESign_Into(ctx->signingKeyId, ctx->options, &a->e1, &a->e3, &a->e4,
                      UsefulBuf{a->area.ptr + at, signedLen}, &a->signedToken, &ctx->items);
  SvcCtx_ReleaseItems(ctx);
  if (rc != LUMIO_OK) return rc;
  // The signed token is the plaintext the encryption hides: its length only.
  const size_t len = a->signedToken.len;
  lumiot_log_buffer(nullptr, len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(len),
                    SIGNED_TOKEN_LOG_LABEL);
  return LUMIO_OK;
}

// Encryption of the COSE path, in place in the token area, which then
// becomes the token bytes.
uint32_t EncryptCose(SvcCtx *ctx, Assembly *a, uint64_t *size) {
  const uint32_t mode = (ctx->options & LUMIO_OPT_TEST_KEYS) != 0 ? COSE_ENC_MODE_TEST : 0;
  UsefulBuf out = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  uint32_t rc = EncryptStatusToResult(
      UCOSEEncrypt(mode, COSE_ALG_A256GCM, COSE_ALG_RSA_OAEP_256, a->signedToken.ptr,
                   a->signedToken.len, ctx->recipientKey, ctx->skid.ptr, ctx->skid.len, &out));
  if (rc != LUMIO_OK) return rc;
  if (out.len == 0 || out.len > a->area.len) return LUMIO_ERR_GENERAL;

  ctx->token.ptr = a->area.ptr;
  ctx->token.len = out.len;
  const size_t areaLen = a->area.len;
  a->area = UsefulBuf{nullptr, 0};
  out.ptr = ctx->token.ptr;
  rc = EncryptStatusToResult(UCOSEEncrypt(mode, COSE_ALG_A256GCM, COSE_ALG_RSA_OAEP_256,
                                          a->signedToken.ptr, a->signedToken.len, ctx->recipientKey,
                                          ctx->skid.ptr, ctx->skid.len, &out));
  a->signedToken = UsefulBuf{nullptr, 0};
  if (rc == LUMIO_OK) {
    ctx->token.len = out.len;
    // Past the token, the area may still hold plaintext (the signed token
    // moved up over a shorter identifier).
    SvcCtx_WipeAfterToken(ctx, areaLen);
    *size = ctx->token.len;
    SvcCtx_LogToken(ctx);
    return LUMIO_OK;
  }
  SvcCtx_DiscardToken(ctx);
  return rc;
}

uint32_t Produce(SvcCtx *ctx, Assembly *a, uint64_t *size) {
  // After a failed GetSize or a Finish the recipient is gone: a new Start is needed.
  if (ctx->recipientKey == nullptr) return LUMIO_ERR_GENERAL;

  uint32_t rc = CollectClaims(ctx);
  if (rc != LUMIO_OK) return rc;

  const bool cms = (ctx->options & LUMIO_OPT_CMS) != 0;
  if (!cms) {
    rc = DIList_AddData(&ctx->items, DI_GROUP_TA, DI_TYPE_BYTES, LICENSEE_SKID_LABEL, ctx->skid.ptr,
                        ctx->skid.len, 0, 0);
    if (rc != LUMIO_OK) return rc;
  }
  // "LicenseeKey", held since Start, ends group 3 on both paths.
  if (!DIList_MoveToEnd(&ctx->items, DI_GROUP_HELD, DI_GROUP_TA)) return LUMIO_ERR_GENERAL;
  // Group 1, the client's items, is never encoded on its own: its bytes go
  // from the item list into the token area (on the COSE path every group's).
  if (cms) {
    rc = DIList_EncodeGroupAlloc(&ctx->items, DI_GROUP_TA, &a->e3);
    if (rc != LUMIO_OK) return rc;
    return ServiceSigned_ProduceToken(ctx, &a->e3, &a->area, size);
  }
  rc = SignCose(ctx, a);
  if (rc != LUMIO_OK) return rc;
  return EncryptCose(ctx, a, size);
}

}  // namespace

uint32_t LumioSvc_GetSize(SvcCtx *ctx, uint64_t *size) {
  Assembly a;
  memset(&a, 0, sizeof a);
  if (ctx->token.ptr != nullptr && ctx->token.len != 0) {
    *size = ctx->token.len;
    CleanUp(ctx, &a);
    return LUMIO_OK;
  }
  const uint32_t rc = Produce(ctx, &a, size);
  CleanUp(ctx, &a);
  return rc;
}

uint32_t LumioSvc_GetBytes(SvcCtx *ctx, uint64_t offset, UsefulBuf *buf) {
  if (ctx->token.ptr == nullptr || ctx->token.len == 0) return LUMIO_ERR_NO_TOKEN;
  if (offset > ctx->token.len) return LUMIO_ERR_OFFSET;
  const uint64_t left = ctx->token.len - offset;
  const size_t n = left < buf->len ? static_cast<size_t>(left) : buf->len;
  if (n != 0) {
    if (buf->ptr == nullptr) return LUMIO_ERR_BAD_REQUEST;
    memcpy(buf->ptr, ctx->token.ptr + offset, n);
  }
  buf->len = n;
  return LUMIO_OK;
}

uint32_t LumioSvc_Finish(SvcCtx *ctx) {
  SvcCtx_ReleaseItems(ctx);
  SvcCtx_DropToken(ctx);
  SvcCtx_ReleaseRecipientKey(ctx);
  InvokerCredsDeinit(&ctx->creds);
  return LUMIO_OK;
}
