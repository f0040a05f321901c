// CBOR encoder: shortest-form heads, container heads inserted at close,
// sticky errors.
#include "cbor/encode.h"

#include <string.h>

#include "cbor/cbor_wire.h"

// Minimum argument widths of a head: integers, lengths, counts and tags take
// their shortest form; floats and doubles keep their full width.
constexpr uint8_t HEAD_WIDTH_SHORTEST = 0;
constexpr uint8_t HEAD_WIDTH_FLOAT = 4;
constexpr uint8_t HEAD_WIDTH_DOUBLE = 8;

constexpr uint8_t TOP_LEVEL = 0;

// ---- Context state ------------------------------------------------------------

// A context whose init failed (or that was never initialised) takes no
// operation at all.
static bool IsUsable(const UCBOREncodeCtx *ctx) {
  return ctx->out.magic == USEFUL_OUT_BUF_MAGIC && ctx->current <= UCBOR_ENCODE_MAX_NESTING;
}

static bool HasError(const UCBOREncodeCtx *ctx) { return ctx->error != UCBOR_SUCCESS; }

static UCBOREncodeLevel *Current(UCBOREncodeCtx *ctx) { return &ctx->levels[ctx->current]; }

void UCBOREncode_Init(UCBOREncodeCtx *ctx, uint8_t *area, size_t size) {
  memset(ctx, 0, sizeof *ctx);
  // Offsets are 32-bit, so no area beyond 0xFFFFFFFF bytes. The zeroed
  // cursor carries no magic, which keeps the context dead.
  if (size > UCBOR_ENCODE_MAX_SIZE) {
    ctx->error = UCBOR_ERR_TOO_LARGE;
    return;
  }
  UsefulOutBuf_Init(&ctx->out, area, size);
  ctx->current = TOP_LEVEL;
  ctx->levels[TOP_LEVEL].major = CBOR_MAJOR_ARRAY;
}

// ---- Heads ----------------------------------------------------------------------

static uint8_t InitialByte(uint8_t major, uint8_t ai) {
  return static_cast<uint8_t>((major << CBOR_MAJOR_SHIFT) | ai);
}

// Writes the head (major, arg) into head[CBOR_HEAD_MAX]; returns its length.
static size_t EncodeHead(uint8_t *head, uint8_t major, uint64_t arg, uint8_t min_width) {
  uint8_t ai;
  size_t arg_bytes;
  if (min_width >= HEAD_WIDTH_DOUBLE || arg > UINT32_MAX) {
    ai = CBOR_AI_8_BYTES, arg_bytes = 8;
  } else if (min_width >= HEAD_WIDTH_FLOAT || arg > UINT16_MAX) {
    ai = CBOR_AI_4_BYTES, arg_bytes = 4;
  } else if (arg > UINT8_MAX) {
    ai = CBOR_AI_2_BYTES, arg_bytes = 2;
  } else if (arg >= CBOR_AI_IMMEDIATE_LIMIT) {
    ai = CBOR_AI_1_BYTE, arg_bytes = 1;
  } else {
    head[0] = InitialByte(major, static_cast<uint8_t>(arg));  // arg < 24 here
    return 1;
  }
  head[0] = InitialByte(major, ai);
  for (size_t i = 0; i < arg_bytes; i++) {
    head[1 + i] = static_cast<uint8_t>(arg >> (8 * (arg_bytes - 1 - i)));  // big-endian
  }
  return 1 + arg_bytes;
}

size_t UCBOREncode_Head(uint8_t head[CBOR_HEAD_MAX], uint8_t major, uint64_t arg) {
  return EncodeHead(head, major, arg, HEAD_WIDTH_SHORTEST);
}

static void InsertHead(UCBOREncodeCtx *ctx, uint8_t major, uint64_t arg, uint8_t min_width,
                       size_t offset) {
  uint8_t head[CBOR_HEAD_MAX];
  size_t len = EncodeHead(head, major, arg, min_width);
  UsefulOutBuf_InsertUsefulBuf(&ctx->out, head, len, offset);
}

static void AppendHead(UCBOREncodeCtx *ctx, uint8_t major, uint64_t arg, uint8_t min_width) {
  InsertHead(ctx, major, arg, min_width, UsefulOutBuf_BytesUsed(&ctx->out));
}

// ---- Counting ---------------------------------------------------------------------

static void CountItems(UCBOREncodeCtx *ctx, uint16_t items) {
  UCBOREncodeLevel *level = Current(ctx);
  uint32_t total = static_cast<uint32_t>(level->count) + items;  // no overflow in 32 bits
  if (total > UCBOR_ENCODE_MAX_ITEMS) {
    ctx->error = UCBOR_ERR_TOO_MANY_ITEMS;
    return;
  }
  level->count = static_cast<uint16_t>(total);
}

// ---- Items without label or tag --------------------------------------------------

