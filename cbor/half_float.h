// IEEE 754 binary16 (half precision) widened exactly to a double.
#pragma once
#include <stdint.h>

double CBORHalfToDouble(uint16_t half);
