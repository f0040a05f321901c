// The "Loc" map. Entries appear in a fixed order, each only when its field is
// valid. Speed itself is not claimed; "Speed_Vld" (true) says that the fix came
// with one.
#include "location/claim_map.h"

#include "cbor/cbor_wire.h"
#include "platform/time.h"

uint32_t TLOC_EncodeClaimMap(const TLocPosition *p, uint8_t *area, size_t size,
                             UCBOREncoded *encoded) {
  UCBOREncodeCtx ctx;
  UCBOREncode_Init(&ctx, area, size);
  UCBOREncode_OpenMap_3(&ctx, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  if (p->latitudeValid != 0)
    UCBOREncode_AddDouble_3(&ctx, "Lat", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, p->latitude);
  if (p->longitudeValid != 0)
    UCBOREncode_AddDouble_3(&ctx, "Long", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, p->longitude);
  if (p->accuracyValid != 0)
    UCBOREncode_AddDouble_3(&ctx, "Acrcy", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                            static_cast<double>(p->accuracy));
  if (p->altitudeValid != 0)
    UCBOREncode_AddDouble_3(&ctx, "Alt", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                            static_cast<double>(p->altitude));
  if (p->technologyValid != 0)
    UCBOREncode_AddUInt64_3(&ctx, "Tech", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, p->technology);
  if (p->bearingValid != 0)
    UCBOREncode_AddDouble_3(&ctx, "Bearing", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                            static_cast<double>(p->bearing));
  if (p->speedValid != 0)
    UCBOREncode_AddSimple_3(&ctx, "Speed_Vld", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, CBOR_SIMPLE_TRUE);
  if (p->utcTimeValid != 0)
    // Seconds of a u64 millisecond count always fit a signed 64-bit integer.
    UCBOREncode_AddInt64_3(&ctx, "Time", UCBOR_NO_INT_LABEL, CBOR_TAG_EPOCH_DATE,
                           static_cast<int64_t>(p->utcTimeMs / VAEL_MS_PER_SECOND));
  UCBOREncode_CloseArray(&ctx);
  return UCBOREncode_Finish2(&ctx, encoded);
}
