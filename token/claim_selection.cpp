#include "token/claim_selection.h"

#include "claims/app_ta.h"
#include "claims/feature_config.h"
#include "claims/time_rtic.h"
#include "context/options.h"
#include "context/result.h"
#include "location/location_claim.h"
#include "platform/log.h"

uint32_t CollectClaims(SvcCtx *ctx) {
  const uint64_t options = ctx->options;
  uint32_t rc = AddTime(&ctx->items, options);
  if (rc != LUMIO_OK) return rc;

  if ((options & LUMIO_OPT_NO_RTIC) == 0) {
    rc = AddRTIC(&ctx->items, options);
    if (rc != LUMIO_OK) return rc;
  }

  if ((ctx->flags & SVC_FLAG_FEATURE_CONFIG) != 0) {
    rc = AddFeatureConfig(&ctx->items);
    if (rc != LUMIO_OK) return rc;
  }

  LT_LOG("%s\n", CLAIMS_ADDED_MESSAGE);

  // Tested after the log line, so a minimal token logs it too but gets neither location nor caller
  // claims.
  if ((options & LUMIO_OPT_MINIMAL) != 0) return LUMIO_OK;

  if ((options & LUMIO_OPT_LOCATION) != 0) {
    rc = AddTLocInfo(&ctx->items, options, ctx->flags, &ctx->creds);
    if (rc != LUMIO_OK) return rc;
  }

  // Exactly one caller claim is added, and its result becomes the function's own.
  if ((ctx->flags & SVC_FLAG_CALLER_IS_TA) != 0) {
    return AddTAInfo(&ctx->items, options, ctx->credentials.invoke, ctx->credentials.context);
  }
  return AddAndroidInfo(&ctx->items, options, &ctx->creds);
}
