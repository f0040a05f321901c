#include "context/svc_ctx.h"

#include "base/alloc.h"
#include "x509/rsa_key.h"

namespace {
constexpr const char *TOKEN_LOG_LABEL = "Token";
}  // namespace

void SvcCtx_DropToken(SvcCtx *ctx) {
  _lumiot_free(ctx->token.ptr);
  ctx->token.ptr = nullptr;
  ctx->token.len = 0;
}

void SvcCtx_ReleaseRecipientKey(SvcCtx *ctx) {
  if (ctx->recipientKey != nullptr) vael_rsa_deinit(ctx->recipientKey);
  ctx->recipientKey = nullptr;
}

void SvcCtx_LogToken(const SvcCtx *ctx) {
  // The dump takes a 32-bit length; a token never comes near it.
  const uint32_t len =
      ctx->token.len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ctx->token.len);
  lumiot_log_buffer(ctx->token.ptr, len, TOKEN_LOG_LABEL);
}
