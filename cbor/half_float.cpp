// Half-precision widening, done on the bit patterns so the result is exact
// and needs no math library.
#include "cbor/half_float.h"

#include <string.h>

constexpr uint16_t HALF_SIGN = 0x8000;
constexpr int HALF_EXP_SHIFT = 10;
constexpr uint16_t HALF_EXP_MASK = 0x1F;
constexpr uint16_t HALF_MANT_MASK = 0x3FF;
constexpr uint16_t HALF_EXP_SPECIAL = 31;  // infinity or NaN

constexpr uint64_t DOUBLE_SIGN = 1ull << 63;
constexpr int DOUBLE_EXP_SHIFT = 52;
constexpr uint64_t DOUBLE_EXP_SPECIAL = 0x7FF;
constexpr uint64_t EXP_REBIAS = 1023 - 15;  // double bias - half bias
constexpr int MANT_WIDEN_SHIFT = 52 - 10;   // half mantissa to the top of a double's

constexpr double TWO_TO_MINUS_24 = 1.0 / 16777216.0;  // value of the smallest subnormal

static double FromBits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

double CBORHalfToDouble(uint16_t half) {
  const uint64_t exp = (half >> HALF_EXP_SHIFT) & HALF_EXP_MASK;
  const uint64_t mant = half & HALF_MANT_MASK;
  const uint64_t sign = (half & HALF_SIGN) != 0 ? DOUBLE_SIGN : 0;
  if (exp == HALF_EXP_SPECIAL) {
    // Infinity for a zero mantissa, otherwise NaN with the payload kept.
    return FromBits(sign | (DOUBLE_EXP_SPECIAL << DOUBLE_EXP_SHIFT) | (mant << MANT_WIDEN_SHIFT));
  }
  if (exp == 0) {
    // Zero and subnormals: mant * 2^-24, exact in a double.
    double magnitude = static_cast<double>(mant) * TWO_TO_MINUS_24;
    return sign != 0 ? -magnitude : magnitude;
  }
  const uint64_t double_exp = exp + EXP_REBIAS;
  return FromBits(sign | (double_exp << DOUBLE_EXP_SHIFT) | (mant << MANT_WIDEN_SHIFT));
}
