// The labels of the TA's own claims: no client item may stand where a reader
// takes one of them for the TA's.
#pragma once
#include <stdint.h>

#include "context/svc_ctx.h"

// The TA's own group-3 entries naming the recipient: its SKID on the COSE
// path, and on both paths the hash of the key the token is encrypted to.
constexpr const char *LICENSEE_SKID_LABEL = "LicenseeSKID";
constexpr const char *LICENSEE_KEY_LABEL = "LicenseeKey";

// Whether an item for `group` keeps off the TA's labels: "Time" in group 1;
// "RTIC", "Loc", "AndroidApp", "FeatureConfig", "TA", "LicenseeSKID" and
// "LicenseeKey" in group 3. What counts is every text string the item puts
// at a key position of the group map's top level: its label, and for an
// item without one, or a raw item's own items, whichever of its values the
// map's alternation of keys and values makes keys. Raw data must already be
// known to be well-formed.
bool ItemKeepsOffTALabels(const DIList *list, uint32_t group, uint32_t type, const char *label,
                          const uint8_t *data, uint64_t dataLen, uint32_t count);
