// Fuzz target: a series of AddDataItem calls on one token context, each made
// of a descriptor, a label buffer and data cut from the input, then the
// encoding of groups 1 and 3. Checks: every result is one AddDataItem may
// give, the running total never passes the budget and only grows by accepted
// or memory-failed items, the item heap stays within its bound, an encoded
// group is exactly one complete CBOR map (so nothing a client adds can stand
// outside it), nothing outlives DIList_Free.
//
// Input: byte 0 bit 0 = caller is a TA; then per item: 24 descriptor bytes,
// one byte label length, the label, two bytes (little-endian) data length,
// the data.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/alloc.h"
#include "cbor/decode.h"
#include "cbor/encode.h"
#include "context/client_item_heap.h"
#include "context/data_items.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "token/lumio_svc.h"

namespace {

constexpr uint64_t kBudget = 65536;
constexpr size_t kDescriptorSize = 24;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

bool Take(const uint8_t *&p, size_t &left, size_t n, const uint8_t **out) {
  if (left < n) return false;
  *out = p;
  p += n;
  left -= n;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  host::reset_all();
  host::logs().set_capture(false);
  if (size == 0) return 0;
  SvcCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  if ((data[0] & 1) != 0) ctx.flags |= SVC_FLAG_CALLER_IS_TA;
  const uint8_t *p = data + 1;
  size_t left = size - 1;

  for (;;) {
    const uint8_t *descriptor = nullptr, *lenByte = nullptr, *label = nullptr, *dataLen = nullptr,
                  *itemData = nullptr;
    if (!Take(p, left, kDescriptorSize, &descriptor) || !Take(p, left, 1, &lenByte) ||
        !Take(p, left, *lenByte, &label) || !Take(p, left, 2, &dataLen))
      break;
    const size_t n = static_cast<size_t>(dataLen[0] | (dataLen[1] << 8));
    if (!Take(p, left, n, &itemData)) break;
    const uint64_t before = ctx.clientItemTotal;
    const uint32_t r = LumioSvc_AddDataItem(&ctx, descriptor, kDescriptorSize, label, *lenByte,
                                            n != 0 ? itemData : nullptr, n);
    Require(r == LUMIO_OK || r == LUMIO_ERR_NO_MEMORY || r == LUMIO_ERR_ITEM_DESCRIPTOR ||
            r == LUMIO_ERR_ITEMS_TOO_LARGE || r == LUMIO_ERR_GROUP_NOT_ALLOWED);
    Require(ctx.clientItemTotal <= kBudget);
    Require(ctx.clientItemHeap <= CLIENT_ITEM_HEAP_PER_CALLER);
    Require(ClientItemHeap_Held(&ctx) == ctx.clientItemHeap);
    if (r != LUMIO_OK && r != LUMIO_ERR_NO_MEMORY) Require(ctx.clientItemTotal == before);
  }
  for (uint32_t group : {DI_GROUP_CLIENT, DI_GROUP_TA}) {
    UCBOREncoded e{};
    const uint32_t r = DIList_EncodeGroupAlloc(&ctx.items, group, &e);
    Require(r == LUMIO_OK || r == LUMIO_ERR_NO_MEMORY || r == LUMIO_ERR_ENCODING ||
            r == LUMIO_ERR_BUFFER_TOO_SMALL);
    if (r == LUMIO_OK && e.bytes.len != 0) {
      Require(UCBORDecode_CheckItems(e.bytes.ptr, e.bytes.len, 1) == UCBOR_SUCCESS);
      Require((e.bytes.ptr[0] >> 5) == 5);  // a map
    }
    _lumiot_free(e.bytes.ptr);
  }
  SvcCtx_ReleaseItems(&ctx);
  Require(ClientItemHeap_Held(&ctx) == 0);
  Require(host::heap().current() == 0);
  return 0;
}
