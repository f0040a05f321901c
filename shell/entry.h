// The TA's entry points, as the TEE OS runtime calls them.
#pragma once
#include <stdint.h>

#include "platform/invoke.h"
#include "shell/export.h"

constexpr uint32_t LUMIO_SERVICE_ID = 78;

LT_EXPORT void tz_app_init(void);
LT_EXPORT int32_t tz_module_open(uint32_t serviceId, VaelInvokeFn credInvoke, void *credContext,
                                 VaelObject *out);
LT_EXPORT void tz_app_shutdown(void);
// Requests that arrive as plain buffers rather than object invocations.
LT_EXPORT void tz_app_cmd_handler(void *request, uint32_t requestLen, void *response,
                                  uint32_t responseLen);
