// Reading the opened answer to a get-trusted-location command.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "location/position.h"

// Opened content: a 4-byte field the TA does not interpret, then TLNV records
// to the end.
constexpr size_t TLOC_OPENED_HEADER_SIZE = 4;

// Fills *position from the opened content (length bytes). TLOC_OK only if
// every record is well formed, the transaction id is the request's and a nonce
// record equal to nonce is present; TLOC_ERR_FAILURE otherwise, with
// *position holding whatever was read before the fault.
uint32_t TLOC_ParseTrustedResponse(const uint8_t *content, size_t length, uint64_t nonce,
                                   TLocPosition *position);
