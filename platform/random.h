#pragma once
#include <stdint.h>

extern "C" {
// Fills out with up to length random bytes; returns how many it produced.
// Fewer than length is a failure of the generator.
uint32_t vael_prng_getdata(uint8_t *out, uint32_t length);
}
