#include "token/lumio_svc.h"
#include "token/result.h"

// GetSize (operation 2): claims, signing and encryption of the token.
uint32_t LumioSvc_GetSize(SvcCtx *, uint64_t *) { return LUMIO_ERR_GENERAL; }
// GetBytes (operation 3): copies the finished token out from an offset.
uint32_t LumioSvc_GetBytes(SvcCtx *, uint64_t, UsefulBuf *) { return LUMIO_ERR_GENERAL; }
// Finish (operation 4): releases everything the token holds.
uint32_t LumioSvc_Finish(SvcCtx *) { return LUMIO_ERR_GENERAL; }
