#include <string.h>

#include "base/byte_order.h"
#include "cbor/decode.h"
#include "context/client_item_heap.h"
#include "context/data_items.h"
#include "context/result.h"
#include "token/item_labels.h"
#include "token/lumio_svc.h"

namespace {

// The item descriptor: 24 little-endian bytes.
constexpr uint64_t kDescriptorSize = 24;
constexpr size_t kTypeOffset = 0;
constexpr size_t kGroupOffset = 4;
constexpr size_t kValueOffset = 8;
constexpr size_t kCountOffset = 16;

constexpr uint32_t kGroupMin = 1;
constexpr uint32_t kGroupMax = 7;  // groups a descriptor may name at all

// The client's items may add up to this many estimated bytes per token.
constexpr uint64_t kClientItemBudget = 65536;

// Raw CBOR is inserted into the group map unchanged, so it must be exactly
// the items it claims to be: a false count, an open container or bytes left
// over would move the TA's own claims (RFC 8949 section 3: every item
// complete). Type 3 holds `count` items, type 4 exactly one.
bool RawDataIsWellFormed(uint32_t type, const uint8_t *data, uint64_t dataLen, uint32_t count) {
  if (type != DI_TYPE_RAW && type != DI_TYPE_LABELLED_RAW) return true;
  if (dataLen > SIZE_MAX) return false;
  const uint32_t items = type == DI_TYPE_RAW ? count : 1;
  return UCBORDecode_CheckItems(data, static_cast<size_t>(dataLen), items) == UCBOR_SUCCESS;
}

}  // namespace

// AddDataItem (operation 1): the client's items and their 65536-byte budget.
uint32_t LumioSvc_AddDataItem(SvcCtx *ctx, const uint8_t *descriptor, uint64_t descriptorLen,
                              const uint8_t *label, uint64_t labelLen, const uint8_t *data,
                              uint64_t dataLen) {
  if (ctx->token.ptr != nullptr) return LUMIO_ERR_TOKEN_PRODUCED;
  if (descriptorLen != kDescriptorSize || descriptor == nullptr) return LUMIO_ERR_ITEM_DESCRIPTOR;

  const auto type = static_cast<uint32_t>(LoadLE(descriptor + kTypeOffset, sizeof(uint32_t)));
  const auto group = static_cast<uint32_t>(LoadLE(descriptor + kGroupOffset, sizeof(uint32_t)));
  const auto value = static_cast<int64_t>(LoadLE(descriptor + kValueOffset, sizeof(int64_t)));
  const auto count = static_cast<uint32_t>(LoadLE(descriptor + kCountOffset, sizeof(uint32_t)));
  if (group < kGroupMin || group > kGroupMax) return LUMIO_ERR_ITEM_DESCRIPTOR;
  if (type > DI_TYPE_MAX) return LUMIO_ERR_ITEM_DESCRIPTOR;
  const bool countUsed = type == DI_TYPE_RAW || type == DI_TYPE_LABELLED_RAW;
  if (count != 0 && !countUsed) return LUMIO_ERR_ITEM_DESCRIPTOR;
  // A raw item's count is kept as 16 bits; a larger one would be cut short.
  if (type == DI_TYPE_RAW && count > UINT16_MAX) return LUMIO_ERR_ITEM_DESCRIPTOR;

  const char *text = nullptr;  // an empty label buffer: no label
  if (labelLen != 0) {
    if (label == nullptr || label[labelLen - 1] != 0) return LUMIO_ERR_ITEM_DESCRIPTOR;
    text = reinterpret_cast<const char *>(label);
  }
  if (dataLen != 0 && data == nullptr) return LUMIO_ERR_ITEM_DESCRIPTOR;
  // Everything signed as text is UTF-8 (RFC 8949 section 3.1, major type 3):
  // labels, text items, and the text strings inside raw items.
  if (text != nullptr && !UCBORDecode_IsUTF8(label, strlen(text))) return LUMIO_ERR_ITEM_DESCRIPTOR;
  if (type == DI_TYPE_TEXT &&
      (dataLen > SIZE_MAX || !UCBORDecode_IsUTF8(data, static_cast<size_t>(dataLen))))
    return LUMIO_ERR_ITEM_DESCRIPTOR;
  if (!RawDataIsWellFormed(type, data, dataLen, count)) return LUMIO_ERR_ITEM_DESCRIPTOR;

  if (group != DI_GROUP_CLIENT && group != DI_GROUP_TA) return LUMIO_ERR_GROUP_NOT_ALLOWED;
  if (group == DI_GROUP_TA && (ctx->flags & SVC_FLAG_CALLER_IS_TA) == 0)
    return LUMIO_ERR_GROUP_NOT_ALLOWED;
  // The TA's claim labels are the TA's: a reader takes the last "Time" of
  // group 1, or an "RTIC" of group 3, for the TA's own.
  if (!ItemKeepsOffTALabels(&ctx->items, group, type, text, data, dataLen, count))
    return LUMIO_ERR_ITEM_DESCRIPTOR;

  const uint64_t size = CBORSizeOfItem(type, text, data, dataLen, value);
  if (size > kClientItemBudget || ctx->clientItemTotal > kClientItemBudget - size)
    return LUMIO_ERR_ITEMS_TOO_LARGE;
  // The item's one block (record, label and data copies) as the heap charges
  // it, booked to the caller across all its token objects: items costing
  // little or nothing in the budget, or spread over several objects, cannot
  // fill the heap every other caller shares.
  const uint64_t charge = ClientItemHeap_BlockCharge(DIList_HeapCost(type, text, dataLen));
  if (!ClientItemHeap_Take(ctx, charge)) return LUMIO_ERR_ITEMS_TOO_LARGE;
  ctx->clientItemTotal += size;

  const uint16_t rawCount = type == DI_TYPE_RAW ? static_cast<uint16_t>(count) : 0;
  return DIList_AddData(&ctx->items, group, type, text, data, dataLen, value, rawCount);
}
