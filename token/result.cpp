/*
 * Folds the CBOR encoder's codes into success, buffer too small or encoding error.
 */
#include "token/result.h"

constexpr uint32_t CBOR_ERR_OUTPUT_FULL = 1;

uint32_t CBORErr2LumioErr(uint32_t cbor_error) {
  if (cbor_error == 0) return LUMIO_OK;
  if (cbor_error == CBOR_ERR_OUTPUT_FULL) return LUMIO_ERR_BUFFER_TOO_SMALL;
  return LUMIO_ERR_ENCODING;
}
