// Checking pre-encoded CBOR before it is embedded: a run of complete items
// and nothing else.
#include "cbor/decode.h"

uint32_t UCBORDecode_CheckItems(const uint8_t *data, size_t length, uint32_t count) {
  UCBORDecodeCtx dec;
  // Maps as arrays: a label of any type is well-formed (RFC 8949 section 5.6
  // leaves key types to the application); only the structure is checked.
  UCBORDecode_Init(&dec, data, length, UCBOR_DECODE_MODE_MAP_AS_ARRAY);
  uint32_t complete = 0;
  while (complete < count) {
    UCBORDecodedItem item;
    const uint32_t rc = UCBORDecode_GetNext(&dec, &item);
    if (rc != UCBOR_SUCCESS) return rc;
    // Back at the top level: one more top-level item has all its members
    // (RFC 8949 section 3: a container's members belong to it).
    if (UCBORDecode_Depth(&dec) == 0) complete++;
  }
  return UCBORDecode_Finish(&dec);  // bytes after the last item: UCBOR_ERR_TRAILING_BYTES
}
