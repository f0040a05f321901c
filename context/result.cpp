/*
 * Folds CBOR encoder errors into token results, keeping only output-full distinct.
 */
#include "context/result.h"

#include "cbor/cbor_errors.h"

uint32_t CBORErr2LumioErr(uint32_t cbor_error) {
  if (cbor_error == UCBOR_SUCCESS) return LUMIO_OK;
  if (cbor_error == UCBOR_ERR_NO_ROOM) return LUMIO_ERR_BUFFER_TOO_SMALL;
  return LUMIO_ERR_ENCODING;
}
