// The decoder's item step: one item (tags folded in) from an input cursor,
// without labels or nesting. Internal to the decoder.
#pragma once
#include "base/useful_buf.h"
#include "cbor/decode.h"

// Fills *item (nesting level and label left 0) or returns an error code.
uint32_t UCBORDecode_ReadItem(UsefulInputBuf *in, UCBORDecodedItem *item);

// A map label as UCBORDecode_ReadItem reads it, except that for an untagged
// integer or string only type and value are set (all a label needs).
uint32_t UCBORDecode_ReadLabel(UsefulInputBuf *in, UCBORDecodedItem *label);
