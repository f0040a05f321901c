#include "context/svc_ctx.h"

#include <string.h>

#include "base/alloc.h"
#include "base/secure_zero.h"
#include "context/client_item_heap.h"
#include "context/data_items.h"
#include "context/result.h"
#include "x509/rsa_key.h"

namespace {
constexpr const char *TOKEN_LOG_LABEL = "Token";
}  // namespace

void SvcCtx_ReleaseItems(SvcCtx *ctx) {
  DIList_Free(&ctx->items);
  ClientItemHeap_Give(ctx);
}

void SvcCtx_DropToken(SvcCtx *ctx) {
  _lumiot_free(ctx->token.ptr);
  ctx->token.ptr = nullptr;
  ctx->token.len = 0;
}

void SvcCtx_ReleaseRecipientKey(SvcCtx *ctx) {
  if (ctx->recipientKey != nullptr) vael_rsa_deinit(ctx->recipientKey);
  // With the pointer cleared, a second call skips the deinit.
  ctx->recipientKey = nullptr;
}

void SvcCtx_LogToken(const SvcCtx *ctx) {
  // The dump takes a 32-bit length; a token never comes near it.
  const uint32_t len =
      ctx->token.len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ctx->token.len);
  lumiot_log_buffer(ctx->token.ptr, len, TOKEN_LOG_LABEL);
}

uint32_t SvcCtx_NewTokenArea(uint64_t len, UsefulBuf *area) {
  *area = UsefulBuf{nullptr, 0};
  if (len == 0 || len > UINT32_MAX) return LUMIO_ERR_GENERAL;
  // Not filled: every byte of the token is written before it is read, and
  // what the area held is wiped where it may be plaintext.
  auto *bytes = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(len)));
  if (bytes == nullptr) return LUMIO_ERR_NO_MEMORY;
  *area = UsefulBuf{bytes, static_cast<size_t>(len)};
  return LUMIO_OK;
}

void SvcCtx_WipeAfterToken(SvcCtx *ctx, size_t areaLen) {
  if (ctx->token.ptr != nullptr && areaLen > ctx->token.len)
    SecureZero(ctx->token.ptr + ctx->token.len, areaLen - ctx->token.len);
}

void SvcCtx_FreeTokenArea(UsefulBuf *area) {
  if (area->ptr != nullptr) SecureZero(area->ptr, area->len);
  _lumiot_free(area->ptr);
  *area = UsefulBuf{nullptr, 0};
}

void SvcCtx_DiscardToken(SvcCtx *ctx) {
  if (ctx->token.ptr != nullptr) SecureZero(ctx->token.ptr, ctx->token.len);
  // The record of the attempt: its label and length. Its bytes are wiped (they
  // held the plaintext), so a dump would show only zero rows.
  const uint32_t len =
      ctx->token.len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ctx->token.len);
  lumiot_log_buffer(nullptr, len, TOKEN_LOG_LABEL);
  SvcCtx_DropToken(ctx);
}
