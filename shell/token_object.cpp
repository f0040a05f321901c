/*
 * Implements the token object behind object invocation: creation, reference counting and dispatch
 * of its operations. CLumioTokenApp_open allocates the record and hands out CLumioTokenApp_invoke
 * with it as context. Each invocation handles retain and release first, then looks up kDispatch,
 * which checks the argument shape before a handler unpacks buffers for the LumioSvc functions. The
 * handlers share the SvcCtx in the record, which lives until the last reference is released.
 */
#include "shell/token_object.h"

#include <string.h>

#include "base/byte_order.h"
#include "context/result.h"
#include "context/trusted_time.h"
#include "platform/memory.h"
#include "token/lumio_svc.h"

namespace {

// The operation is the low 16 bits of op; the upper bits are not looked at.
constexpr uint32_t kOpCodeMask = 0xFFFFu;

// Start's first input: u64 options word, then u32 signing key ID.
constexpr size_t kStartOptionsOffset = 0;
// The key ID follows the options: bytes 0 to 7, then bytes 8 to 11, 12 in all.
constexpr size_t kStartKeyIdOffset = sizeof(uint64_t);

// A buffer argument that claims bytes must point at them.
bool buf_ok(const VaelBuf &b) {
  return b.ptr != nullptr || b.size == 0;
}

bool bufs_ok(const VaelArg *args, uint32_t counts) {
  // Runs only after counts has matched a table row, so the loop length comes from kDispatch and
  // not from the caller.
  uint32_t n = VaelCounts_BufsIn(counts) + VaelCounts_BufsOut(counts);
  for (uint32_t i = 0; i < n; i++)
    if (!buf_ok(args[i].b)) return false;
  return true;
}

uint32_t op_start(SvcCtx *ctx, VaelArg *a) {
  // With bufs_ok already passed, this exact size also proves the pointer is not null for the loads
  // below.
  if (a[0].b.size != LUMIO_START_INPUT_SIZE) return LUMIO_ERR_BAD_REQUEST;
  const auto *in = static_cast<const uint8_t *>(a[0].b.ptr);
  const auto keyId = static_cast<uint32_t>(LoadLE(in + kStartKeyIdOffset, sizeof(uint32_t)));
  const uint64_t options = LoadLE(in + kStartOptionsOffset, sizeof(uint64_t));
  return LumioSvc_Start(ctx, keyId, options, static_cast<const uint8_t *>(a[1].b.ptr), a[1].b.size);
}

uint32_t op_add_data_item(SvcCtx *ctx, VaelArg *a) {
  return LumioSvc_AddDataItem(ctx, static_cast<const uint8_t *>(a[0].b.ptr), a[0].b.size,
                              static_cast<const uint8_t *>(a[1].b.ptr), a[1].b.size,
                              static_cast<const uint8_t *>(a[2].b.ptr), a[2].b.size);
}

uint32_t op_get_size(SvcCtx *ctx, VaelArg *a) {
  // There are no inputs, so the output is argument 0. The caller has to offer exactly 8 bytes.
  if (a[0].b.size != sizeof(uint64_t)) return LUMIO_ERR_BAD_REQUEST;
  uint64_t size = 0;
  uint32_t r = LumioSvc_GetSize(ctx, &size);
  // The client's size output is written only for a token.
  if (r == LUMIO_OK) memcpy(a[0].b.ptr, &size, sizeof size);
  return r;
}

uint32_t op_get_bytes(SvcCtx *ctx, VaelArg *a) {
  if (a[0].b.size != sizeof(uint64_t)) return LUMIO_ERR_BAD_REQUEST;
  // out.len goes in as the capacity of the client's buffer and comes back as the length to report.
  UsefulBuf out{static_cast<uint8_t *>(a[1].b.ptr), static_cast<size_t>(a[1].b.size)};
  if (out.len != a[1].b.size) return LUMIO_ERR_BAD_REQUEST;  // wider than this machine's size_t
  uint32_t r = LumioSvc_GetBytes(
      ctx, LoadLE(static_cast<const uint8_t *>(a[0].b.ptr), sizeof(uint64_t)), &out);
  // Written back whatever r is, so the client sees the length on failure too.
  a[1].b.size = out.len;
  return r;
}

// Must not touch its arguments: its row uses kAnyCounts, so they may be null or of any shape.
uint32_t op_finish(SvcCtx *ctx, VaelArg *) {
  LumioSvc_Finish(ctx);
  return LUMIO_OK;
}

uint32_t op_set_time(SvcCtx *ctx, VaelArg *a) {
  if (a[0].b.size != sizeof(uint64_t)) return LUMIO_ERR_BAD_REQUEST;
  return GetClientInfo_AND_SetTime(
      ctx->credentials, LoadLE(static_cast<const uint8_t *>(a[0].b.ptr), sizeof(uint64_t)));
}

constexpr uint32_t kAnyCounts = 0xFFFFFFFFu;

struct DispatchEntry {
  uint32_t op;
  uint32_t counts;  // the counts word required, or kAnyCounts
  uint32_t (*handler)(SvcCtx *, VaelArg *);
};

// The counts word gives input and output buffers, and handlers index their arguments by it without
// further checks. Change a row and its handler together.
constexpr DispatchEntry kDispatch[] = {
    {LUMIO_OP_START, VaelCounts(2, 0), op_start},
    {LUMIO_OP_ADD_DATA_ITEM, VaelCounts(3, 0), op_add_data_item},
    {LUMIO_OP_GET_SIZE, VaelCounts(0, 1), op_get_size},
    {LUMIO_OP_GET_BYTES, VaelCounts(1, 1), op_get_bytes},
    {LUMIO_OP_FINISH, kAnyCounts, op_finish},
    {LUMIO_OP_GET_CLIENT_INFO_AND_SET_TIME, VaelCounts(1, 0), op_set_time},
};

uint32_t release(TokenObject *obj) {
  if (--obj->refs != 0) return LUMIO_OK;
  // A client that never called Finish must not leak the token's heap.
  LumioSvc_Finish(&obj->ctx);
  // The credentials and the context sit inside obj, so freeing obj comes last.
  VaelObject creds = obj->ctx.credentials;
  if (creds.invoke != nullptr) creds.invoke(creds.context, VAEL_OP_RELEASE, nullptr, 0);
  obj->ctx.credentials = VaelObject{nullptr, nullptr};
  vael_free(obj);
  return LUMIO_OK;
}

}  // namespace

