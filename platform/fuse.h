// Fuse reads: one 64-bit fuse row by its address.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// A fuse row as the platform hands it back: two 32-bit words.
struct VaelFuseRow {
  uint32_t lsb;  // first word: bits 0..31 of the row
  uint32_t msb;  // second word: bits 32..63 of the row
};

// Reads the fuse row at address into *row. flags is 0 for a plain read.
// Returns 0 when the call went through; *status is then 0 for a good read and
// non-zero when the platform could not read the row.
int vael_fuse_read(uint32_t address, uint32_t flags, VaelFuseRow *row, uint32_t *status);

}  // extern "C"
