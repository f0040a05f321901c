// What the location claim starts from: whether the caller may have it, and
// the fixed position used with simulated data.
#pragma once
#include <stdint.h>

#include "context/invoker_creds.h"
#include "location/position.h"

// True if creds lists the fine-location permission (an entry of exactly its
// bytes and length). A null record or an empty list grants nothing.
bool TLOC_HasFineLocationPermission(const InvokerCreds *creds);

// The fixed sample position: every field valid except the bearing.
void TLOC_SimulatedPosition(TLocPosition *position);
