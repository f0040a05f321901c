// CBOR encoder: appends items to a caller's area through a UsefulOutBuf,
// writes every head in its shortest form, and writes a container's head only
// when the container closes (inserted in front of its members), so counts
// and lengths are never stated in advance.
//
// Errors are sticky: make the whole series of calls, then check the finish.
// An area pointer of null runs a size-only pass (capacity
// USEFUL_BUF_SIZE_ONLY_CAPACITY): the finish then gives the exact length a
// second pass over a real area of that size produces.
//
// Every *_3 operation takes, after the context, a text label (or
// UCBOR_NO_TEXT_LABEL), an integer label (or UCBOR_NO_INT_LABEL) and a tag (or
// UCBOR_NO_TAG). Written order: the label as an item of its own, the tag
// head, then the value. The label counts as one item of the enclosing level,
// the tag does not. Give at most one label; with both, only the text label
// is written.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "cbor/cbor_errors.h"
#include "cbor/cbor_wire.h"

constexpr const char *UCBOR_NO_TEXT_LABEL = nullptr;
constexpr int64_t UCBOR_NO_INT_LABEL = INT64_MAX;
constexpr uint64_t UCBOR_NO_TAG = UINT64_MAX;

constexpr uint8_t UCBOR_NO_WRAP = 0;
constexpr uint8_t UCBOR_WRAP_IN_BYTES = 1;  // the closed container becomes a byte string's content

constexpr uint8_t UCBOR_ENCODE_MAX_NESTING = 10;       // open containers at once
constexpr uint16_t UCBOR_ENCODE_MAX_ITEMS = 0xFFFE;    // items in one level (a label is one)
constexpr size_t UCBOR_ENCODE_MAX_SIZE = 0xFFFFFFFFu;  // offsets are 32-bit
constexpr size_t UCBOR_ENCODE_MAX_STRING = 0xFFFFFFFEu;

// One level: the top level (index 0, recorded as an array) or an open container.
struct UCBOREncodeLevel {
  uint32_t start;  // output offset of the first member: the head goes here at close
  uint16_t count;  // items added so far (a map holds two per entry)
  uint8_t major;   // CBOR_MAJOR_ARRAY or CBOR_MAJOR_MAP
  uint8_t wrap;    // UCBOR_WRAP_IN_BYTES or UCBOR_NO_WRAP
};

struct UCBOREncodeCtx {
  UsefulOutBuf out;
  uint8_t error;  // UCBOR_SUCCESS or the first UCBOR_ERR_*
  UCBOREncodeLevel levels[UCBOR_ENCODE_MAX_NESTING + 1];
  uint8_t current;  // index of the innermost open level
};

// A finished encoding: bytes (null pointer after a size-only pass) and the
// number of top-level items, ready for UCBOREncode_AddRaw.
struct UCBOREncoded {
  UsefulBuf bytes;
  uint16_t items;
};

// Starts an encoding over size bytes at area (null: size-only). A size above
// UCBOR_ENCODE_MAX_SIZE gives UCBOR_ERR_TOO_LARGE and leaves the context
// dead: every later operation does nothing and the finish reports it.
void UCBOREncode_Init(UCBOREncodeCtx *ctx, uint8_t *area, size_t size);

// Byte string (major type 2) / text string (major type 3, exactly len bytes,
// no terminator). A length above UCBOR_ENCODE_MAX_STRING: UCBOR_ERR_TOO_LARGE.
void UCBOREncode_AddBytes_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, const uint8_t *bytes, size_t len);
void UCBOREncode_AddText_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                           uint64_t tag, const char *text, size_t len);

// Integers: major type 0, or 1 with argument -1 - n for negative n.
void UCBOREncode_AddUInt64_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, uint64_t value);
void UCBOREncode_AddInt64_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, int64_t value);

// false/true/null/undefined (20..23) only; anything else is
// UCBOR_ERR_BAD_SIMPLE_VALUE and writes nothing.
void UCBOREncode_AddSimple_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, uint32_t value);
// Any major-type-7 value, unchecked: E0+v below 24, F8 v otherwise.
void UCBOREncode_AddRawSimple_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                                uint64_t tag, uint8_t value);

// Floats keep their full width: FA + 4 bytes, FB + 8 bytes, big-endian.
void UCBOREncode_AddFloat_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                            uint64_t tag, float value);
void UCBOREncode_AddDouble_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, double value);

// Opens a container (one item of its parent); its head is written at close.
// An eleventh open container is UCBOR_ERR_TOO_DEEP.
void UCBOREncode_OpenArray_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                             uint64_t tag, uint8_t wrap);
void UCBOREncode_OpenMap_3(UCBOREncodeCtx *ctx, const char *text_label, int64_t int_label,
                           uint64_t tag, uint8_t wrap);
// Closes the innermost container, array or map: inserts its head (a map's
// count is items / 2) and, if wrapped, a byte-string head around it. With
// nothing open: UCBOR_ERR_CLOSE_WITHOUT_OPEN. A map holding an odd number of
// items (a label without its value) is UCBOR_ERR_ODD_MAP_ITEMS.
void UCBOREncode_CloseArray(UCBOREncodeCtx *ctx);

// Inserts an earlier encoding's bytes unchanged (no label, tag or head) and
// adds its items count to the current level.
void UCBOREncode_AddRaw(UCBOREncodeCtx *ctx, UCBOREncoded raw);

// Result code: the first error; else UCBOR_ERR_STILL_OPEN with a container
// open; else UCBOR_ERR_NO_ROOM if the output cursor failed. On
// UCBOR_SUCCESS *result holds the bytes and the top-level item count.
uint32_t UCBOREncode_Finish2(UCBOREncodeCtx *ctx, UCBOREncoded *result);
// The same, handing back only the length: the call that ends a size-only pass.
uint32_t UCBOREncode_Finish(UCBOREncodeCtx *ctx, size_t *length);

// The shortest head (RFC 8949 section 3) of major type and argument into
// head; its length, 1 to CBOR_HEAD_MAX. For framing that the caller lays out
// around bytes already in place (a byte string's content encrypted where it
// stands), which an encoder that inserts heads in front of their members
// cannot do.
size_t UCBOREncode_Head(uint8_t head[CBOR_HEAD_MAX], uint8_t major, uint64_t arg);
