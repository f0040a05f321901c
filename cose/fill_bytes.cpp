/*
 * Fills a caller's buffer from the platform generator or with one repeated byte, under the same
 * result convention.
 */
#include "cose/fill_bytes.h"

#include "cose/cose_encrypt.h"
#include "lt_cose_config.h"
#include "platform/log.h"
#include "platform/random.h"

uint32_t FillwithRandomBytes(UsefulBuf area) {
  if (area.len == 0) return COSE_ENC_OK;
  // The generator takes a 32-bit length, so a larger area is refused instead of being cut short.
  if (area.ptr == nullptr || area.len > UINT32_MAX) return COSE_ENC_ERR_RANDOM;
  const uint32_t got = vael_prng_getdata(area.ptr, static_cast<uint32_t>(area.len));
  if (got != area.len) {
    LT_LOG("vael_prng_getdata fail, ret - 0x%x", got);
    return COSE_ENC_ERR_RANDOM;
  }
  return COSE_ENC_OK;
}

uint32_t FillwithNONRandomBytes(UsefulBuf area) {
  UsefulBuf_Set(&area, LT_CFG_TEST_FILL_BYTE[0]);
  return COSE_ENC_OK;
}
