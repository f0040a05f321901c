#include "token/lumio_svc.h"
#include "token/result.h"

// Start (operation 0): options, caller classification, credentials, recipient set-up.
uint32_t LumioSvc_Start(SvcCtx *, uint32_t, uint64_t, const uint8_t *, uint64_t) {
  return LUMIO_ERR_GENERAL;
}
