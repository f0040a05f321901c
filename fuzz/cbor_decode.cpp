// Fuzz target: decodes arbitrary bytes to the end in every mode, touching
// every view the decoder hands out, and checks the decoder's promises:
// views lie inside the input, nesting stays within its table, every
// successful call consumes input. Inputs that decode cleanly in mode 0 are
// re-encoded item by item and decoded again: the items must come back equal.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "cbor/decode.h"
#include "cbor/encode.h"

constexpr size_t MAX_ITEMS = 4096;  // re-encoding keeps at most this many items

static void Require(bool ok) {
  if (!ok) __builtin_trap();
}

static volatile uint8_t g_sink;

// Reads every byte of a view (so the sanitizer checks it) and checks it lies
// inside the input.
static void TouchView(const UsefulBuf &v, const uint8_t *data, size_t size) {
  if (v.len == 0) return;
  Require(v.ptr >= data && v.len <= size && v.ptr - data <= static_cast<ptrdiff_t>(size - v.len));
  uint8_t acc = 0;
  for (size_t i = 0; i < v.len; i++) acc = static_cast<uint8_t>(acc ^ v.ptr[i]);
  g_sink = acc;
}

static bool HasStringValue(uint8_t type) {
  return type == UCBOR_TYPE_BYTES || type == UCBOR_TYPE_TEXT || type == UCBOR_TYPE_POS_BIGNUM ||
         type == UCBOR_TYPE_NEG_BIGNUM || type == UCBOR_TYPE_DATE_STRING;
}

static void CheckItem(const UCBORDecodedItem &it, const uint8_t *data, size_t size) {
  Require(it.nestingLevel <= UCBOR_DECODE_MAX_NESTING);
  if (HasStringValue(it.type)) TouchView(it.value.string, data, size);
  if (it.labelType == UCBOR_LABEL_TEXT || it.labelType == UCBOR_LABEL_BYTES) {
    TouchView(it.label.string, data, size);
  }
}

// Decodes to the end; returns the number of items (or SIZE_MAX if the input
// did not decode cleanly to its last byte), keeping up to MAX_ITEMS of them.
static size_t DecodeToEnd(const uint8_t *data, size_t size, uint8_t mode, UCBORDecodedItem *keep) {
  UCBORDecodeCtx ctx;
  UCBORDecode_Init(&ctx, data, size, mode);
  UCBORDecodedItem item;
  size_t n = 0;
  uint32_t rc;
  size_t before = UsefulInputBuf_Tell(&ctx.input);
  while ((rc = UCBORDecode_GetNext(&ctx, &item)) == UCBOR_SUCCESS) {
    size_t after = UsefulInputBuf_Tell(&ctx.input);
    Require(after > before && after <= size);
    before = after;
    CheckItem(item, data, size);
    Require(UCBORDecode_Depth(&ctx) <= UCBOR_DECODE_MAX_NESTING);
    if (keep != nullptr && n < MAX_ITEMS) keep[n] = item;
    n++;
  }
  Require(rc != UCBOR_SUCCESS);
  bool clean = rc == UCBOR_ERR_END_OF_INPUT && UCBORDecode_Finish(&ctx) == UCBOR_SUCCESS &&
               UCBORDecode_Depth(&ctx) == 0 && !UsefulInputBuf_IsError(&ctx.input);
  return clean ? n : SIZE_MAX;
}

// ---- Re-encoding decoded items ---------------------------------------------------

static void EncodeLabel(UCBOREncodeCtx *e, const UCBORDecodedItem &it) {
  switch (it.labelType) {
    case UCBOR_LABEL_TEXT:
      UCBOREncode_AddText_3(e, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                            reinterpret_cast<const char *>(it.label.string.ptr),
                            it.label.string.len);
      break;
    case UCBOR_LABEL_BYTES:
      UCBOREncode_AddBytes_3(e, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                             it.label.string.ptr, it.label.string.len);
      break;
    case UCBOR_LABEL_INT64:
      UCBOREncode_AddInt64_3(e, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                             it.label.i64);
      break;
    case UCBOR_LABEL_UINT64:
      UCBOREncode_AddUInt64_3(e, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                              it.label.u64);
      break;
    default:
      break;
  }
}

static bool TypedTag(const UCBORDecodedItem &it, uint8_t *tag) {
  switch (it.type) {
    case UCBOR_TYPE_DATE_STRING:
      *tag = 0;
      return true;
    case UCBOR_TYPE_DATE_EPOCH:
      *tag = 1;
      return true;
    case UCBOR_TYPE_POS_BIGNUM:
      *tag = 2;
      return true;
    case UCBOR_TYPE_NEG_BIGNUM:
      *tag = 3;
      return true;
    default:
      return false;
  }
}

