// CBOR encoder: shortest-form heads, container heads written at close,
// sticky errors.
//
// An open container reserves the least its head can take (one byte, two
// with the byte-string wrap, since every head is at least one byte); at close
// the heads are written over the reservation, and only when they are longer
// do the members move up, by the difference. So a container of fewer than
// 24 items is never moved, and the output never holds more bytes than the
// finished encoding at any point (an area of exactly the measured size
// always suffices).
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

static bool HasError(const UCBOREncodeCtx *ctx) {
  return ctx->error != UCBOR_SUCCESS;
}

static UCBOREncodeLevel *Current(UCBOREncodeCtx *ctx) {
  return &ctx->levels[ctx->current];
}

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
// RFC 8949 section 3: arguments below 24 sit in the initial byte, larger ones
// follow it in 1, 2, 4 or 8 bytes, big-endian; min_width keeps floats and
// doubles at their full width.
__attribute__((always_inline)) static inline size_t EncodeHead(uint8_t *head, uint8_t major,
                                                               uint64_t arg, uint8_t min_width) {
  if (min_width == HEAD_WIDTH_SHORTEST && arg < CBOR_AI_IMMEDIATE_LIMIT) {
    head[0] = InitialByte(major, static_cast<uint8_t>(arg));
    return 1;
  }
  if (min_width < HEAD_WIDTH_FLOAT && arg <= UINT8_MAX) {
    head[0] = InitialByte(major, CBOR_AI_1_BYTE);
    head[1] = static_cast<uint8_t>(arg);
    return 2;
  }
  if (min_width < HEAD_WIDTH_FLOAT && arg <= UINT16_MAX) {
    head[0] = InitialByte(major, CBOR_AI_2_BYTES);
    head[1] = static_cast<uint8_t>(arg >> 8);
    head[2] = static_cast<uint8_t>(arg);
    return 3;
  }
  if (min_width < HEAD_WIDTH_DOUBLE && arg <= UINT32_MAX) {
    head[0] = InitialByte(major, CBOR_AI_4_BYTES);
    head[1] = static_cast<uint8_t>(arg >> 24);
    head[2] = static_cast<uint8_t>(arg >> 16);
    head[3] = static_cast<uint8_t>(arg >> 8);
    head[4] = static_cast<uint8_t>(arg);
    return 5;
  }
  head[0] = InitialByte(major, CBOR_AI_8_BYTES);
  for (size_t i = 0; i < 8; i++) head[1 + i] = static_cast<uint8_t>(arg >> (8 * (7 - i)));
  return 9;
}

// The length of the shortest head for arg (RFC 8949 section 3), as
// EncodeHead writes it.
static size_t HeadLength(uint64_t arg) {
  if (arg < CBOR_AI_IMMEDIATE_LIMIT) return 1;
  if (arg <= UINT8_MAX) return 2;
  if (arg <= UINT16_MAX) return 3;
  if (arg <= UINT32_MAX) return 5;
  return 9;
}

size_t UCBOREncode_Head(uint8_t head[CBOR_HEAD_MAX], uint8_t major, uint64_t arg) {
  return EncodeHead(head, major, arg, HEAD_WIDTH_SHORTEST);
}

// Written in place when the area has room for the longest head; otherwise
// through the cursor's checks.
// (The fallback lives apart, so that the common path keeps no array on the
// stack and needs no stack-protector check.)
__attribute__((noinline)) static void AppendHeadChecked(UCBOREncodeCtx *ctx, uint8_t major,
                                                        uint64_t arg, uint8_t min_width) {
  uint8_t head[CBOR_HEAD_MAX];
  size_t len = EncodeHead(head, major, arg, min_width);
  UsefulOutBuf_Append(&ctx->out, head, len);
}

static void AppendHead(UCBOREncodeCtx *ctx, uint8_t major, uint64_t arg, uint8_t min_width) {
  if (uint8_t *at = UsefulOutBuf_TailSpace(&ctx->out, CBOR_HEAD_MAX)) {
    UsefulOutBuf_Commit(&ctx->out, EncodeHead(at, major, arg, min_width));
    return;
  }
  AppendHeadChecked(ctx, major, arg, min_width);
}

