// The item step: head, argument, content by major type, then the tags
// folded into the content.
#include "cbor/decode_item.h"

#include <string.h>

#include "cbor/cbor_wire.h"
#include "cbor/half_float.h"

struct Head {
  uint8_t major;
  uint8_t ai;
  uint64_t arg;
};

// Tag bits for the standard tags with a type of their own, and for 55799.
constexpr uint64_t TAG_BIT_DATE_STRING = 1ull << CBOR_TAG_DATE_STRING;
constexpr uint64_t TAG_BIT_EPOCH_DATE = 1ull << CBOR_TAG_EPOCH_DATE;
constexpr uint64_t TAG_BIT_POS_BIGNUM = 1ull << CBOR_TAG_POS_BIGNUM;
constexpr uint64_t TAG_BIT_NEG_BIGNUM = 1ull << CBOR_TAG_NEG_BIGNUM;
constexpr uint64_t TAG_BITS_TYPED = 0xF;  // tags 0..3
constexpr uint64_t TAG_BIT_SELF_DESCRIBED = 1ull << 63;
constexpr uint64_t TAG_BIT_HIGHEST_NUMBERED = 62;

// 2^63 as a double: epoch dates must stay below it (and at or above -2^63).
constexpr double TWO_TO_63 = 9223372036854775808.0;

// A view for an item; the decoder never writes through it.
static UsefulBuf ViewOf(const uint8_t *p, size_t n) {
  return {const_cast<uint8_t *>(p), n};
}

// ---- Head -------------------------------------------------------------------------

