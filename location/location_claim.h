// The trusted-location claim: the current position from the location engine,
// as the labelled map "Loc" of item group 3.
#pragma once
#include <stdint.h>

#include "context/invoker_creds.h"
#include "context/svc_ctx.h"

// Label of the claim and the permission a rich-OS caller needs for it.
constexpr const char *TLOC_CLAIM_LABEL = "Loc";
constexpr const char *TLOC_FINE_LOCATION_PERMISSION = "android.permission.ACCESS_FINE_LOCATION";

// Appends at most one item, "Loc", to list. ctxFlags SVC_FLAG_CALLER_IS_TA
// skips the permission test; otherwise creds (the rich-OS caller's record; a
// null pointer grants nothing) must hold the fine-location permission.
// Token result: 0 (claim added, or left out: fixed-record credentials, or a
// location exchange that failed), 1 (the exchange reported bad input), 4, 12
// (encoding), 32 (no permission), or the result of DIList_AddData.
uint32_t AddTLocInfo(DIList *list, uint64_t options, uint64_t ctxFlags, const InvokerCreds *creds);
