// AddTLocInfo: permission, position, claim map, item.
#include "location/location_claim.h"

#include <string.h>

#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "location/claim_inputs.h"
#include "location/claim_map.h"
#include "location/tloc_commands.h"
#include "location/tloc_result.h"

// LUMIO_OK does not tell the caller that a claim was added: several paths leave the list untouched
// and still return it. The permission test comes before any exchange with the listener, so a
// refused caller never starts one.
uint32_t AddTLocInfo(DIList *list, uint64_t options, uint64_t ctxFlags, const InvokerCreds *creds) {
  if (list == nullptr) return LUMIO_ERR_GENERAL;
  if ((ctxFlags & SVC_FLAG_CALLER_IS_TA) == 0) {
    // A fixed credential record carries no permissions: no claim, no error.
    if (creds != nullptr && creds->isLegacy != 0) return LUMIO_OK;
    if (!TLOC_HasFineLocationPermission(creds)) return LUMIO_ERR_LOCATION_PERMISSION;
  }

  TLocPosition position;
  memset(&position, 0, sizeof position);
  if ((options & LUMIO_OPT_SIMULATED) != 0) {
    // Reached only after the permission test, so simulated tokens need the same permission as real
    // ones.
    TLOC_SimulatedPosition(&position);
  } else {
    // The call needs this output, but the grade is not consulted afterwards: a fix graded poor
    // still becomes a claim.
    uint32_t quality = TLOC_QUALITY_POOR;
    const uint32_t located = TLOC_GetTrustedLocation(&position, &quality);
    // Both pointers are valid here, so this result can only be a far-side status of 4, which
    // TLOC_StatusResult passes on unchanged.
    if (located == TLOC_ERR_BAD_INPUT) return LUMIO_ERR_GENERAL;
    // No trusted fix: the token goes out without a location claim.
    if (located != TLOC_OK) return LUMIO_OK;
  }

  uint8_t area[TLOC_CLAIM_MAP_AREA];
  UCBOREncoded map;
  memset(&map, 0, sizeof map);
  const uint32_t encoded = TLOC_EncodeClaimMap(&position, area, sizeof area, &map);
  memset(&position, 0, sizeof position);
  uint32_t result = CBORErr2LumioErr(encoded);
  if (result == LUMIO_OK)
    result = DIList_AddData(list, DI_GROUP_TA, DI_TYPE_LABELLED_RAW, TLOC_CLAIM_LABEL,
                            map.bytes.ptr, map.bytes.len, 0, map.items);
  memset(area, 0, sizeof area);
  return result;
}
