// Trusted location: the protocol with the location listener of the rich OS
// and the location claim built on it.
//
//   tloc_result.h       TLOC_* results, mapping of far-side statuses
//   tloc_log.h          "[D]/[TLOC]" / "[E]/[TLOC]" log lines, byte dumps
//   position.h          the 88-byte position record, quality grading
//   tlnv.h              TLNV records: value sizes, writing, reading
//   listener_message.h  listener messages, TLOC_SendCommand
//   tloc_commands.h     TLOC_GetTrustedLocation, TLOC_GetAvailableLocation, TLOC_WarmUp
//   trusted_response.h  reading the opened answer of a trusted fix
//   claim_inputs.h      fine-location permission test, simulated position
//   claim_map.h         the "Loc" claim map encoding
//   location_claim.h    AddTLocInfo, the claim collector
#pragma once

#include "location/claim_inputs.h"
#include "location/claim_map.h"
#include "location/listener_message.h"
#include "location/location_claim.h"
#include "location/position.h"
#include "location/tlnv.h"
#include "location/tloc_commands.h"
#include "location/tloc_log.h"
#include "location/tloc_result.h"
#include "location/trusted_response.h"
