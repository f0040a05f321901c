// The position record: one location fix, eight fields each behind a one-byte
// valid flag. It also travels as it is in the listener's answer to a
// get-available-location command, so its layout is part of that protocol.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct TLocPosition {
  uint8_t latitudeValid;
  double latitude;
  uint8_t longitudeValid;
  double longitude;
  uint8_t accuracyValid;
  float accuracy;  // metres
  uint8_t technologyValid;
  uint32_t technology;
  uint8_t utcTimeValid;
  uint64_t utcTimeMs;  // ms since 1970-01-01 UTC
  uint8_t altitudeValid;
  float altitude;
  uint8_t bearingValid;
  float bearing;
  uint8_t speedValid;
  float speed;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record travels little-endian as laid out");
static_assert(sizeof(TLocPosition) == 88, "position record is 88 bytes");
static_assert(
    offsetof(TLocPosition, latitude) == 8 && offsetof(TLocPosition, longitudeValid) == 16 &&
        offsetof(TLocPosition, longitude) == 24 && offsetof(TLocPosition, accuracyValid) == 32 &&
        offsetof(TLocPosition, accuracy) == 36 && offsetof(TLocPosition, technologyValid) == 40 &&
        offsetof(TLocPosition, technology) == 44 && offsetof(TLocPosition, utcTimeValid) == 48 &&
        offsetof(TLocPosition, utcTimeMs) == 56 && offsetof(TLocPosition, altitudeValid) == 64 &&
        offsetof(TLocPosition, altitude) == 68 && offsetof(TLocPosition, bearingValid) == 72 &&
        offsetof(TLocPosition, bearing) == 76 && offsetof(TLocPosition, speedValid) == 80 &&
        offsetof(TLocPosition, speed) == 84,
    "position record layout");

// Quality indication.
constexpr uint32_t TLOC_QUALITY_GOOD =
    0;  // accuracy, latitude, longitude, technology present; accuracy <= limit
constexpr uint32_t TLOC_QUALITY_POOR = 1;
constexpr float TLOC_ACCURACY_LIMIT = 1000.0f;

// Grades a position and logs its report. A NaN accuracy is never "at most
// the limit", so it grades poor.
uint32_t TLOC_PositionReport(const TLocPosition *position);

// Rewrites a record that came from outside into the record's own form: every
// valid flag 0 or 1, the padding bytes zero.
void TLOC_NormalizePosition(TLocPosition *position);
