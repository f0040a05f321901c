// Object invocation: {invoke, context} pairs called by operation number with
// an array of 16-byte arguments described by a counts word.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

union VaelArg;
typedef int32_t (*VaelInvokeFn)(void *context, uint32_t op, VaelArg *args, uint32_t counts);

struct VaelObject {
  VaelInvokeFn invoke;
  void *context;
};

struct VaelBuf {
  void *ptr;
  uint64_t size;  // output buffers: capacity on entry, bytes written on exit
};

union VaelArg {
  VaelBuf b;
  VaelObject o;
};

}  // extern "C"

static_assert(sizeof(VaelArg) == 16, "an argument entry is 16 bytes");
static_assert(sizeof(VaelObject) == 16 && sizeof(VaelBuf) == 16, "argument layouts");

// Operations every object answers.
constexpr uint32_t VAEL_OP_RETAIN = 65534;
constexpr uint32_t VAEL_OP_RELEASE = 65535;

// Counts word: four 4-bit fields from the least significant end: input
// buffers, output buffers, input objects, output objects. Arguments sit in the
// array in that order.
constexpr uint32_t VaelCounts(uint32_t bufs_in, uint32_t bufs_out, uint32_t objs_in = 0,
                              uint32_t objs_out = 0) {
  return (bufs_in & 0xFu) | ((bufs_out & 0xFu) << 4) | ((objs_in & 0xFu) << 8) |
         ((objs_out & 0xFu) << 12);
}
constexpr uint32_t VaelCounts_BufsIn(uint32_t counts) {
  return counts & 0xFu;
}
constexpr uint32_t VaelCounts_BufsOut(uint32_t counts) {
  return (counts >> 4) & 0xFu;
}

// Calls op on obj; a null invoke function answers -1 without a call.
inline int32_t VaelObject_Invoke(VaelObject obj, uint32_t op, VaelArg *args, uint32_t counts) {
  if (obj.invoke == nullptr) return -1;
  return obj.invoke(obj.context, op, args, counts);
}
