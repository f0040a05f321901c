// Configuration properties of the platform's configuration service.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A property value as the platform writes it into the caller's buffer,
// little-endian: u32 data type tag, u32 data length, then the data.
constexpr uint32_t VAEL_CFG_HEADER_SIZE = 8;
constexpr uint32_t VAEL_CFG_TYPE_OFFSET = 0;
constexpr uint32_t VAEL_CFG_LENGTH_OFFSET = 4;

extern "C" {

// Reads the property `name` into buffer (size bytes): the header above and
// the data. selector and flags are the configuration service's own arguments.
// *written receives the number of bytes written. 0 on success; non-zero when
// the property is unknown, does not fit, or cannot be read.
int vael_cfg_getpropval(const char *name, uint32_t selector, uint32_t flags, void *buffer,
                        uint32_t size, uint32_t *written);

}  // extern "C"
