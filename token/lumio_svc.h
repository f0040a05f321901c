// The operations of the token object, as the dispatcher calls them.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"
#include "context/svc_ctx.h"

uint32_t LumioSvc_Start(SvcCtx *ctx, uint32_t signingKeyId, uint64_t options, const uint8_t *bundle,
                        uint64_t bundleLen);
uint32_t LumioSvc_AddDataItem(SvcCtx *ctx, const uint8_t *descriptor, uint64_t descriptorLen,
                              const uint8_t *label, uint64_t labelLen, const uint8_t *data,
                              uint64_t dataLen);
uint32_t LumioSvc_GetSize(SvcCtx *ctx, uint64_t *size);
// buf: capacity on entry, bytes copied on success.
uint32_t LumioSvc_GetBytes(SvcCtx *ctx, uint64_t offset, UsefulBuf *buf);
uint32_t LumioSvc_Finish(SvcCtx *ctx);
