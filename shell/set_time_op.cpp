#include "shell/trusted_time.h"
#include "token/result.h"

// Operation 5: the caller's time (rich-OS client) or the UTC clock (TA, kernel).
uint32_t GetClientInfo_AND_SetTime(VaelObject, uint64_t) { return LUMIO_ERR_GENERAL; }
