/*
 * Keeps a linked list of typed items, each tagged with a group number, and encodes the items of
 * one group as a CBOR map. Items are appended as private copies, and the encoders walk the list
 * and skip other groups, so list order is encoding order. The shared walk expects its caller to
 * have opened the group's map and to close it afterwards; the map either stands alone or goes into
 * an encoder that is already running. Nested containers are separate open and close items, so
 * their order in the list matters. The size functions work from an item's parameters, without a
 * list.
 */
#include "context/data_items.h"

#include <string.h>

#include "base/alloc.h"
#include "cbor/cbor_wire.h"
#include "cbor/encode.h"
#include "context/result.h"

namespace {

// Types whose data is copied and written; the others ignore any data given.
bool CarriesData(uint32_t type) {
  // A range test: the type values from TEXT to LABELLED_RAW have to stay contiguous, with no
  // integer or container type among them.
  return type >= DI_TYPE_TEXT && type <= DI_TYPE_LABELLED_RAW;
}

bool IsOpen(uint32_t type) {
  return type == DI_TYPE_OPEN_MAP || type == DI_TYPE_OPEN_ARRAY;
}
bool IsClose(uint32_t type) {
  return type == DI_TYPE_CLOSE_MAP || type == DI_TYPE_CLOSE_ARRAY;
}

// Charged once at the open item, however many entries follow; a close item adds nothing of its
// own.
constexpr uint64_t kOpenContainerEstimate = 2;

// Length of a CBOR head whose argument is n: the initial byte, then 0, 1, 2,
// 4 or 8 argument bytes.
uint64_t HeadLen(uint64_t n) {
  // For example, 10 fits the initial byte (1), 200 takes 2 bytes, 300 takes 3 and 70000 takes 5.
  if (n < CBOR_AI_IMMEDIATE_LIMIT) return 1;
  if (n <= UINT8_MAX) return 1 + sizeof(uint8_t);
  if (n <= UINT16_MAX) return 1 + sizeof(uint16_t);
  if (n <= UINT32_MAX) return 1 + sizeof(uint32_t);
  return CBOR_HEAD_MAX;
}

// a + b, or UINT64_MAX when the sum does not fit.
uint64_t SatAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

void WriteItem(UCBOREncodeCtx *enc, const DataItem &item) {
  const char *label = item.label;
  switch (item.type) {
    case DI_TYPE_INT:
      UCBOREncode_AddInt64_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, item.value);
      break;
    case DI_TYPE_TEXT:
      UCBOREncode_AddText_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                            reinterpret_cast<const char *>(item.data),
                            static_cast<size_t>(item.length));
      break;
    case DI_TYPE_BYTES:
      UCBOREncode_AddBytes_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, item.data,
                             static_cast<size_t>(item.length));
      break;
    case DI_TYPE_RAW:
      // The bytes are already CBOR and may hold several items, so the encoder is told how many;
      // the label is not written for this type.
      UCBOREncode_AddRaw(
          enc, UCBOREncoded{UsefulBuf{item.data, static_cast<size_t>(item.length)}, item.count});
      break;
    case DI_TYPE_LABELLED_RAW:
      // UCBOREncode_AddRaw takes no label, so the label goes out first as a text string of its own
      // and the raw bytes follow as its value.
      if (label != nullptr)
        UCBOREncode_AddText_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, label,
                              strlen(label));
      UCBOREncode_AddRaw(enc,
                         UCBOREncoded{UsefulBuf{item.data, static_cast<size_t>(item.length)}, 1});
      break;
    case DI_TYPE_OPEN_MAP:
      UCBOREncode_OpenMap_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
      break;
    case DI_TYPE_OPEN_ARRAY:
      UCBOREncode_OpenArray_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
      break;
    case DI_TYPE_CLOSE_MAP:
    case DI_TYPE_CLOSE_ARRAY:
      UCBOREncode_CloseArray(enc);
      break;
    default:
      break;  // the list never holds other types
  }
}

}  // namespace