static uint64_t BigEndian(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

static uint32_t ReadHead(UsefulInputBuf *in, Head *head) {
  const uint8_t *initial = UsefulInputBuf_GetBytes(in, 1);
  if (initial == nullptr) return UCBOR_ERR_END_OF_INPUT;
  head->major = static_cast<uint8_t>(initial[0] >> CBOR_MAJOR_SHIFT);
  head->ai = initial[0] & CBOR_AI_MASK;
  if (head->ai < CBOR_AI_IMMEDIATE_LIMIT) {
    head->arg = head->ai;
    return UCBOR_SUCCESS;
  }
  // Additional information 28..31 (reserved, indefinite length, break)
  // is not supported.
  if (head->ai >= CBOR_AI_FIRST_UNSUPPORTED) return UCBOR_ERR_UNSUPPORTED;
  const size_t arg_len = size_t{1} << (head->ai - CBOR_AI_1_BYTE);  // 1, 2, 4, 8
  const uint8_t *arg = UsefulInputBuf_GetBytes(in, arg_len);
  if (arg == nullptr) return UCBOR_ERR_END_OF_INPUT;
  head->arg = BigEndian(arg, arg_len);
  return UCBOR_SUCCESS;
}

// ---- Content by major type --------------------------------------------------------

static void DecodeUnsigned(const Head *head, UCBORDecodedItem *item) {
  if (head->arg <= static_cast<uint64_t>(INT64_MAX)) {
    item->type = UCBOR_TYPE_INT64;
    item->value.i64 = static_cast<int64_t>(head->arg);
  } else {
    item->type = UCBOR_TYPE_UINT64;
    item->value.u64 = head->arg;
  }
}

static uint32_t DecodeNegative(const Head *head, UCBORDecodedItem *item) {
  // -1 - arg must fit a signed 64-bit value.
  if (head->arg > static_cast<uint64_t>(INT64_MAX)) return UCBOR_ERR_INT_OVERFLOW;
  item->type = UCBOR_TYPE_INT64;
  item->value.i64 = -static_cast<int64_t>(head->arg) - 1;  // >= INT64_MIN: arg <= INT64_MAX
  return UCBOR_SUCCESS;
}

static uint32_t DecodeString(UsefulInputBuf *in, const Head *head, UCBORDecodedItem *item) {
  // The announced length must be present in the input (a length beyond
  // the address space cannot be).
  if (head->arg > SIZE_MAX) return UCBOR_ERR_END_OF_INPUT;
  const size_t len = static_cast<size_t>(head->arg);
  const uint8_t *bytes = UsefulInputBuf_GetBytes(in, len);
  if (bytes == nullptr) return UCBOR_ERR_END_OF_INPUT;
  item->type = head->major == CBOR_MAJOR_BYTES ? UCBOR_TYPE_BYTES : UCBOR_TYPE_TEXT;
  item->value.string = ViewOf(bytes, len);
  return UCBOR_SUCCESS;
}

static uint32_t DecodeContainer(const Head *head, UCBORDecodedItem *item) {
  // A level's count is 16-bit.
  if (head->arg > UCBOR_DECODE_MAX_COUNT) return UCBOR_ERR_TOO_MANY_ITEMS;
  item->type = head->major == CBOR_MAJOR_ARRAY ? UCBOR_TYPE_ARRAY : UCBOR_TYPE_MAP;
  item->value.count = static_cast<uint16_t>(head->arg);
  return UCBOR_SUCCESS;
}

static float FloatFromBits(uint32_t bits) {
  float f;
  static_assert(sizeof f == sizeof bits, "IEEE 754 single");
  memcpy(&f, &bits, sizeof f);
  return f;
}

static double DoubleFromBits(uint64_t bits) {
  double d;
  static_assert(sizeof d == sizeof bits, "IEEE 754 double");
  memcpy(&d, &bits, sizeof d);
  return d;
}

static uint32_t DecodeSimple(const Head *head, UCBORDecodedItem *item) {
  switch (head->ai) {
    case CBOR_SIMPLE_FALSE:
    case CBOR_SIMPLE_TRUE:
    case CBOR_SIMPLE_NULL:
    case CBOR_SIMPLE_UNDEFINED:
      item->type = head->ai;  // the item types 20..23 are the simple values
      return UCBOR_SUCCESS;
    case CBOR_AI_1_BYTE:
      // The two-byte form carries only values 32..255.
      if (head->arg < CBOR_SIMPLE_TWO_BYTE_MIN) return UCBOR_ERR_BAD_SIMPLE_ENCODING;
      item->type = UCBOR_TYPE_UNKNOWN_SIMPLE;
      item->value.simple = static_cast<uint8_t>(head->arg);
      return UCBOR_SUCCESS;
    case CBOR_AI_HALF:
      item->type = UCBOR_TYPE_DOUBLE;
      item->value.f64 = CBORHalfToDouble(static_cast<uint16_t>(head->arg));
      return UCBOR_SUCCESS;
    case CBOR_AI_SINGLE:
      item->type = UCBOR_TYPE_FLOAT;
      item->value.f32 = FloatFromBits(static_cast<uint32_t>(head->arg));
      return UCBOR_SUCCESS;
    case CBOR_AI_DOUBLE:
      item->type = UCBOR_TYPE_DOUBLE;
      item->value.f64 = DoubleFromBits(head->arg);
      return UCBOR_SUCCESS;
    default:  // 0..19: a simple value without a type of its own
      item->type = UCBOR_TYPE_UNKNOWN_SIMPLE;
      item->value.simple = head->ai;
      return UCBOR_SUCCESS;
  }
}

// Everything but tags, which the caller has already taken off.
static uint32_t DecodeContent(UsefulInputBuf *in, const Head *head, UCBORDecodedItem *item) {
  switch (head->major) {
    case CBOR_MAJOR_UNSIGNED:
      DecodeUnsigned(head, item);
      return UCBOR_SUCCESS;
    case CBOR_MAJOR_NEGATIVE:
      return DecodeNegative(head, item);
    case CBOR_MAJOR_BYTES:
    case CBOR_MAJOR_TEXT:
      return DecodeString(in, head, item);
    case CBOR_MAJOR_ARRAY:
    case CBOR_MAJOR_MAP:
      return DecodeContainer(head, item);
    default:  // CBOR_MAJOR_SIMPLE: three bits leave no other value
      return DecodeSimple(head, item);
  }
}

// ---- Tags -------------------------------------------------------------------------

static uint64_t TagBit(uint64_t tag) {
  if (tag <= TAG_BIT_HIGHEST_NUMBERED) return 1ull << tag;
  if (tag == CBOR_TAG_SELF_DESCRIBED) return TAG_BIT_SELF_DESCRIBED;
  return 0;  // other tag numbers are not recorded in the bits
}

static uint32_t EpochFromFloat(double number, UCBORDecodedItem *item) {
  // The seconds must fit a signed 64-bit value; NaN fits nowhere.
  if (!(number >= -TWO_TO_63 && number < TWO_TO_63)) return UCBOR_ERR_DATE_RANGE;
  const int64_t seconds = static_cast<int64_t>(number);  // truncates toward zero
  item->type = UCBOR_TYPE_DATE_EPOCH;
  item->value.date.seconds = seconds;
  item->value.date.fraction = number - static_cast<double>(seconds);
  return UCBOR_SUCCESS;
}

static uint32_t ApplyEpochDate(UCBORDecodedItem *item) {
  switch (item->type) {
    case UCBOR_TYPE_INT64: {
      const int64_t seconds = item->value.i64;
      item->type = UCBOR_TYPE_DATE_EPOCH;
      item->value.date.seconds = seconds;
      item->value.date.fraction = 0.0;
      return UCBOR_SUCCESS;
    }
    case UCBOR_TYPE_UINT64:
      return UCBOR_ERR_DATE_RANGE;  // 2^63 seconds or more
    case UCBOR_TYPE_FLOAT:
      return EpochFromFloat(static_cast<double>(item->value.f32), item);
    case UCBOR_TYPE_DOUBLE:
      return EpochFromFloat(item->value.f64, item);
    default:
      return UCBOR_ERR_BAD_TAG_CONTENT;  // an epoch date is a number
  }
}

// A typed tag needs its content type; the item takes the tag's type.
static uint32_t Retype(UCBORDecodedItem *item, uint8_t required, uint8_t new_type) {
  if (item->type != required) return UCBOR_ERR_BAD_TAG_CONTENT;
  item->type = new_type;
  return UCBOR_SUCCESS;
}

static uint32_t ApplyTypedTags(UCBORDecodedItem *item) {
  switch (item->tagBits & TAG_BITS_TYPED) {
    case 0:
      return UCBOR_SUCCESS;
    case TAG_BIT_DATE_STRING:
      return Retype(item, UCBOR_TYPE_TEXT, UCBOR_TYPE_DATE_STRING);
    case TAG_BIT_EPOCH_DATE:
      return ApplyEpochDate(item);
    case TAG_BIT_POS_BIGNUM:
      return Retype(item, UCBOR_TYPE_BYTES, UCBOR_TYPE_POS_BIGNUM);
    case TAG_BIT_NEG_BIGNUM:
      return Retype(item, UCBOR_TYPE_BYTES, UCBOR_TYPE_NEG_BIGNUM);
    default:
      return UCBOR_ERR_BAD_TAG_CONTENT;  // at most one of tags 0..3 on an item
  }
}

// The tags in a row from the one in *head on, then the content they go with.
static uint32_t ReadTagged(UsefulInputBuf *in, Head *head, UCBORDecodedItem *item) {
  uint64_t tag_bits = 0;
  uint64_t last_tag = 0;
  // The loop ends because each tag consumes input.
  while (head->major == CBOR_MAJOR_TAG) {
    tag_bits |= TagBit(head->arg);
    last_tag = head->arg;
    uint32_t rc = ReadHead(in, head);
    if (rc != UCBOR_SUCCESS) return rc;
  }
  uint32_t rc = DecodeContent(in, head, item);
  if (rc != UCBOR_SUCCESS) return rc;
  item->tag = last_tag;
  item->tagBits = tag_bits;
  return ApplyTypedTags(item);
}

uint32_t UCBORDecode_ReadItem(UsefulInputBuf *in, UCBORDecodedItem *item) {
  memset(item, 0, sizeof *item);
  Head head;
  uint32_t rc = ReadHead(in, &head);
  if (rc != UCBOR_SUCCESS) return rc;
  // Untagged (most items): no tag fields to set, no typed tag to apply.
  if (head.major != CBOR_MAJOR_TAG) return DecodeContent(in, &head, item);
  return ReadTagged(in, &head, item);
}

uint32_t UCBORDecode_ReadLabel(UsefulInputBuf *in, UCBORDecodedItem *label) {
  Head head;
  uint32_t rc = ReadHead(in, &head);
  if (rc != UCBOR_SUCCESS) return rc;
  // An untagged integer or string, the forms a label takes: type and value
  // straight from the head, as the whole read would give them.
  if (head.major <= CBOR_MAJOR_TEXT) return DecodeContent(in, &head, label);
  memset(label, 0, sizeof *label);
  if (head.major != CBOR_MAJOR_TAG) return DecodeContent(in, &head, label);
  return ReadTagged(in, &head, label);
}
