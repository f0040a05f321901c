// Every byte here came from outside the TEE, authenticated by the secure
// channel but still parsed as hostile: each record must fit in what is left,
// each field value must have the field's own size, and the answer must carry
// this request's nonce, so an old answer replayed by the listener is refused.
#include "location/trusted_response.h"

#include <string.h>

#include "location/tlnv.h"
#include "location/tloc_log.h"
#include "location/tloc_result.h"

namespace {

// The value a field takes: valid flag set only once the value is copied.
bool TakeField(uint8_t *valid, void *field, size_t size, const TLNVRecord *record) {
  // A wrong size or count makes the callers refuse the whole response, rather than just leave this
  // one field absent.
  if (!TLOC_CopyTLNVValue(field, size, record)) return false;
  *valid = 1;
  return true;
}

// Serves only the accuracy log line. It is used after TakeField has accepted the record, so value
// is known to hold the four bytes of one float.
float FloatOf(const TLNVRecord *record) {
  float f = 0;
  const uint32_t bits = static_cast<uint32_t>(record->value);
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Applies one record to the position; a result other than TLOC_OK ends the parse. If a field type
// appears twice, the later value overwrites the earlier one.
uint32_t TakeRecord(const TLNVRecord *r, uint64_t nonce, TLocPosition *p, bool *nonceSeen) {
  switch (r->type) {
    case TLNV_RSP_TRANSACTION_ID:
      // The count test matters because value is 0 for a record without a single value, which would
      // otherwise match the expected id 0. The value type must be exactly TLNV_VT_UINT32; another
      // 4-byte type is refused. A response without this record is still accepted.
      if (r->valueType != TLNV_VT_UINT32 || r->numOfValues != 1 ||
          r->value != TLOC_REQ_TRANSACTION_ID) {
        TLOC_LOG_D(" The received transaction ID isn't valid");
        return TLOC_ERR_FAILURE;
      }
      TLOC_LOG_D(" -> Received %s", "transaction id");
      return TLOC_OK;
    case TLNV_RSP_NONCE:
      // A wrong nonce ends the parse at once, even if a matching one was seen before. The count
      // and length tests keep the 0 of a record without a value from being compared with the
      // nonce.
      if (r->numOfValues != 1 || r->lengthInBytes != TLOC_NONCE_SIZE || r->value != nonce) {
        TLOC_LOG_E(" The received nonce is not the request's nonce");
        return TLOC_ERR_FAILURE;
      }
      *nonceSeen = true;
      TLOC_LOG_D(" -> Received %s", "nonce");
      return TLOC_OK;
    case TLNV_RSP_LATITUDE:
      // The field's own size sets the required length: latitude is a double, so a 4-byte value is
      // refused and not widened.
      if (!TakeField(&p->latitudeValid, &p->latitude, sizeof p->latitude, r))
        return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received Latitude (value not logged)");
      return TLOC_OK;
    case TLNV_RSP_LONGITUDE:
      if (!TakeField(&p->longitudeValid, &p->longitude, sizeof p->longitude, r))
        return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received Longitude (value not logged)");
      return TLOC_OK;
    case TLNV_RSP_ACCURACY:
      if (!TakeField(&p->accuracyValid, &p->accuracy, sizeof p->accuracy, r))
        return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received Accuracy with value %d",
                 TLOC_LogInt(static_cast<double>(FloatOf(r))));
      return TLOC_OK;
    case TLNV_RSP_UTC_TIME:
      if (!TakeField(&p->utcTimeValid, &p->utcTimeMs, sizeof p->utcTimeMs, r))
        return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received UTC Time with value %lu", static_cast<unsigned long>(p->utcTimeMs));
      return TLOC_OK;
    case TLNV_RSP_SPEED:
      if (!TakeField(&p->speedValid, &p->speed, sizeof p->speed, r)) return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received Speed (value not logged)");
      return TLOC_OK;
    case TLNV_RSP_ALTITUDE:
      if (!TakeField(&p->altitudeValid, &p->altitude, sizeof p->altitude, r))
        return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received Altitude (value not logged)");
      return TLOC_OK;
    case TLNV_RSP_BEARING:
      if (!TakeField(&p->bearingValid, &p->bearing, sizeof p->bearing, r)) return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received Bearing (value not logged)");
      return TLOC_OK;
    case TLNV_RSP_TECHNOLOGY:
      if (!TakeField(&p->technologyValid, &p->technology, sizeof p->technology, r))
        return TLOC_ERR_FAILURE;
      TLOC_LOG_D(" -> Received Technology with value %d", static_cast<int>(p->technology));
      return TLOC_OK;
    // Types that are not used are skipped, not refused, so additional records do no harm as long
    // as their lengths add up.
    default:
      TLOC_LOG_D(" -> Received unused TLNV. TLNV type = %d", static_cast<int>(r->type));
      return TLOC_OK;
  }
}

}  // namespace

// Walks the records behind the header and fills *position as it goes. After a failure *position
// may hold part of a fix, so the caller has to discard it.
uint32_t TLOC_ParseTrustedResponse(const uint8_t *content, size_t length, uint64_t nonce,
                                   TLocPosition *position) {
  if (position == nullptr) return TLOC_ERR_FAILURE;
  memset(position, 0, sizeof *position);
  if (content == nullptr || length < TLOC_OPENED_HEADER_SIZE) {
    TLOC_LOG_E(" Failed to extract data");
    return TLOC_ERR_FAILURE;
  }
  bool nonceSeen = false;
  // The header is skipped without being looked at. Content that is nothing but a header passes the
  // length test and then fails for want of a nonce.
  size_t offset = TLOC_OPENED_HEADER_SIZE;
  // An accepted record is at least 9 bytes long and never longer than left, so the loop always
  // advances and offset cannot pass length. One to eight stray bytes at the end fail the read and
  // with it the whole response.
  while (offset < length) {
    const size_t left = length - offset;
    TLNVRecord record;
    size_t recordSize = 0;
    if (!TLOC_ReadTLNV(content + offset, left, &record, &recordSize)) {
      TLOC_LOG_E(
          " bufferSize=%d, MIN_TLNV_SIZE=%d, tlnv->lengthInBytes=%d, tlnv->numOfValues=%d, "
          "tlnv->lengthInBytes=%d",
          static_cast<int>(left), static_cast<int>(MIN_TLNV_SIZE),
          static_cast<int>(record.lengthInBytes), record.numOfValues,
          static_cast<int>(record.lengthInBytes));
      TLOC_LOG_E(" Failed to extract data");
      return TLOC_ERR_FAILURE;
    }
    const uint32_t result = TakeRecord(&record, nonce, position, &nonceSeen);
    if (result != TLOC_OK) return result;
    offset += recordSize;
  }
  // The nonce record may stand anywhere among the others, so its absence can only be judged after
  // the loop. Until then the stored fields are provisional.
  if (!nonceSeen) {
    TLOC_LOG_E(" The response carries no nonce");
    return TLOC_ERR_FAILURE;
  }
  // Success means well-formed records and the right nonce, not a complete fix. Missing coordinates
  // or accuracy are left for TLOC_PositionReport to grade as poor.
  return TLOC_OK;
}