// Bytes an open container holds back for its heads: one for its own, one
// more for the byte-string head that wraps it.
static size_t ReservedHeadBytes(uint8_t wrap) {
  return wrap == UCBOR_WRAP_IN_BYTES ? 2 : 1;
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

// Labels and claim values are mostly short: up to 16 bytes are copied with
// two overlapping moves of a fixed width (no call); longer ones by memmove.
// Safe when a string moves down within one area (to before from, the two
// overlapping, as the CMS path's group 1 does): the short copies load before
// they store or run forward.
static void CopyBytes(uint8_t *to, const uint8_t *from, size_t len) {
  if (len >= 8 && len <= 16) {
    uint64_t head, tail;
    memcpy(&head, from, 8);
    memcpy(&tail, from + len - 8, 8);
    memcpy(to, &head, 8);
    memcpy(to + len - 8, &tail, 8);
  } else if (len >= 4 && len < 8) {
    uint32_t head, tail;
    memcpy(&head, from, 4);
    memcpy(&tail, from + len - 4, 4);
    memcpy(to, &head, 4);
    memcpy(to + len - 4, &tail, 4);
  } else if (len < 4) {
    for (size_t i = 0; i < len; i++) to[i] = from[i];  // forward: safe moving down
  } else {
    memmove(to, from, len);
  }
}

static void AddString(UCBOREncodeCtx *ctx, uint8_t major, const uint8_t *bytes, size_t len) {
  if (!StringLengthAllowed(ctx, len)) return;
  if (HasError(ctx)) return;
  // Head and bytes in place in one step when there is room for both (no
  // overflow: len is at most UCBOR_ENCODE_MAX_STRING).
  uint8_t *at = bytes != nullptr ? UsefulOutBuf_TailSpace(&ctx->out, CBOR_HEAD_MAX + len) : nullptr;
  if (at != nullptr) {
    const size_t head = EncodeHead(at, major, len, HEAD_WIDTH_SHORTEST);
    CopyBytes(at + head, bytes, len);
    UsefulOutBuf_Commit(&ctx->out, head + len);
  } else {
    AppendHead(ctx, major, len, HEAD_WIDTH_SHORTEST);
    UsefulOutBuf_Append(&ctx->out, bytes, len);
  }
  CountItems(ctx, 1);
}

// ---- Labels and tags --------------------------------------------------------------

// A text label's length, as strlen gives it: labels are short, so the first
// 24 bytes are scanned here (no call) and only a longer label goes to strlen.
static size_t LabelLength(const char *label) {
  for (size_t n = 0; n < CBOR_AI_IMMEDIATE_LIMIT; n++)
    if (label[n] == '\0') return n;
  return CBOR_AI_IMMEDIATE_LIMIT + strlen(label + CBOR_AI_IMMEDIATE_LIMIT);
}

static void WriteLabelAndTag(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag) {
  if (text_label != UCBOR_NO_TEXT_LABEL) {
    AddString(ctx, CBOR_MAJOR_TEXT, reinterpret_cast<const uint8_t *>(text_label),
              LabelLength(text_label));
  } else if (int_label != UCBOR_NO_INT_LABEL) {
    AddInteger(ctx, int_label);
  }
  if (tag != UCBOR_NO_TAG && !HasError(ctx)) {
    AppendHead(ctx, CBOR_MAJOR_TAG, tag, HEAD_WIDTH_SHORTEST);  // a tag is not an item
  }
}

// ---- In place ---------------------------------------------------------------------
//
// The common case of an item, in one step: no error so far, no tag, a text
// label shorter than 24 bytes (or an integer label, or none), room in the
// area for the label and the longest the item can take, and room in the
// level for the label and the item. The label is written and the place for
// the item handed back; the item goes there and both are committed at once.
// Anything else takes the general path (label, tag, item, each checked and
// counted on its own), which writes the same bytes.
//
// Both paths exist because the general one alone makes the encoder slower
// than libcbor on the token payload: bench/run --json cbor_encode_vs_libcbor
// goes above 1.0 without this path and stays below it with it. Three places
// choose between them: AddLabelledString, AddLabelledHead and OpenContainer.

struct InPlace {
  uint8_t *item;    // where the item goes; null: take the general path
  size_t label;     // bytes of the label written before it
  uint16_t counts;  // items the label and the item add to the level
};

// Longest string taken in place: label, head and string then fit any size_t.
constexpr size_t IN_PLACE_MAX_STRING = 0xFFFF;

static InPlace LabelInPlace(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, size_t item_max) {
  InPlace p{nullptr, 0, 1};
  if (HasError(ctx) || tag != UCBOR_NO_TAG) return p;
  if (text_label != UCBOR_NO_TEXT_LABEL || int_label != UCBOR_NO_INT_LABEL) p.counts = 2;
  // No overflow: count <= UCBOR_ENCODE_MAX_ITEMS, and counts is 1 or 2.
  if (static_cast<uint32_t>(Current(ctx)->count) + p.counts > UCBOR_ENCODE_MAX_ITEMS) return p;
  // Written straight into the area (a copy through the stack would cost a
  // stalled load).
  uint8_t *at;
  if (text_label != UCBOR_NO_TEXT_LABEL) {
    size_t n = 0;
    while (n < CBOR_AI_IMMEDIATE_LIMIT && text_label[n] != '\0') n++;
    if (n == CBOR_AI_IMMEDIATE_LIMIT) return p;  // a longer label: the general path
    at = UsefulOutBuf_TailSpace(&ctx->out, 1 + n + item_max);
    if (at == nullptr) return p;
    at[0] = InitialByte(CBOR_MAJOR_TEXT, static_cast<uint8_t>(n));
    CopyBytes(at + 1, reinterpret_cast<const uint8_t *>(text_label), n);
    p.label = 1 + n;
  } else if (int_label != UCBOR_NO_INT_LABEL) {
    // Room for the longest head; the label takes what it needs of it.
    at = UsefulOutBuf_TailSpace(&ctx->out, CBOR_HEAD_MAX + item_max);
    if (at == nullptr) return p;
    p.label = int_label < 0 ? EncodeHead(at, CBOR_MAJOR_NEGATIVE, NegativeArgument(int_label),
                                         HEAD_WIDTH_SHORTEST)
                            : EncodeHead(at, CBOR_MAJOR_UNSIGNED, static_cast<uint64_t>(int_label),
                                         HEAD_WIDTH_SHORTEST);
  } else {
    at = UsefulOutBuf_TailSpace(&ctx->out, item_max);
    if (at == nullptr) return p;
  }
  p.item = at + p.label;
  return p;
}

static void CommitInPlace(UCBOREncodeCtx *ctx, const InPlace &p, size_t item_len) {
  UsefulOutBuf_Commit(&ctx->out, p.label + item_len);
  Current(ctx)->count = static_cast<uint16_t>(Current(ctx)->count + p.counts);
}

// A string item with its label and tag (its length already allowed).
static void AddLabelledString(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                              uint64_t tag, uint8_t major, const uint8_t *bytes, size_t len) {
  if (bytes != nullptr && len <= IN_PLACE_MAX_STRING) {
    const InPlace p = LabelInPlace(ctx, text_label, int_label, tag, CBOR_HEAD_MAX + len);
    if (p.item != nullptr) {
      const size_t head = EncodeHead(p.item, major, len, HEAD_WIDTH_SHORTEST);
      CopyBytes(p.item + head, bytes, len);
      CommitInPlace(ctx, p, head + len);
      return;
    }
  }
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddString(ctx, major, bytes, len);
}

// A head-only item (integer, simple value, float, double) with its label and
// tag.
static void AddLabelledHead(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, uint8_t major, uint64_t arg, uint8_t min_width) {
  const InPlace p = LabelInPlace(ctx, text_label, int_label, tag, CBOR_HEAD_MAX);
  if (p.item != nullptr) {
    CommitInPlace(ctx, p, EncodeHead(p.item, major, arg, min_width));
    return;
  }
  WriteLabelAndTag(ctx, text_label, int_label, tag);
  AddHeadItem(ctx, major, arg, min_width);
}

// ---- Adders -----------------------------------------------------------------------

void UCBOREncode_AddBytes_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, const uint8_t *bytes, size_t len) {
  if (!IsUsable(ctx)) return;
  if (!StringLengthAllowed(ctx, len)) return;
  AddLabelledString(ctx, text_label, int_label, tag, CBOR_MAJOR_BYTES, bytes, len);
}

