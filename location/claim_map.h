// The "Loc" claim map: the valid fields of a position under short text labels.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cbor/encode.h"
#include "location/position.h"

// Every possible map fits in this many bytes.
constexpr size_t TLOC_CLAIM_MAP_AREA = 217;

// Encodes the map of position into the size bytes at area. The CBOR result
// (UCBOR_SUCCESS, UCBOR_ERR_NO_ROOM ...) of the finished encoding; on success
// *encoded holds the bytes and the top-level item count.
uint32_t TLOC_EncodeClaimMap(const TLocPosition *position, uint8_t *area, size_t size,
                             UCBOREncoded *encoded);
