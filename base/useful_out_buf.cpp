// The bounded output cursor: insertion anywhere in what was written, with a
// size-only mode that counts without touching memory.
#include <string.h>

#include "base/useful_buf.h"

constexpr uint8_t OUT_BUF_FAILED = 1;

static bool IsInitialised(const UsefulOutBuf *out) {
  return out->magic == USEFUL_OUT_BUF_MAGIC;
}

static bool IsSizeOnly(const UsefulOutBuf *out) {
  return out->area == nullptr;
}

static void Fail(UsefulOutBuf *out) {
  out->error = OUT_BUF_FAILED;
}

void UsefulOutBuf_Init(UsefulOutBuf *out, uint8_t *area, size_t size) {
  out->area = area;
  out->used = 0;
  out->size = size;
  out->magic = USEFUL_OUT_BUF_MAGIC;
  out->error = 0;
  // A real area must not wrap around the end of the address space.
  if (area != nullptr && size > UINTPTR_MAX - reinterpret_cast<uintptr_t>(area)) Fail(out);
}

// The checks of an insertion, in the order that decides which one reports.
static bool InsertionAllowed(const UsefulOutBuf *out, const uint8_t *src, size_t src_len,
                             size_t offset) {
  if (!IsInitialised(out)) return false;
  // The used bytes never exceed the capacity (a corrupted cursor stops here).
  if (out->size < out->used) return false;
  // The new bytes must fit in what is left (no overflow: size >= used).
  if (out->size - out->used < src_len) return false;
  if (offset > out->used) return false;
  if (!IsSizeOnly(out) && src_len != 0 && src == nullptr) return false;
  return true;
}

void UsefulOutBuf_InsertUsefulBuf(UsefulOutBuf *out, const uint8_t *src, size_t src_len,
                                  size_t offset) {
  // Errors are sticky; a failed cursor takes no more bytes.
  if (out->error != 0) return;
  if (!InsertionAllowed(out, src, src_len, offset)) {
    Fail(out);
    return;
  }
  if (!IsSizeOnly(out) && src_len != 0) {
    // Both ranges lie within [0, used + src_len) <= size, checked above.
    memmove(out->area + offset + src_len, out->area + offset, out->used - offset);
    memcpy(out->area + offset, src, src_len);
  }
  out->used += src_len;
}

size_t UsefulOutBuf_BytesUsed(const UsefulOutBuf *out) {
  return out->used;
}

bool UsefulOutBuf_IsError(const UsefulOutBuf *out) {
  return !IsInitialised(out) || out->error != 0;
}

// An uninitialised cursor is marked failed the first time it is read out.
static bool ReadableOrFail(UsefulOutBuf *out) {
  if (!IsInitialised(out)) Fail(out);
  return out->error == 0;
}

int UsefulOutBuf_OutUBuf(UsefulOutBuf *out, UsefulBuf *result) {
  if (!ReadableOrFail(out)) return USEFUL_BUF_ERR;
  result->ptr = out->area;
  result->len = out->used;
  return USEFUL_BUF_OK;
}

int UsefulOutBuf_CopyOut(UsefulOutBuf *out, uint8_t *dest, size_t dest_size, size_t *len_out) {
  if (!ReadableOrFail(out)) return USEFUL_BUF_ERR;
  // A size-only cursor has no bytes to copy.
  if (IsSizeOnly(out)) return USEFUL_BUF_ERR;
  if (out->used > dest_size) return USEFUL_BUF_ERR;
  if (out->used != 0) {
    if (dest == nullptr) return USEFUL_BUF_ERR;
    memcpy(dest, out->area, out->used);
  }
  *len_out = out->used;
  return USEFUL_BUF_OK;
}
