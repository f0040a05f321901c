// The sample fix of simulated-data tokens, given bit for bit.
#include <string.h>

#include "location/claim_inputs.h"

namespace {
// Writing the bits instead of decimals fixes the exact value, independent of how a literal is
// rounded.
constexpr uint64_t kLatitudeBits = 0x404C1DBC01A36E2Full;   // 56.2323
constexpr uint64_t kLongitudeBits = 0xC045ABD07C84B5DDull;  // -43.3423
constexpr uint32_t kAccuracyBits = 0x3B51B717u;             // 0.0032
constexpr uint32_t kTechnology = 1;
constexpr uint64_t kUtcTimeMs = 1322243330000ull;
constexpr float kAltitude = 330.0f;
constexpr float kBearing = 333.0f;
constexpr float kSpeed = 322.0f;
}  // namespace

void TLOC_SimulatedPosition(TLocPosition *p) {
  if (p == nullptr) return;
  memset(p, 0, sizeof *p);
  p->latitudeValid = 1;
  // Copying the bytes reinterprets the bits; an assignment would convert the integer to a huge
  // floating-point number.
  memcpy(&p->latitude, &kLatitudeBits, sizeof p->latitude);
  p->longitudeValid = 1;
  memcpy(&p->longitude, &kLongitudeBits, sizeof p->longitude);
  p->accuracyValid = 1;
  memcpy(&p->accuracy, &kAccuracyBits, sizeof p->accuracy);
  p->technologyValid = 1;
  p->technology = kTechnology;
  p->utcTimeValid = 1;
  p->utcTimeMs = kUtcTimeMs;
  p->altitudeValid = 1;
  p->altitude = kAltitude;
  // The bearing is filled in but flagged absent, so code that goes by the flags, such as
  // TLOC_PositionReport, treats it as missing.
  p->bearingValid = 0;
  p->bearing = kBearing;
  p->speedValid = 1;
  p->speed = kSpeed;
}
