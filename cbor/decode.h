// CBOR decoder: a pull decoder over a byte range, one item per call, in
// input order. Definite-length CBOR only (indefinite lengths and the break
// code are UCBOR_ERR_UNSUPPORTED).
//
// - A map's label and value come back together as one item (modes 0 and 1).
// - An array or map comes back as one item holding its entry count; its
//   members follow, one nesting level deeper. Every item carries its
//   nesting level (0 at the top).
// - Tags fold into the item they precede: tags 0..3 give the types
//   DATE_STRING, DATE_EPOCH, POS_BIGNUM, NEG_BIGNUM; item.tag is the last tag
//   number, item.tagBits has bit n for each tag n <= 62 and bit 63 for 55799.
// - Strings, labels and bignums are views into the input, which must outlive
//   every item. Nothing is allocated or copied.
//
// Loop on UCBORDecode_GetNext while it returns UCBOR_SUCCESS; after the last
// item it returns UCBOR_ERR_END_OF_INPUT. An item returned with an error is
// not to be used.
//
// Skipping a whole item (nested containers included) - either of:
//   * Recursive: UCBORDecode_MemberCount(ctx, &item) more GetNext calls, each
//     member skipped the same way.
//   * Flat, no recursion: while (UCBORDecode_Depth(ctx) > item.nestingLevel)
//     GetNext. A non-empty container opens a level when it is returned and
//     the level closes as its last (innermost) member is returned.
//
// Mode 2 (maps as arrays): labels and values of a map come back as separate
// ordinary items, both one level below the map. The map item keeps type
// UCBOR_TYPE_MAP with value.count = entries from its head, so it has
// 2 * count members (UCBORDecode_MemberCount says so). Its level record holds
// the entry count and a flag telling that the current entry's label has been
// returned: a member finishing as a label sets the flag, a member finishing
// as a value clears it and counts the entry. A label may itself be a
// container; it finishes when its last member is returned.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "cbor/cbor_errors.h"

constexpr uint8_t UCBOR_DECODE_MODE_NORMAL = 0;
constexpr uint8_t UCBOR_DECODE_MODE_TEXT_LABELS = 1;   // every map label must be a text string
constexpr uint8_t UCBOR_DECODE_MODE_MAP_AS_ARRAY = 2;  // labels come back as items of their own

constexpr uint8_t UCBOR_DECODE_MAX_NESTING = 10;     // open non-empty containers
constexpr uint32_t UCBOR_DECODE_MAX_COUNT = 0xFFFF;  // entries one head may announce

// Item types.
constexpr uint8_t UCBOR_TYPE_INT64 = 2;         // value.i64
constexpr uint8_t UCBOR_TYPE_UINT64 = 3;        // value.u64, above INT64_MAX
constexpr uint8_t UCBOR_TYPE_ARRAY = 4;         // value.count
constexpr uint8_t UCBOR_TYPE_MAP = 5;           // value.count (entries)
constexpr uint8_t UCBOR_TYPE_BYTES = 6;         // value.string
constexpr uint8_t UCBOR_TYPE_TEXT = 7;          // value.string, not NUL-terminated, UTF-8 unchecked
constexpr uint8_t UCBOR_TYPE_POS_BIGNUM = 9;    // value.string: the magnitude
constexpr uint8_t UCBOR_TYPE_NEG_BIGNUM = 10;   // value.string: the magnitude
constexpr uint8_t UCBOR_TYPE_DATE_STRING = 11;  // value.string
constexpr uint8_t UCBOR_TYPE_DATE_EPOCH = 12;   // value.date
constexpr uint8_t UCBOR_TYPE_UNKNOWN_SIMPLE = 13;  // value.simple
constexpr uint8_t UCBOR_TYPE_FALSE = 20;
constexpr uint8_t UCBOR_TYPE_TRUE = 21;
constexpr uint8_t UCBOR_TYPE_NULL = 22;
constexpr uint8_t UCBOR_TYPE_UNDEFINED = 23;
constexpr uint8_t UCBOR_TYPE_FLOAT = 26;   // value.f32
constexpr uint8_t UCBOR_TYPE_DOUBLE = 27;  // value.f64; half precision is widened to this

// Label types.
constexpr uint8_t UCBOR_LABEL_NONE = 0;
constexpr uint8_t UCBOR_LABEL_INT64 = 2;   // label.i64
constexpr uint8_t UCBOR_LABEL_UINT64 = 3;  // label.u64
constexpr uint8_t UCBOR_LABEL_BYTES = 6;   // label.string
constexpr uint8_t UCBOR_LABEL_TEXT = 7;    // label.string

struct UCBORDate {
  int64_t seconds;
  double fraction;
};