constexpr uint8_t TAG_HEAD_SMALL = 0xC0;  // major type 6, tag number in the initial byte

// The tag that decides the item's type, when it was not the last tag: written
// as a raw head (no item) so the last tag can follow it.
static void EncodeTypedTagPrefix(UCBOREncodeCtx *e, const UCBORDecodedItem &it) {
  uint8_t typed;
  if (!TypedTag(it, &typed) || it.tag == typed) return;
  uint8_t head = static_cast<uint8_t>(TAG_HEAD_SMALL | typed);
  UCBOREncode_AddRaw(e, UCBOREncoded{{&head, 1}, 0});
}

// The last tag seen, if any, as the encoder's tag argument. Tag 2^64-1 is the
// one number that argument cannot carry (it means "no tag" there): it is
// written as a raw head in front of the value instead (EncodeLastTagPrefix).
static uint64_t TagFor(const UCBORDecodedItem &it) {
  uint8_t typed;
  bool any = it.tagBits != 0 || it.tag != 0 || TypedTag(it, &typed);
  return any ? it.tag : UCBOR_NO_TAG;
}

constexpr uint8_t TAG_HEAD_8_BYTES = 0xDB;  // major type 6, 8-byte tag number

static void EncodeLastTagPrefix(UCBOREncodeCtx *e, const UCBORDecodedItem &it) {
  if (it.tag != UINT64_MAX) return;
  uint8_t head[9] = {TAG_HEAD_8_BYTES, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  UCBOREncode_AddRaw(e, UCBOREncoded{{head, sizeof head}, 0});
}

static void EncodeValue(UCBOREncodeCtx *e, const UCBORDecodedItem &it) {
  const char *nl = UCBOR_NO_TEXT_LABEL;
  const int64_t ni = UCBOR_NO_INT_LABEL;
  const uint64_t tag = TagFor(it);
  const UsefulBuf &s = it.value.string;
  switch (it.type) {
    case UCBOR_TYPE_INT64:
      UCBOREncode_AddInt64_3(e, nl, ni, tag, it.value.i64);
      break;
    case UCBOR_TYPE_UINT64:
      UCBOREncode_AddUInt64_3(e, nl, ni, tag, it.value.u64);
      break;
    case UCBOR_TYPE_ARRAY:
      UCBOREncode_OpenArray_3(e, nl, ni, tag, UCBOR_NO_WRAP);
      break;
    case UCBOR_TYPE_MAP:
      UCBOREncode_OpenMap_3(e, nl, ni, tag, UCBOR_NO_WRAP);
      break;
    case UCBOR_TYPE_BYTES:
    case UCBOR_TYPE_POS_BIGNUM:
    case UCBOR_TYPE_NEG_BIGNUM:
      UCBOREncode_AddBytes_3(e, nl, ni, tag, s.ptr, s.len);
      break;
    case UCBOR_TYPE_TEXT:
    case UCBOR_TYPE_DATE_STRING:
      UCBOREncode_AddText_3(e, nl, ni, tag, reinterpret_cast<const char *>(s.ptr), s.len);
      break;
    case UCBOR_TYPE_DATE_EPOCH:
      if (it.value.date.fraction == 0.0) {
        UCBOREncode_AddInt64_3(e, nl, ni, tag, it.value.date.seconds);
      } else {  // a fraction means |seconds| < 2^53: the sum is exact
        UCBOREncode_AddDouble_3(
            e, nl, ni, tag, static_cast<double>(it.value.date.seconds) + it.value.date.fraction);
      }
      break;
    case UCBOR_TYPE_UNKNOWN_SIMPLE:
      UCBOREncode_AddRawSimple_3(e, nl, ni, tag, it.value.simple);
      break;
    case UCBOR_TYPE_FLOAT:
      UCBOREncode_AddFloat_3(e, nl, ni, tag, it.value.f32);
      break;
    case UCBOR_TYPE_DOUBLE:
      UCBOREncode_AddDouble_3(e, nl, ni, tag, it.value.f64);
      break;
    default:
      UCBOREncode_AddSimple_3(e, nl, ni, tag, it.type);
      break;  // 20..23
  }
}

static bool IsContainer(const UCBORDecodedItem &it) {
  return it.type == UCBOR_TYPE_ARRAY || it.type == UCBOR_TYPE_MAP;
}

// Returns the encoder's result; the encoding lands in area.
static uint32_t Reencode(const UCBORDecodedItem *items, size_t n, uint8_t *area, size_t cap,
                         size_t *len) {
  UCBOREncodeCtx e;
  UCBOREncode_Init(&e, area, cap);
  uint8_t depth = 0;
  for (size_t k = 0; k < n; k++) {
    for (; depth > items[k].nestingLevel; depth--) UCBOREncode_CloseArray(&e);
    EncodeLabel(&e, items[k]);
    EncodeTypedTagPrefix(&e, items[k]);
    EncodeLastTagPrefix(&e, items[k]);
    EncodeValue(&e, items[k]);
    if (IsContainer(items[k])) {
      if (items[k].value.count == 0)
        UCBOREncode_CloseArray(&e);
      else
        depth++;
    }
  }
  for (; depth > 0; depth--) UCBOREncode_CloseArray(&e);
  return UCBOREncode_Finish(&e, len);
}

static bool SameBits(const void *a, const void *b, size_t n) {
  return memcmp(a, b, n) == 0;
}

static bool SameString(const UsefulBuf &a, const UsefulBuf &b) {
  return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0);
}

