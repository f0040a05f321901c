#pragma once
#include <stdint.h>

#include "platform/invoke.h"

extern "C" {
// Opens a platform service object by ID; 0 on success. The caller releases it after use.
int vael_open(uint32_t service_id, VaelObject *out);
// Opens a platform singleton (never released); 0 on success.
int vael_open_singleton(uint32_t service_id, VaelObject *out);
}
