// The token's data items: an ordered list of typed, labelled values, grouped
// into the parts of the token payload map and encoded group by group.
#pragma once
#include <stdint.h>

#include "context/svc_ctx.h"

struct UCBOREncoded;
struct UCBOREncodeCtx;

// Item types: how an item is written when its group is encoded.
constexpr uint32_t DI_TYPE_INT = 0;           // label, then a signed 64-bit integer
constexpr uint32_t DI_TYPE_TEXT = 1;          // label, then a text string of the data
constexpr uint32_t DI_TYPE_BYTES = 2;         // label, then a byte string of the data
constexpr uint32_t DI_TYPE_RAW = 3;           // finished CBOR, no label; counts as `count` items
constexpr uint32_t DI_TYPE_LABELLED_RAW = 4;  // label, then one finished CBOR item
constexpr uint32_t DI_TYPE_OPEN_MAP = 5;      // label, then a map open until a close item
constexpr uint32_t DI_TYPE_CLOSE_MAP = 6;     // closes the innermost open map or array
constexpr uint32_t DI_TYPE_OPEN_ARRAY = 7;    // label, then an array open until a close item
constexpr uint32_t DI_TYPE_CLOSE_ARRAY = 8;   // closes the innermost open map or array
constexpr uint32_t DI_TYPE_MAX = DI_TYPE_CLOSE_ARRAY;

// Item groups: keys 1, 3 and 4 of the token payload map.
constexpr uint32_t DI_GROUP_CLIENT = 1;  // client items, the time claim
constexpr uint32_t DI_GROUP_TA = 3;      // the TA's claims, "LicenseeSKID", TA callers' items
constexpr uint32_t DI_GROUP_DEVICE = 4;  // device identity claims
// Held by the TA between Start and GetSize, never encoded as a group: the
// recipient key's hash, moved to the end of group 3 when the token is made.
constexpr uint32_t DI_GROUP_HELD = 0;

// One item. The list owns the record, its label copy and its data copy.
struct DataItem {
  uint32_t type;    // DI_TYPE_*
  uint32_t group;   // DI_GROUP_*
  char *label;      // NUL-terminated copy, or null
  int64_t value;    // DI_TYPE_INT
  uint8_t *data;    // copy of the data (types 1..4), or null when empty
  uint64_t length;  // length of the data copy
  uint16_t count;   // DI_TYPE_RAW: CBOR items in the data
  DataItem *next;
};

// Appends an item (copies label and data). 0, or LUMIO_ERR_NO_MEMORY with
// nothing added (also for a label or data too long for one allocation).
uint32_t DIList_AddData(DIList *list, uint32_t group, uint32_t type, const char *label,
                        const uint8_t *data, uint64_t length, int64_t value, uint16_t count);

// Moves the first item of group `from` to the end of the list as an item of
// group `to`. false when the list holds none.
bool DIList_MoveToEnd(DIList *list, uint32_t from, uint32_t to);

// Frees every item with its copies and empties the list.
void DIList_Free(DIList *list);

// Estimated encoded size of one item (label may be null).
uint64_t CBORSizeOfItem(uint32_t type, const char *label, const uint8_t *data, uint64_t length,
                        int64_t value);

// Heap that DIList_AddData takes for one item: its record, the label copy
// and the data copy (saturating).
uint64_t DIList_HeapCost(uint32_t type, const char *label, uint64_t length);

// Encodes the items of one group as a CBOR map into out->bytes: a real area,
// or a size-only one (null pointer, capacity USEFUL_BUF_SIZE_ONLY_CAPACITY).
// A group without items leaves out->bytes.len 0 and returns 0. A close item
// while none of the group's own open items is open fails with
// LUMIO_ERR_ENCODING, whatever follows it. Token result.
uint32_t DIList_EncodeGroup(const DIList *list, uint32_t group, UCBOREncoded *out);

// The same map written by enc itself under int_label, wrapped in a byte
// string (an entry of an enclosing map), so that the items' bytes go from
// the list straight into enc's output; nothing for a group without items.
// Token result (LUMIO_ERR_ENCODING as above; enc's own errors show at its
// finish).
uint32_t DIList_WriteGroup(UCBOREncodeCtx *enc, const DIList *list, uint32_t group,
                           int64_t int_label);

// The same into an exactly sized allocation that out then holds and the caller
// frees with _lumiot_free, whatever the result; out is empty ({null, 0}) for
// an absent group. Token result.
uint32_t DIList_EncodeGroupAlloc(const DIList *list, uint32_t group, UCBOREncoded *out);

// Frees what DIList_EncodeGroupAlloc left in e and empties it.
void DIList_FreeEncoded(UCBOREncoded *e);
