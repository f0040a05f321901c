#include "context/client_item_heap.h"

namespace {

// One caller's share. Plain TA-wide words: the platform delivers
// invocations one at a time.
struct CallerShare {
  uint32_t held;  // 0: the slot is free
  uint32_t uid;
  uint8_t ta;
};
CallerShare g_callers[CLIENT_ITEM_HEAP_CALLERS];

// The caller a context's items are booked to. A rich-OS caller is its user
// ID (read at Start, and kept until the next Start gives its items back); TA
// callers share one share.
bool IsCallerOf(const CallerShare &s, const SvcCtx *ctx) {
  const bool ta = (ctx->flags & SVC_FLAG_CALLER_IS_TA) != 0;
  return s.held != 0 && (s.ta != 0) == ta && (ta || s.uid == ctx->creds.uid);
}

CallerShare *ShareOf(const SvcCtx *ctx) {
  for (CallerShare &s : g_callers)
    if (IsCallerOf(s, ctx)) return &s;
  return nullptr;
}

}  // namespace

uint64_t ClientItemHeap_BlockCharge(uint64_t n) {
  const uint64_t granules = n / CLIENT_ITEM_HEAP_GRANULE + (n % CLIENT_ITEM_HEAP_GRANULE != 0);
  if (granules > (UINT64_MAX - CLIENT_ITEM_HEAP_BLOCK_HEADER) / CLIENT_ITEM_HEAP_GRANULE)
    return UINT64_MAX;
  return CLIENT_ITEM_HEAP_BLOCK_HEADER + granules * CLIENT_ITEM_HEAP_GRANULE;
}

bool ClientItemHeap_Take(SvcCtx *ctx, uint64_t charge) {
  CallerShare *s = ShareOf(ctx);
  const uint64_t held = s != nullptr ? s->held : 0;
  if (charge > CLIENT_ITEM_HEAP_PER_CALLER || held > CLIENT_ITEM_HEAP_PER_CALLER - charge)
    return false;
  if (charge == 0) return true;
  if (s == nullptr) {
    for (CallerShare &free : g_callers) {
      if (free.held == 0) {
        s = &free;
        break;
      }
    }
    if (s == nullptr) return false;  // every slot is another caller's
    s->ta = (ctx->flags & SVC_FLAG_CALLER_IS_TA) != 0 ? 1 : 0;
    s->uid = s->ta != 0 ? 0 : ctx->creds.uid;
  }
  // Both fit: at most the bound, which fits 32 bits.
  s->held += static_cast<uint32_t>(charge);
  ctx->clientItemHeap += static_cast<uint32_t>(charge);
  return true;
}

void ClientItemHeap_Give(SvcCtx *ctx) {
  CallerShare *s = ShareOf(ctx);
  if (s != nullptr) s->held = s->held > ctx->clientItemHeap ? s->held - ctx->clientItemHeap : 0;
  ctx->clientItemHeap = 0;
}

uint32_t ClientItemHeap_Held(const SvcCtx *ctx) {
  const CallerShare *s = ShareOf(ctx);
  return s != nullptr ? s->held : 0;
}
