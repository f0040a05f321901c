// The three commands of the location listener. Results are TLOC_* codes
// (location/tloc_result.h); a non-zero status from the far side passes on as
// TLOC_StatusResult maps it.
#pragma once
#include <stdint.h>

#include "location/position.h"

// One sealed exchange with the location engine: a fresh nonce goes out, and
// only an authentic answer that carries it back is taken. On success
// *position holds the fix and *quality its grade; on failure *position is
// cleared.
uint32_t TLOC_GetTrustedLocation(TLocPosition *position, uint32_t *quality);

// The listener's last known position, unsealed (the rich OS can change it at
// will: never a trusted fix).
uint32_t TLOC_GetAvailableLocation(TLocPosition *position, uint32_t *quality);

// Asks the listener to start its location engine.
uint32_t TLOC_WarmUp();