static void AddHeadItem(UCBOREncodeCtx *ctx, uint8_t major, uint64_t arg, uint8_t min_width) {
  if (HasError(ctx)) return;
  AppendHead(ctx, major, arg, min_width);
  CountItems(ctx, 1);
}

static uint64_t NegativeArgument(int64_t value) {
  return ~static_cast<uint64_t>(value);  // -1 - value, without signed overflow
}

static void AddInteger(UCBOREncodeCtx *ctx, int64_t value) {
  if (value < 0) {
    AddHeadItem(ctx, CBOR_MAJOR_NEGATIVE, NegativeArgument(value), HEAD_WIDTH_SHORTEST);
  } else {
    AddHeadItem(ctx, CBOR_MAJOR_UNSIGNED, static_cast<uint64_t>(value), HEAD_WIDTH_SHORTEST);
  }
}

// A string's length fits the 32-bit offsets (replaces any earlier error).
static bool StringLengthAllowed(UCBOREncodeCtx *ctx, size_t len) {
  if (len <= UCBOR_ENCODE_MAX_STRING) return true;
  ctx->error = UCBOR_ERR_TOO_LARGE;
  return false;
}

static void AddString(UCBOREncodeCtx *ctx, uint8_t major, const uint8_t *bytes, size_t len) {
  if (!StringLengthAllowed(ctx, len)) return;
  if (HasError(ctx)) return;
  AppendHead(ctx, major, len, HEAD_WIDTH_SHORTEST);
  UsefulOutBuf_Append(&ctx->out, bytes, len);
  CountItems(ctx, 1);
}

// ---- Labels and tags --------------------------------------------------------------

static void WriteLabelAndTag(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag) {
  if (text_label != UCBOR_NO_TEXT_LABEL) {
    AddString(ctx, CBOR_MAJOR_TEXT, reinterpret_cast<const uint8_t *>(text_label),
              strlen(text_label));
  } else if (int_label != UCBOR_NO_INT_LABEL) {
    AddInteger(ctx, int_label);
  }
  if (tag != UCBOR_NO_TAG && !HasError(ctx)) {
    AppendHead(ctx, CBOR_MAJOR_TAG, tag, HEAD_WIDTH_SHORTEST);  // a tag is not an item
  }
}

// ---- Adders -----------------------------------------------------------------------

void UCBOREncode_AddBytes_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, const uint8_t *bytes, size_t len) {
  if (!IsUsable(ctx)) return;
  if (!StringLengthAllowed(ctx, len)) return;
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddString(ctx, CBOR_MAJOR_BYTES, bytes, len);
}

void UCBOREncode_AddText_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                           uint64_t tag, const char *text, size_t len) {
  if (!IsUsable(ctx)) return;
  if (!StringLengthAllowed(ctx, len)) return;
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddString(ctx, CBOR_MAJOR_TEXT, reinterpret_cast<const uint8_t *>(text), len);
}

void UCBOREncode_AddUInt64_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, uint64_t value) {
  if (!IsUsable(ctx)) return;
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddHeadItem(ctx, CBOR_MAJOR_UNSIGNED, value, HEAD_WIDTH_SHORTEST);
}

void UCBOREncode_AddInt64_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, int64_t value) {
  if (!IsUsable(ctx)) return;
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddInteger(ctx, value);
}

static bool IsNamedSimple(uint32_t value) {
  return value >= CBOR_SIMPLE_FALSE && value <= CBOR_SIMPLE_UNDEFINED;
}

void UCBOREncode_AddSimple_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, uint32_t value) {
  if (!IsUsable(ctx)) return;
  // Only false, true, null and undefined; nothing at all is written
  // otherwise (replaces any earlier error).
  if (!IsNamedSimple(value)) {
    ctx->error = UCBOR_ERR_BAD_SIMPLE_VALUE;
    return;
  }
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddHeadItem(ctx, CBOR_MAJOR_SIMPLE, value, HEAD_WIDTH_SHORTEST);
}

void UCBOREncode_AddRawSimple_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                                uint64_t tag, uint8_t value) {
  if (!IsUsable(ctx)) return;
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddHeadItem(ctx, CBOR_MAJOR_SIMPLE, value, HEAD_WIDTH_SHORTEST);
}

void UCBOREncode_AddFloat_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, float value) {
  if (!IsUsable(ctx)) return;
  uint32_t bits;
  static_assert(sizeof bits == sizeof value, "IEEE 754 single");
  memcpy(&bits, &value, sizeof bits);
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddHeadItem(ctx, CBOR_MAJOR_SIMPLE, bits, HEAD_WIDTH_FLOAT);
}

void UCBOREncode_AddDouble_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, double value) {
  if (!IsUsable(ctx)) return;
  uint64_t bits;
  static_assert(sizeof bits == sizeof value, "IEEE 754 double");
  memcpy(&bits, &value, sizeof bits);
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddHeadItem(ctx, CBOR_MAJOR_SIMPLE, bits, HEAD_WIDTH_DOUBLE);
}