// Item, data and label share one allocation, in that order, so a single free releases them all.
// Data of 5 bytes with label "abc" puts 5 + 4 bytes behind the DataItem, the NUL included. The
// list is changed only after everything has succeeded.
uint32_t DIList_AddData(DIList *list, uint32_t group, uint32_t type, const char *label,
                        const uint8_t *data, uint64_t length, int64_t value, uint16_t count) {
  if (type > DI_TYPE_MAX) return LUMIO_ERR_GENERAL;
  // Data of length 0 may come with a null pointer: the item then keeps a null data pointer and
  // length 0.
  const bool copyData = CarriesData(type) && length != 0;
  if (copyData && data == nullptr) return LUMIO_ERR_GENERAL;
  // Every size goes to the allocator as 32 bits: refuse what does not fit.
  const size_t labelSize = label != nullptr ? strlen(label) + 1 : 0;
  if (labelSize > UINT32_MAX || (copyData && length > UINT32_MAX)) return LUMIO_ERR_NO_MEMORY;

  const uint64_t dataSize = copyData ? length : 0;
  if (dataSize > UINT32_MAX - sizeof(DataItem) - labelSize) return LUMIO_ERR_NO_MEMORY;
  const size_t blockSize = sizeof(DataItem) + static_cast<size_t>(dataSize) + labelSize;
  auto *block = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(blockSize)));
  if (block == nullptr) return LUMIO_ERR_NO_MEMORY;
  auto *item = reinterpret_cast<DataItem *>(block);
  // Clears the links and the fields that the type does not use; the assignments below set only
  // those that apply.
  memset(item, 0, sizeof *item);
  if (copyData) {
    item->data = block + sizeof(DataItem);
    memcpy(item->data, data, static_cast<size_t>(length));
  }
  if (label != nullptr) {
    item->label = reinterpret_cast<char *>(block + sizeof(DataItem) + dataSize);
    memcpy(item->label, label, labelSize);
  }

  item->type = type;
  item->group = group;
  if (type == DI_TYPE_INT) item->value = value;
  if (CarriesData(type)) item->length = copyData ? length : 0;
  if (type == DI_TYPE_RAW) item->count = count;

  // last is null exactly when the list is empty, so both ends have to be kept in step.
  if (list->last == nullptr) {
    list->first = item;
  } else {
    list->last->next = item;
  }
  list->last = item;
  return LUMIO_OK;
}

// Moves only the first item of group from and renames its group to to; later items of from stay
// where they are. False means that no such item exists and nothing changed.
bool DIList_MoveToEnd(DIList *list, uint32_t from, uint32_t to) {
  DataItem *before = nullptr;
  DataItem *item = list->first;
  while (item != nullptr && item->group != from) {
    before = item;
    item = item->next;
  }
  if (item == nullptr) return false;
  item->group = to;
  // Renaming is enough here. Without this return, list->last would be the item itself and the
  // append below would link it to itself.
  if (item == list->last) return true;
  if (before == nullptr) {
    list->first = item->next;
  } else {
    before->next = item->next;
  }
  item->next = nullptr;
  list->last->next = item;
  list->last = item;
  return true;
}

void DIList_Free(DIList *list) {
  DataItem *item = list->first;
  while (item != nullptr) {
    // Read before the free, since the link lies in the block being released.
    DataItem *next = item->next;
    _lumiot_free(item);
    item = next;
  }
  list->first = nullptr;
  list->last = nullptr;
}

// Predicts the encoded size without reading the data. An integer 500 with label "exp" gives 1 + 3
// for the label and 3 for the value, 7 in all.
uint64_t CBORSizeOfItem(uint32_t type, const char *label, const uint8_t *, uint64_t length,
                        int64_t value) {
  uint64_t size = 0;
  if (label != nullptr) {
    const uint64_t l = strlen(label);
    size = HeadLen(l) + l;
  }
  switch (type) {
    case DI_TYPE_INT: {
      // CBOR stores a negative value as -1 - value, which is its bitwise complement: -500 is
      // stored as 499. The complement also handles INT64_MIN, where negating would overflow.
      const uint64_t n = value >= 0 ? static_cast<uint64_t>(value) : ~static_cast<uint64_t>(value);
      return size + HeadLen(n);
    }
    case DI_TYPE_TEXT:
    case DI_TYPE_BYTES:
      // length is any 64-bit value here, so the sum saturates instead of wrapping to a small size.
      return SatAdd(size, SatAdd(HeadLen(length), length));
    case DI_TYPE_RAW:
    case DI_TYPE_LABELLED_RAW:
      return SatAdd(size, length);
    case DI_TYPE_OPEN_MAP:
    case DI_TYPE_OPEN_ARRAY:
      return size + kOpenContainerEstimate;
    default:
      return size;
  }
}

