// Filling of IVs and keys: random bytes, or the fixed test byte of test mode.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"

// Fills all area.len bytes from the platform generator; 0, or 10 (logged) if it came back short.
uint32_t FillwithRandomBytes(UsefulBuf area);
// Fills all area.len bytes with the fixed test byte of the build configuration; 0.
uint32_t FillwithNONRandomBytes(UsefulBuf area);
