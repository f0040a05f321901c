#include "base/alloc.h"

#include "platform/memory.h"

void *_lumiot_malloc(uint32_t size) {
  return vael_malloc(size);
}

void _lumiot_free(void *block) {
  vael_free(block);
}
