#include <string.h>

#include "claims/credentials.h"
#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "context/trusted_time.h"
#include "platform/log.h"
#include "platform/time.h"
#include "token/item_labels.h"
#include "token/lumio_svc.h"
#include "token/recipient.h"

namespace {

// The signing key ID or options bit 7 asks for the feature-configuration claim.
bool FeatureConfigRequested(uint64_t options, uint32_t signingKeyId) {
  return (options & LUMIO_OPT_FEATURE_CONFIG) != 0 ||
         (signingKeyId >= LUMIO_KEY_ID_FEATURE_FIRST && signingKeyId <= LUMIO_KEY_ID_FEATURE_LAST);
}

// What a previous token left because its client skipped Finish: a new token
// must neither inherit nor leak it.
void ReleaseLeftovers(SvcCtx *ctx) {
  LumioSvc_Finish(ctx);
  memset(&ctx->creds, 0, sizeof ctx->creds);
}

void SetUpContext(SvcCtx *ctx, uint32_t signingKeyId) {
  ctx->issuer = UsefulBuf{ctx->issuerArea, SVC_ISSUER_CAP};
  ctx->subject = UsefulBuf{ctx->subjectArea, SVC_SUBJECT_CAP};
  ctx->serial = UsefulBuf{ctx->serialArea, SVC_SERIAL_CAP};
  ctx->skid = UsefulBuf{ctx->skidArea, SVC_SKID_CAP};
  ctx->signingKeyId = signingKeyId;
  // The budget for client items is per token.
  ctx->clientItemTotal = 0;
  ctx->clientItemHeap = 0;
}

// The options word and the feature-configuration flag.
uint32_t SetOptions(SvcCtx *ctx, uint32_t signingKeyId, uint64_t options) {
  if ((options & LUMIO_OPT_FORBIDDEN) != 0) return LUMIO_ERR_GENERAL;
  if ((options & LUMIO_OPT_COSE) == 0) options |= LUMIO_OPT_CMS;
  ctx->options = options;

  const bool featureConfig = FeatureConfigRequested(options, signingKeyId);
  if ((options & LUMIO_OPT_MINIMAL) != 0 && featureConfig) return LUMIO_ERR_GENERAL;
  if (featureConfig) {
    ctx->flags |= SVC_FLAG_FEATURE_CONFIG;
  } else {
    ctx->flags &= ~SVC_FLAG_FEATURE_CONFIG;
  }
  return LUMIO_OK;
}

// A TA caller, or a rich-OS client whose credentials are read.
uint32_t ReadCaller(SvcCtx *ctx) {
  if (InvokerIsTA(ctx->credentials) == 0) {
    ctx->flags |= SVC_FLAG_CALLER_IS_TA;
    return LUMIO_OK;
  }
  const uint32_t r = GetInvokerCreds(ctx->options, ctx->credentials, &ctx->creds);
  if (r != LUMIO_OK) return r;
  // Only a real credential map that carries a time sets it: simulated data
  // touches no clock, and a map without its time (or a fixed record) must
  // not clear the time every other client's tokens rely on.
  const uint64_t seconds = ctx->creds.timeMs / VAEL_MS_PER_SECOND;
  if ((ctx->options & LUMIO_OPT_SIMULATED) == 0 && ctx->creds.isLegacy == 0 && seconds != 0)
    SetTime(seconds);
  return LUMIO_OK;
}

// What a failed Start must not leave behind.
uint32_t Abandon(SvcCtx *ctx, uint32_t result) {
  SvcCtx_ReleaseItems(ctx);
  SvcCtx_ReleaseRecipientKey(ctx);
  InvokerCredsDeinit(&ctx->creds);
  return result;
}

}  // namespace

// Start (operation 0): options, caller classification, credentials, recipient
// set-up. Its failure lines are logged here, so that they name this function.
uint32_t LumioSvc_Start(SvcCtx *ctx, uint32_t signingKeyId, uint64_t options, const uint8_t *bundle,
                        uint64_t bundleLen) {
  ReleaseLeftovers(ctx);
  SetUpContext(ctx, signingKeyId);
  uint32_t r = SetOptions(ctx, signingKeyId, options);
  if (r != LUMIO_OK) {
    LT_LOG("SvcCtxInit_AND_SetOpts - Fail, nReturn = %d", static_cast<int>(r));
    return Abandon(ctx, r);
  }
  r = ReadCaller(ctx);
  if (r != LUMIO_OK) {
    LT_LOG("GetISVCertHash - Fail, nReturn = %d", static_cast<int>(r));
    return Abandon(ctx, r);
  }
  const uint8_t wantSkid = (ctx->options & LUMIO_OPT_CMS) == 0 ? 1 : 0;
  uint32_t details = LUMIO_OK;
  uint8_t keyHash[RECIPIENT_KEY_HASH_LEN];
  r = SetupRecipient(ctx, bundle, bundleLen, wantSkid, &details, keyHash);
  if (details != LUMIO_OK) LT_LOG("GetCertDetails - Fail, nReturn = %d", static_cast<int>(details));
  if (r != LUMIO_OK) return Abandon(ctx, r);
  // The token names the key it is encrypted to ("LicenseeKey"): a subject or
  // SKID can be copied into a certificate with another key, the key cannot.
  // Held until GetSize puts it last in group 3.
  r = DIList_AddData(&ctx->items, DI_GROUP_HELD, DI_TYPE_BYTES, LICENSEE_KEY_LABEL, keyHash,
                     sizeof keyHash, 0, 0);
  if (r != LUMIO_OK) return Abandon(ctx, r);
  return LUMIO_OK;
}
