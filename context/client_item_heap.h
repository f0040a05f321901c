// The TA heap the client items of every token object hold, by caller: one
// caller, however many token objects it opens, holds at most
// CLIENT_ITEM_HEAP_PER_CALLER bytes in items, counted as the allocator
// charges them (header and rounding included), so that another caller's
// token always finds the heap it needs.
#pragma once
#include <stdint.h>

#include "context/svc_ctx.h"

// What one caller's items may hold, summed over its token objects.
constexpr uint32_t CLIENT_ITEM_HEAP_PER_CALLER = 90112;
// Callers that may hold items at the same time.
constexpr uint32_t CLIENT_ITEM_HEAP_CALLERS = 8;
// The charge rule: a block of n bytes takes a 16-byte header and is rounded
// up to 16 bytes, at least what the TEE's allocator takes for it.
constexpr uint64_t CLIENT_ITEM_HEAP_BLOCK_HEADER = 16;
constexpr uint64_t CLIENT_ITEM_HEAP_GRANULE = 16;

// The heap a block of n bytes takes by the charge rule (saturating).
uint64_t ClientItemHeap_BlockCharge(uint64_t n);

// Books charge bytes more for the caller of ctx (a TA caller, or a rich-OS
// caller by its user ID) and adds them to ctx->clientItemHeap: true, or
// false with nothing booked when the caller's bound or the caller table
// would be exceeded.
bool ClientItemHeap_Take(SvcCtx *ctx, uint64_t charge);

// Gives back everything ctx->clientItemHeap holds for its caller and sets it
// to 0. Called whenever the context's items are freed.
void ClientItemHeap_Give(SvcCtx *ctx);

// What the caller of ctx holds in all its token objects.
uint32_t ClientItemHeap_Held(const SvcCtx *ctx);
