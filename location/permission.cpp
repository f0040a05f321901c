/*
 * Decides whether a rich-OS caller may have the location claim by comparing each permission in its
 * record, length included, with the fine-location name. A missing record or list grants nothing,
 * and null entries are skipped.
 */
#include <string.h>

#include "base/useful_buf.h"
#include "location/claim_inputs.h"
#include "location/location_claim.h"

bool TLOC_HasFineLocationPermission(const InvokerCreds *creds) {
  if (creds == nullptr || creds->perms == nullptr) return false;
  const size_t wantedLength = strlen(TLOC_FINE_LOCATION_PERMISSION);
  bool granted = false;
  for (uint32_t i = 0; i < creds->permCount; i++) {
    const UsefulBuf &perm = creds->perms[i];
    if (perm.ptr == nullptr) continue;
    if (UsefulBuf_Compare(perm.ptr, perm.len, TLOC_FINE_LOCATION_PERMISSION, wantedLength) == 0)
      granted = true;
  }
  return granted;
}
