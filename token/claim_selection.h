// The claims the TA vouches for in groups 1 and 3: which collectors run for a
// token, in which order and under which conditions (a step of GetSize).
#pragma once
#include <stdint.h>

#include "context/svc_ctx.h"

constexpr const char *CLAIMS_ADDED_MESSAGE = "Added the item that originate in the lumioTokenTA";

// Appends the TA's claims to ctx->items after the client's items: "Time",
// "RTIC" (unless options bit 60), "FeatureConfig" (context flag 4), then
// unless options bit 31: "Loc" (options bit 2) and "TA" for a TA caller or
// "AndroidApp" otherwise. Token result of the first collector that fails; the
// items it already appended stay in the list for the caller to free.
uint32_t CollectClaims(SvcCtx *ctx);