void UCBOREncode_AddText_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                           uint64_t tag, const char *text, size_t len) {
  if (!IsUsable(ctx)) return;
  if (!StringLengthAllowed(ctx, len)) return;
  AddLabelledString(ctx, text_label, int_label, tag, CBOR_MAJOR_TEXT,
                    reinterpret_cast<const uint8_t *>(text), len);
}

void UCBOREncode_AddUInt64_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, uint64_t value) {
  if (!IsUsable(ctx)) return;
  AddLabelledHead(ctx, text_label, int_label, tag, CBOR_MAJOR_UNSIGNED, value, HEAD_WIDTH_SHORTEST);
}

void UCBOREncode_AddInt64_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, int64_t value) {
  if (!IsUsable(ctx)) return;
  if (value < 0) {
    AddLabelledHead(ctx, text_label, int_label, tag, CBOR_MAJOR_NEGATIVE, NegativeArgument(value),
                    HEAD_WIDTH_SHORTEST);
  } else {
    AddLabelledHead(ctx, text_label, int_label, tag, CBOR_MAJOR_UNSIGNED,
                    static_cast<uint64_t>(value), HEAD_WIDTH_SHORTEST);
  }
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
  AddLabelledHead(ctx, text_label, int_label, tag, CBOR_MAJOR_SIMPLE, value, HEAD_WIDTH_SHORTEST);
}

