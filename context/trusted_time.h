// The TA-wide trusted time: a calendar time handed over by a trusted source,
// advanced since then by the platform uptime.
#pragma once
#include <stdint.h>

#include "platform/invoke.h"

void SetTime(uint64_t seconds);
// Writes the trusted time in seconds, or 0 when none is set.
void GetTime(uint64_t *out);
// Operation 5: sets the trusted time from the caller's credentials (rich-OS
// client) or from the platform UTC clock (a TA or the TEE kernel).
uint32_t GetClientInfo_AND_SetTime(VaelObject credentials, uint64_t value);
