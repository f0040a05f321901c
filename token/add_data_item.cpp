#include "token/lumio_svc.h"
#include "token/result.h"

// AddDataItem (operation 1): the client's items and their 65536-byte budget.
uint32_t LumioSvc_AddDataItem(SvcCtx *, const uint8_t *, uint64_t, const uint8_t *, uint64_t,
                              const uint8_t *, uint64_t) {
  return LUMIO_ERR_GENERAL;
}