void UCBOREncode_AddRawSimple_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                                uint64_t tag, uint8_t value) {
  if (!IsUsable(ctx)) return;
  AddLabelledHead(ctx, text_label, int_label, tag, CBOR_MAJOR_SIMPLE, value, HEAD_WIDTH_SHORTEST);
}

void UCBOREncode_AddFloat_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, float value) {
  if (!IsUsable(ctx)) return;
  uint32_t bits;
  static_assert(sizeof bits == sizeof value, "IEEE 754 single");
  memcpy(&bits, &value, sizeof bits);
  AddLabelledHead(ctx, text_label, int_label, tag, CBOR_MAJOR_SIMPLE, bits, HEAD_WIDTH_FLOAT);
}

void UCBOREncode_AddDouble_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, double value) {
  if (!IsUsable(ctx)) return;
  uint64_t bits;
  static_assert(sizeof bits == sizeof value, "IEEE 754 double");
  memcpy(&bits, &value, sizeof bits);
  AddLabelledHead(ctx, text_label, int_label, tag, CBOR_MAJOR_SIMPLE, bits, HEAD_WIDTH_DOUBLE);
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
  const uint8_t wrapped = wrap != UCBOR_NO_WRAP ? UCBOR_WRAP_IN_BYTES : UCBOR_NO_WRAP;
  const size_t reserved = ReservedHeadBytes(wrapped);
  // The reservation: placeholders, overwritten at close.
  static const uint8_t kPlaceholder[2] = {0, 0};
  const InPlace p = ctx->current < UCBOR_ENCODE_MAX_NESTING
                        ? LabelInPlace(ctx, text_label, int_label, tag, reserved)
                        : InPlace{nullptr, 0, 1};
  size_t start;
  if (p.item != nullptr) {
    CopyBytes(p.item, kPlaceholder, reserved);
    CommitInPlace(ctx, p, reserved);
    start = UsefulOutBuf_BytesUsed(&ctx->out) - reserved;
  } else {
    WriteLabelAndTag(ctx, text_label, int_label, tag);
    if (HasError(ctx)) return;
    CountItems(ctx, 1);  // the container is one item of its parent
    if (HasError(ctx)) return;
    if (ctx->current == UCBOR_ENCODE_MAX_NESTING) {
      ctx->error = UCBOR_ERR_TOO_DEEP;
      return;
    }
    start = UsefulOutBuf_BytesUsed(&ctx->out);
    UsefulOutBuf_Append(&ctx->out, kPlaceholder, reserved);
  }
  ctx->current++;
  UCBOREncodeLevel *level = Current(ctx);
  // Fits: the cursor never counts past its size, at most UCBOR_ENCODE_MAX_SIZE.
  level->start = static_cast<uint32_t>(start);
  level->count = 0;
  level->major = major;
  level->wrap = wrapped;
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
  const size_t reserved = ReservedHeadBytes(level->wrap);
  const size_t used = UsefulOutBuf_BytesUsed(&ctx->out);
  // A cursor that failed (perhaps on the reservation itself) takes nothing
  // more; the finish reports it.
  if (!UsefulOutBuf_IsError(&ctx->out) && used >= level->start + reserved) {
    const size_t members = used - level->start - reserved;
    // The container's head, and in front of it the wrapping byte-string head
    // whose argument is the container's head plus its members.
    const uint16_t count = HeadCount(level);
    const size_t own_len = HeadLength(count);
    const bool wrapped = level->wrap == UCBOR_WRAP_IN_BYTES;
    const size_t heads_len = (wrapped ? HeadLength(own_len + members) : 0) + own_len;
    // heads_len >= reserved: every head is at least one byte; the members
    // move up by what the heads need beyond the reservation (at most 17).
    static const uint8_t kRoom[2 * CBOR_HEAD_MAX] = {};
    if (heads_len > reserved)
      UsefulOutBuf_InsertUsefulBuf(&ctx->out, kRoom, heads_len - reserved, level->start);
    // Written where they stand (nothing to write in size-only mode).
    if (uint8_t *at = UsefulOutBuf_WrittenSpace(&ctx->out, level->start, heads_len)) {
      const size_t wrap_len =
          wrapped ? EncodeHead(at, CBOR_MAJOR_BYTES, own_len + members, HEAD_WIDTH_SHORTEST) : 0;
      EncodeHead(at + wrap_len, level->major, count, HEAD_WIDTH_SHORTEST);
    }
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