struct UCBORDecodedItem {
  uint8_t type;          // UCBOR_TYPE_*
  uint8_t nestingLevel;  // 0 at the top; members are one deeper than their container
  uint8_t labelType;     // UCBOR_LABEL_*
  union {
    int64_t i64;
    uint64_t u64;
    uint16_t count;
    UsefulBuf string;  // a view into the input
    UCBORDate date;
    uint8_t simple;
    float f32;
    double f64;
  } value;
  union {
    int64_t i64;
    uint64_t u64;
    UsefulBuf string;
  } label;
  uint64_t tag;      // last tag number directly before the content, 0 if none
  uint64_t tagBits;  // bit n: tag n (n <= 62) seen; bit 63: tag 55799
};

struct UCBORDecodeLevel {
  uint16_t remaining;  // members (for a map: entries) not yet returned
  uint8_t major;       // CBOR_MAJOR_ARRAY or CBOR_MAJOR_MAP
  uint8_t labelDone;   // mode 2 maps: the current entry's label has been returned
};

struct UCBORDecodeCtx {
  UsefulInputBuf input;
  uint8_t mode;  // UCBOR_DECODE_MODE_*
  UCBORDecodeLevel levels[UCBOR_DECODE_MAX_NESTING + 1];
  uint8_t current;  // index of the innermost open container; 0 = top level
};

// Starts decoding length bytes at data. A mode other than the three above
// makes every GetNext return UCBOR_ERR_UNSUPPORTED.
void UCBORDecode_Init(UCBORDecodeCtx *ctx, const uint8_t *data, size_t length, uint8_t mode);

// UCBOR_SUCCESS with the next item in *item, or an error code:
// END_OF_INPUT (nothing left, or the input ends inside an item; sticky),
// UNSUPPORTED, TOO_DEEP, TOO_MANY_ITEMS, INT_OVERFLOW, BAD_LABEL, DATE_RANGE,
// BAD_SIMPLE_ENCODING, BAD_TAG_CONTENT.
uint32_t UCBORDecode_GetNext(UCBORDecodeCtx *ctx, UCBORDecodedItem *item);

// UCBOR_SUCCESS if all input was consumed, UCBOR_ERR_TRAILING_BYTES if not
// (UCBOR_ERR_END_OF_INPUT for a context that was never initialised).
uint32_t UCBORDecode_Finish(UCBORDecodeCtx *ctx);

// Number of GetNext calls that return the direct members of item: the count
// of a non-empty array (or map in modes 0 and 1), twice the count of a map in
// mode 2, 0 for anything else.
uint32_t UCBORDecode_MemberCount(const UCBORDecodeCtx *ctx, const UCBORDecodedItem *item);

// Number of containers open right now (the nesting level the next item of
// the innermost open container will have).
uint8_t UCBORDecode_Depth(const UCBORDecodeCtx *ctx);

// Whether length bytes at data are exactly count complete, well-formed items
// (RFC 8949 section 3: indefinite lengths and the whole integer range
// included; every container closed, at most UCBOR_DECODE_MAX_NESTING open
// non-empty containers) with every text string valid UTF-8, and nothing
// after them. UCBOR_SUCCESS, or the first fault: UCBOR_ERR_END_OF_INPUT when
// items are missing or cut short, UCBOR_ERR_TRAILING_BYTES when bytes are
// left over, UCBOR_ERR_BAD_UTF8, UCBOR_ERR_TOO_DEEP, UCBOR_ERR_UNSUPPORTED
// (reserved additional information, a misplaced break, a bad chunk),
// UCBOR_ERR_BAD_SIMPLE_ENCODING, UCBOR_ERR_ODD_MAP_ITEMS (an indefinite map
// broken after a label). No label rules apply. Reads the whole run; unlike
// the pull decoder it needs no support for what it checks.
uint32_t UCBORDecode_CheckItems(const uint8_t *data, size_t length, uint32_t count);

// Whether n bytes at s are UTF-8 (RFC 3629: shortest forms, no surrogates,
// nothing above U+10FFFF).
bool UCBORDecode_IsUTF8(const uint8_t *s, size_t n);

// What the check tells about each top-level item of the run, as its head is
// read: its major type (after any tags), whether it is tagged, and for a
// string its length in all chunks and, up to UCBOR_TOP_TEXT_CAP bytes, its
// content (a label can be compared without a copy of the input).
constexpr size_t UCBOR_TOP_TEXT_CAP = 32;
struct UCBORTopItem {
  uint8_t major;
  bool tagged;
  size_t textLen;
  uint8_t text[UCBOR_TOP_TEXT_CAP];
};
// Returns false to refuse the run (the check then gives UCBOR_ERR_BAD_LABEL).
// index: the item's position in the run, from 0.
typedef bool (*UCBORTopItemFn)(void *ctx, uint32_t index, const UCBORTopItem *item);

// The same check, calling visit (if not null) for every top-level item.
uint32_t UCBORDecode_CheckItemsEach(const uint8_t *data, size_t length, uint32_t count,
                                    UCBORTopItemFn visit, void *visitCtx);