// Does not test out itself; tz_module_open refuses a null one before calling.
uint32_t CLumioTokenApp_open(VaelInvokeFn credInvoke, void *credContext, VaelObject *out) {
  auto *obj = static_cast<TokenObject *>(vael_realloc(nullptr, LUMIO_TOKEN_OBJECT_SIZE));
  // Nothing has been retained yet, so there is nothing to undo.
  if (obj == nullptr) return LUMIO_ERR_NO_MEMORY;
  memset(obj, 0, sizeof *obj);
  obj->ctx.credentials = VaelObject{credInvoke, credContext};
  // This reference is given back in release, when the object's own count reaches zero.
  if (credInvoke != nullptr) credInvoke(credContext, VAEL_OP_RETAIN, nullptr, 0);
  obj->refs = 1;
  *out = VaelObject{CLumioTokenApp_invoke, obj};
  return LUMIO_OK;
}

int32_t CLumioTokenApp_invoke(void *record, uint32_t op, VaelArg *args, uint32_t counts) {
  auto *obj = static_cast<TokenObject *>(record);
  if (obj == nullptr) return static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST);
  // For example, op 0x10003 selects operation 3.
  const uint32_t code = op & kOpCodeMask;
  if (code == VAEL_OP_RETAIN) {
    obj->refs++;
    return static_cast<int32_t>(LUMIO_OK);
  }
  // The record may be freed by this call, so nothing may use obj afterwards.
  if (code == VAEL_OP_RELEASE) return static_cast<int32_t>(release(obj));

  for (const DispatchEntry &e : kDispatch) {
    if (e.op != code) continue;
    if (e.counts != kAnyCounts) {
      // Checked before the buffers, because counts says how many arguments there are to read.
      if (counts != e.counts) return static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST);
      if (args == nullptr || !bufs_ok(args, counts))
        return static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST);
    }
    return static_cast<int32_t>(e.handler(&obj->ctx, args));
  }
  return static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST);
}
