// The pull decoder: labels folded into map members, nesting levels tracked
// in a fixed table.
#include "cbor/decode.h"

#include <string.h>

#include "cbor/cbor_wire.h"
#include "cbor/decode_item.h"

constexpr uint8_t TOP_LEVEL = 0;
constexpr uint32_t MAP_AS_ARRAY_ITEMS_PER_ENTRY = 2;  // label and value

void UCBORDecode_Init(UCBORDecodeCtx *ctx, const uint8_t *data, size_t length, uint8_t mode) {
  memset(ctx, 0, sizeof *ctx);
  UsefulInputBuf_Init(&ctx->input, data, length);
  ctx->mode = mode;
  ctx->current = TOP_LEVEL;
}

static bool IsInitialised(const UCBORDecodeCtx *ctx) {
  return ctx->input.magic == USEFUL_INPUT_BUF_MAGIC && ctx->current <= UCBOR_DECODE_MAX_NESTING;
}

static bool IsKnownMode(uint8_t mode) {
  return mode == UCBOR_DECODE_MODE_NORMAL || mode == UCBOR_DECODE_MODE_TEXT_LABELS ||
         mode == UCBOR_DECODE_MODE_MAP_AS_ARRAY;
}

static UCBORDecodeLevel *Current(UCBORDecodeCtx *ctx) {
  return &ctx->levels[ctx->current];
}

// ---- Labels -----------------------------------------------------------------------

static bool InMapWithFoldedLabels(UCBORDecodeCtx *ctx) {
  return ctx->current != TOP_LEVEL && Current(ctx)->major == CBOR_MAJOR_MAP &&
         ctx->mode != UCBOR_DECODE_MODE_MAP_AS_ARRAY;
}

// A label is a text string, a byte string or an integer (mode 1: text only).
static uint32_t SetLabel(uint8_t mode, const UCBORDecodedItem *label, UCBORDecodedItem *item) {
  if (label->type == UCBOR_TYPE_TEXT) {
    item->labelType = UCBOR_LABEL_TEXT;
    item->label.string = label->value.string;
    return UCBOR_SUCCESS;
  }
  if (mode == UCBOR_DECODE_MODE_TEXT_LABELS) return UCBOR_ERR_BAD_LABEL;
  switch (label->type) {
    case UCBOR_TYPE_BYTES:
      item->labelType = UCBOR_LABEL_BYTES;
      item->label.string = label->value.string;
      return UCBOR_SUCCESS;
    case UCBOR_TYPE_UINT64:
      item->labelType = UCBOR_LABEL_UINT64;
      item->label.u64 = label->value.u64;
      return UCBOR_SUCCESS;
    case UCBOR_TYPE_INT64:
      item->labelType = UCBOR_LABEL_INT64;
      item->label.i64 = label->value.i64;
      return UCBOR_SUCCESS;
    default:
      return UCBOR_ERR_BAD_LABEL;
  }
}

// A map member: its label, then its value into *item, the label folded in.
// (The label goes to a record of its own rather than being copied out of
// *item: copying a record just written costs more than the read.)
static uint32_t ReadLabelledValue(UCBORDecodeCtx *ctx, UCBORDecodedItem *item) {
  UCBORDecodedItem label;
  uint32_t rc = UCBORDecode_ReadLabel(&ctx->input, &label);
  if (rc != UCBOR_SUCCESS) return rc;
  rc = UCBORDecode_ReadItem(&ctx->input, item);
  if (rc != UCBOR_SUCCESS) return rc;
  return SetLabel(ctx->mode, &label, item);
}

// ---- Nesting ----------------------------------------------------------------------

static bool OpensLevel(const UCBORDecodedItem *item) {
  return (item->type == UCBOR_TYPE_ARRAY || item->type == UCBOR_TYPE_MAP) && item->value.count > 0;
}

static uint32_t OpenLevel(UCBORDecodeCtx *ctx, const UCBORDecodedItem *item) {
  if (ctx->current == UCBOR_DECODE_MAX_NESTING) return UCBOR_ERR_TOO_DEEP;
  ctx->current++;
  UCBORDecodeLevel *level = Current(ctx);
  level->remaining = item->value.count;
  level->major = item->type == UCBOR_TYPE_MAP ? CBOR_MAJOR_MAP : CBOR_MAJOR_ARRAY;
  level->labelDone = 0;
  return UCBOR_SUCCESS;
}

// In mode 2 a map member finishing as a label only marks the entry half done.
static bool FinishesOnlyALabel(UCBORDecodeCtx *ctx, UCBORDecodeLevel *level) {
  if (ctx->mode != UCBOR_DECODE_MODE_MAP_AS_ARRAY || level->major != CBOR_MAJOR_MAP) return false;
  level->labelDone = level->labelDone == 0 ? 1 : 0;
  return level->labelDone == 1;
}

// One member of the current container is complete: count it, and close
// every container that thereby has all its members.
static void MemberDone(UCBORDecodeCtx *ctx) {
  while (ctx->current != TOP_LEVEL) {
    UCBORDecodeLevel *level = Current(ctx);
    if (FinishesOnlyALabel(ctx, level)) return;
    if (level->remaining > 0) level->remaining--;  // an open level always has one left
    if (level->remaining != 0) return;
    ctx->current--;  // the container is complete: one member of its parent
  }
}

// ---- The public steps -------------------------------------------------------------

uint32_t UCBORDecode_GetNext(UCBORDecodeCtx *ctx, UCBORDecodedItem *item) {
  if (!IsInitialised(ctx)) return UCBOR_ERR_END_OF_INPUT;
  if (!IsKnownMode(ctx->mode)) return UCBOR_ERR_UNSUPPORTED;
  if (UsefulInputBuf_IsError(&ctx->input) || UsefulInputBuf_BytesLeft(&ctx->input) == 0) {
    return UCBOR_ERR_END_OF_INPUT;
  }
  const uint32_t rc = InMapWithFoldedLabels(ctx) ? ReadLabelledValue(ctx, item)
                                                 : UCBORDecode_ReadItem(&ctx->input, item);
  if (rc != UCBOR_SUCCESS) return rc;
  item->nestingLevel = ctx->current;
  if (OpensLevel(item)) return OpenLevel(ctx, item);
  MemberDone(ctx);
  return UCBOR_SUCCESS;
}

uint32_t UCBORDecode_Finish(UCBORDecodeCtx *ctx) {
  if (!IsInitialised(ctx)) return UCBOR_ERR_END_OF_INPUT;
  if (UsefulInputBuf_BytesLeft(&ctx->input) != 0) return UCBOR_ERR_TRAILING_BYTES;
  return UCBOR_SUCCESS;
}

uint32_t UCBORDecode_MemberCount(const UCBORDecodeCtx *ctx, const UCBORDecodedItem *item) {
  if (!OpensLevel(item)) return 0;
  if (item->type == UCBOR_TYPE_MAP && ctx->mode == UCBOR_DECODE_MODE_MAP_AS_ARRAY) {
    return MAP_AS_ARRAY_ITEMS_PER_ENTRY * item->value.count;
  }
  return item->value.count;
}

uint8_t UCBORDecode_Depth(const UCBORDecodeCtx *ctx) {
  return IsInitialised(ctx) ? ctx->current : TOP_LEVEL;
}