static bool SameValue(const UCBORDecodedItem &a, const UCBORDecodedItem &b) {
  switch (a.type) {
    case UCBOR_TYPE_INT64:
      return a.value.i64 == b.value.i64;
    case UCBOR_TYPE_UINT64:
      return a.value.u64 == b.value.u64;
    case UCBOR_TYPE_ARRAY:
    case UCBOR_TYPE_MAP:
      return a.value.count == b.value.count;
    case UCBOR_TYPE_DATE_EPOCH:
      return a.value.date.seconds == b.value.date.seconds &&
             a.value.date.fraction == b.value.date.fraction;  // -0.0 comes back as an integer
    case UCBOR_TYPE_UNKNOWN_SIMPLE:
      return a.value.simple == b.value.simple;
    case UCBOR_TYPE_FLOAT:
      return SameBits(&a.value.f32, &b.value.f32, sizeof(float));
    case UCBOR_TYPE_DOUBLE:
      return SameBits(&a.value.f64, &b.value.f64, sizeof(double));
    default:
      return HasStringValue(a.type) ? SameString(a.value.string, b.value.string) : true;
  }
}

static bool SameLabel(const UCBORDecodedItem &a, const UCBORDecodedItem &b) {
  if (a.labelType != b.labelType) return false;
  switch (a.labelType) {
    case UCBOR_LABEL_INT64:
      return a.label.i64 == b.label.i64;
    case UCBOR_LABEL_UINT64:
      return a.label.u64 == b.label.u64;
    case UCBOR_LABEL_TEXT:
    case UCBOR_LABEL_BYTES:
      return SameString(a.label.string, b.label.string);
    default:
      return true;
  }
}

// An empty container at the decoder's deepest level would be an eleventh
// open container for the encoder.
static bool BeyondEncoderDepth(const UCBORDecodedItem *items, size_t n) {
  for (size_t k = 0; k < n; k++) {
    if (IsContainer(items[k]) && items[k].nestingLevel == UCBOR_DECODE_MAX_NESTING) return true;
  }
  return false;
}

static void CheckReencoding(const uint8_t *data, size_t size) {
  static UCBORDecodedItem first[MAX_ITEMS], second[MAX_ITEMS];
  static uint8_t area[1 << 20];
  size_t n = DecodeToEnd(data, size, UCBOR_DECODE_MODE_NORMAL, first);
  if (n == SIZE_MAX || n > MAX_ITEMS || BeyondEncoderDepth(first, n)) return;
  size_t measured = 0, len = 0;
  // The size-only pass and the real pass must agree.
  uint32_t rc = Reencode(first, n, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY, &measured);
  if (rc == UCBOR_ERR_TOO_MANY_ITEMS) return;  // a map of more than 32767 entries
  Require(rc == UCBOR_SUCCESS);
  if (measured > sizeof area) return;
  Require(Reencode(first, n, area, measured, &len) == UCBOR_SUCCESS && len == measured);
  Require(DecodeToEnd(area, len, UCBOR_DECODE_MODE_NORMAL, second) == n);
  for (size_t k = 0; k < n; k++) {
    const UCBORDecodedItem &a = first[k], &b = second[k];
    Require(a.type == b.type && a.nestingLevel == b.nestingLevel && SameLabel(a, b) &&
            SameValue(a, b) && a.tag == b.tag);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const uint8_t modes[] = {UCBOR_DECODE_MODE_NORMAL, UCBOR_DECODE_MODE_TEXT_LABELS,
                                  UCBOR_DECODE_MODE_MAP_AS_ARRAY};
  for (uint8_t mode : modes) DecodeToEnd(data, size, mode, nullptr);
  CheckReencoding(data, size);
  return 0;
}
