// The TA's allocation wrappers and its hex-dump logger.
#pragma once
#include <stdint.h>

void *_lumiot_malloc(uint32_t size);
void _lumiot_free(void *block);

// Hex dump of data to the platform log, 16 bytes a row.
void lumiot_log_buffer(const uint8_t *data, uint32_t length, const char *label);
