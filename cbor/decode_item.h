// The decoder's item step: one item (tags folded in) from an input cursor,
// without labels or nesting. Internal to the decoder.
#pragma once
#include "cbor/decode.h"
#include "base/useful_buf.h"

// Fills *item (nesting level and label left 0) or returns an error code.
uint32_t UCBORDecode_ReadItem(UsefulInputBuf *in, UCBORDecodedItem *item);