// Has to follow the block layout of DIList_AddData: the struct, the label with its NUL, and the
// data only for types that carry it.
uint64_t DIList_HeapCost(uint32_t type, const char *label, uint64_t length) {
  uint64_t cost = sizeof(DataItem);
  if (label != nullptr) cost = SatAdd(cost, strlen(label) + 1);
  if (CarriesData(type)) cost = SatAdd(cost, length);
  return cost;
}

namespace {

bool GroupPresent(const DIList *list, uint32_t group) {
  for (const DataItem *item = list->first; item != nullptr; item = item->next)
    if (item->group == group) return true;
  return false;
}

// The group's items, in the map enc has open.
uint32_t WriteGroupItems(UCBOREncodeCtx *enc, const DIList *list, uint32_t group) {
  uint32_t opened = 0;  // containers the group's own items hold open
  for (const DataItem *item = list->first; item != nullptr; item = item->next) {
    // A group's items need not be adjacent; its open and close items are balanced among
    // themselves, regardless of other groups.
    if (item->group != group) continue;
    if (IsClose(item->type)) {
      // With nothing of its own open, a close item would end the group's
      // map early and leave the items after it outside: never written.
      if (opened == 0) return LUMIO_ERR_ENCODING;
      opened--;
    } else if (IsOpen(item->type)) {
      opened++;
    }
    WriteItem(enc, *item);
  }
  return LUMIO_OK;
}

}  // namespace

// out->bytes is the output area and its capacity on entry, and the encoding on success. A group
// with no items gives length 0, not an empty map. On an error *out stays as it was.
uint32_t DIList_EncodeGroup(const DIList *list, uint32_t group, UCBOREncoded *out) {
  if (!GroupPresent(list, group)) {
    out->bytes.len = 0;
    out->items = 0;
    return LUMIO_OK;
  }
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, out->bytes.ptr, out->bytes.len);
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  const uint32_t rc = WriteGroupItems(&enc, list, group);
  if (rc != LUMIO_OK) return rc;
  UCBOREncode_CloseArray(&enc);
  UCBOREncoded result;
  const uint32_t err = UCBOREncode_Finish2(&enc, &result);
  if (err == UCBOR_SUCCESS) *out = result;
  return CBORErr2LumioErr(err);
}

// Writes the group's map wrapped in a byte string under int_label; an absent group writes nothing,
// not even the label. After an error from the items the map is still open in enc.
uint32_t DIList_WriteGroup(UCBOREncodeCtx *enc, const DIList *list, uint32_t group,
                           int64_t int_label) {
  if (!GroupPresent(list, group)) return LUMIO_OK;
  UCBOREncode_OpenMap_3(enc, UCBOR_NO_TEXT_LABEL, int_label, UCBOR_NO_TAG, UCBOR_WRAP_IN_BYTES);
  const uint32_t rc = WriteGroupItems(enc, list, group);
  if (rc != LUMIO_OK) return rc;
  UCBOREncode_CloseArray(enc);
  return LUMIO_OK;
}

uint32_t DIList_EncodeGroupAlloc(const DIList *list, uint32_t group, UCBOREncoded *out) {
  // A null area with this capacity makes the first pass measure only; the second pass encodes the
  // same list into a block of exactly that size.
  out->bytes = UsefulBuf{nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  out->items = 0;
  uint32_t r = DIList_EncodeGroup(list, group, out);
  // An absent group ends here as LUMIO_OK with a null pointer, so success alone does not mean
  // there are bytes.
  if (r != LUMIO_OK || out->bytes.len == 0) {
    out->bytes = UsefulBuf{nullptr, 0};
    out->items = 0;
    return r;
  }
  const size_t size = out->bytes.len;
  if (size > UINT32_MAX) {
    out->bytes = UsefulBuf{nullptr, 0};
    return LUMIO_ERR_NO_MEMORY;
  }
  auto *area = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(size)));
  if (area == nullptr) {
    out->bytes = UsefulBuf{nullptr, 0};
    return LUMIO_ERR_NO_MEMORY;
  }
  out->bytes = UsefulBuf{area, size};
  r = DIList_EncodeGroup(list, group, out);
  out->bytes.ptr = area;  // the caller frees it, whatever the result
  return r;
}

// For blocks from DIList_EncodeGroupAlloc, not for an area the caller supplied to
// DIList_EncodeGroup from elsewhere.
void DIList_FreeEncoded(UCBOREncoded *e) {
  _lumiot_free(e->bytes.ptr);
  *e = UCBOREncoded{{nullptr, 0}, 0};
}
