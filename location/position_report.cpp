// Grading of a fix. The report shows which fields came and the grading
// inputs; coordinates, altitude and motion stay out of the log, which the
// rich OS may be able to read.
#include <string.h>

#include "location/position.h"
#include "location/tloc_log.h"

namespace {
const char *Mark(uint8_t valid) {
  return valid != 0 ? "V" : "X";
}
}  // namespace

// Only accuracy and the four mandatory flags decide the grade: with all four set, an accuracy of
// 1000.0 is good and 1000.5 is poor. Time, altitude, bearing and speed only add log lines.
uint32_t TLOC_PositionReport(const TLocPosition *p) {
  if (p == nullptr) return TLOC_QUALITY_POOR;
  if (p->accuracyValid == 0 || p->latitudeValid == 0 || p->longitudeValid == 0 ||
      p->technologyValid == 0) {
    TLOC_LOG_E(
        " Not all Mandatory fields exist - accuracy:%s, latitude:%s, longitude:%s, technology:%s",
        Mark(p->accuracyValid), Mark(p->latitudeValid), Mark(p->longitudeValid),
        Mark(p->technologyValid));
    return TLOC_QUALITY_POOR;
  }
  TLOC_LOG_D(" *********** Position Report: ***********");
  TLOC_LOG_D(" \tLatitude: \t(not logged)");
  TLOC_LOG_D(" \tLongitude: \t(not logged)");
  TLOC_LOG_D(" \tAccuracy: \t%d", TLOC_LogInt(static_cast<double>(p->accuracy)));
  TLOC_LOG_D(" \tTechnology: \t%d", static_cast<int>(p->technology));
  // The casts keep just the low 32 bits of the millisecond count, so the logged number is not a
  // readable time: 1322243330000 appears as -606597168.
  if (p->utcTimeValid != 0)
    TLOC_LOG_D(" \tTime:\t \t%d", static_cast<int>(static_cast<uint32_t>(p->utcTimeMs)));
  if (p->altitudeValid != 0) TLOC_LOG_D(" \tAltitude: \t(not logged)");
  if (p->bearingValid != 0) TLOC_LOG_D(" \tBearing: \t(not logged)");
  if (p->speedValid != 0) TLOC_LOG_D(" \tSpeed: \t\t(not logged)");
  TLOC_LOG_D(" ****************************************");
  // Written so that a NaN accuracy grades poor.
  return p->accuracy <= TLOC_ACCURACY_LIMIT ? TLOC_QUALITY_GOOD : TLOC_QUALITY_POOR;
}

// Rebuilds the record in a zeroed local, because assigning field by field in place would leave the
// padding, such as offsets 1 to 7 behind latitudeValid, as it arrived. A flag of 0x80 becomes 1.
// Values behind a zero flag are kept, so readers must still test the flag.
void TLOC_NormalizePosition(TLocPosition *p) {
  if (p == nullptr) return;
  TLocPosition clean;
  memset(&clean, 0, sizeof clean);
  clean.latitudeValid = p->latitudeValid != 0 ? 1 : 0;
  clean.latitude = p->latitude;
  clean.longitudeValid = p->longitudeValid != 0 ? 1 : 0;
  clean.longitude = p->longitude;
  clean.accuracyValid = p->accuracyValid != 0 ? 1 : 0;
  clean.accuracy = p->accuracy;
  clean.technologyValid = p->technologyValid != 0 ? 1 : 0;
  clean.technology = p->technology;
  clean.utcTimeValid = p->utcTimeValid != 0 ? 1 : 0;
  clean.utcTimeMs = p->utcTimeMs;
  clean.altitudeValid = p->altitudeValid != 0 ? 1 : 0;
  clean.altitude = p->altitude;
  clean.bearingValid = p->bearingValid != 0 ? 1 : 0;
  clean.bearing = p->bearing;
  clean.speedValid = p->speedValid != 0 ? 1 : 0;
  clean.speed = p->speed;
  // A byte copy carries the zeroed padding along, which a plain struct assignment does not
  // promise.
  memcpy(p, &clean, sizeof clean);
}
