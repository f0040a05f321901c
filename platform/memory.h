#pragma once
#include <stdint.h>

extern "C" {
void *vael_malloc(uint32_t size);
// With no old block this allocates.
void *vael_realloc(void *block, uint32_t size);
void vael_free(void *block);
}