void UCBOREncode_AddRaw(UCBOREncodeCtx *ctx, UCBOREncoded raw) {
  if (!IsUsable(ctx)) return;
  if (!StringLengthAllowed(ctx, raw.bytes.len)) return;
  if (HasError(ctx)) return;
  UsefulOutBuf_Append(&ctx->out, raw.bytes.ptr, raw.bytes.len);
  CountItems(ctx, raw.items);
}

// ---- Containers -------------------------------------------------------------------

static void OpenContainer(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                          uint64_t tag, uint8_t major, uint8_t wrap) {
  if (!IsUsable(ctx)) return;
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  if (HasError(ctx)) return;
  CountItems(ctx, 1);  // the container is one item of its parent
  if (HasError(ctx)) return;
  if (ctx->current == UCBOR_ENCODE_MAX_NESTING) {
    ctx->error = UCBOR_ERR_TOO_DEEP;
    return;
  }
  ctx->current++;
  UCBOREncodeLevel *level = Current(ctx);
  // Fits: the cursor never counts past its size, at most UCBOR_ENCODE_MAX_SIZE.
  level->start = static_cast<uint32_t>(UsefulOutBuf_BytesUsed(&ctx->out));
  level->count = 0;
  level->major = major;
  level->wrap = wrap != UCBOR_NO_WRAP ? UCBOR_WRAP_IN_BYTES : UCBOR_NO_WRAP;
}

void UCBOREncode_OpenArray_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, uint8_t wrap) {
  OpenContainer(ctx, text_label, int_label, tag, CBOR_MAJOR_ARRAY, wrap);
}

void UCBOREncode_OpenMap_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                           uint64_t tag, uint8_t wrap) {
  OpenContainer(ctx, text_label, int_label, tag, CBOR_MAJOR_MAP, wrap);
}

static uint16_t HeadCount(const UCBOREncodeLevel *level) {
  // A map's items are its labels and values: two per entry.
  return level->major == CBOR_MAJOR_MAP ? static_cast<uint16_t>(level->count / 2) : level->count;
}

void UCBOREncode_CloseArray(UCBOREncodeCtx *ctx) {
  if (!IsUsable(ctx)) return;
  // Closing needs an open container (replaces any earlier error).
  if (ctx->current == TOP_LEVEL) {
    ctx->error = UCBOR_ERR_CLOSE_WITHOUT_OPEN;
    return;
  }
  const UCBOREncodeLevel *level = Current(ctx);
  // A map's members come in label/value pairs (RFC 8949 section 3.1, major
  // type 5); an odd count would leave a label whose value is the next item
  // after the map.
  if (level->major == CBOR_MAJOR_MAP && level->count % 2 != 0 && !HasError(ctx)) {
    ctx->error = UCBOR_ERR_ODD_MAP_ITEMS;
  }
  InsertHead(ctx, level->major, HeadCount(level), HEAD_WIDTH_SHORTEST, level->start);
  if (level->wrap == UCBOR_WRAP_IN_BYTES) {
    // start <= used always: the cursor's count only grows.
    size_t wrapped_len = UsefulOutBuf_BytesUsed(&ctx->out) - level->start;
    InsertHead(ctx, CBOR_MAJOR_BYTES, wrapped_len, HEAD_WIDTH_SHORTEST, level->start);
  }
  ctx->current--;
}

// ---- Finishing --------------------------------------------------------------------

static uint32_t FinishChecks(UCBOREncodeCtx *ctx, UsefulBuf *bytes) {
  if (!IsUsable(ctx)) return HasError(ctx) ? ctx->error : UCBOR_ERR_NO_ROOM;
  if (HasError(ctx)) return ctx->error;  // the first error stays the one reported
  if (ctx->current != TOP_LEVEL) {
    ctx->error = UCBOR_ERR_STILL_OPEN;
    return ctx->error;
  }
  if (UsefulOutBuf_OutUBuf(&ctx->out, bytes) != USEFUL_BUF_OK) {
    ctx->error = UCBOR_ERR_NO_ROOM;
    return ctx->error;
  }
  return UCBOR_SUCCESS;
}

uint32_t UCBOREncode_Finish2(UCBOREncodeCtx *ctx, UCBOREncoded *result) {
  UsefulBuf bytes;
  uint32_t rc = FinishChecks(ctx, &bytes);
  if (rc != UCBOR_SUCCESS) return rc;
  result->bytes = bytes;
  result->items = ctx->levels[TOP_LEVEL].count;
  return UCBOR_SUCCESS;
}

uint32_t UCBOREncode_Finish(UCBOREncodeCtx *ctx, size_t *length) {
  UsefulBuf bytes;
  uint32_t rc = FinishChecks(ctx, &bytes);
  if (rc != UCBOR_SUCCESS) return rc;
  *length = bytes.len;
  return UCBOR_SUCCESS;
}
