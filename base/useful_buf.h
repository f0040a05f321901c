// Byte ranges and the bounded cursors built on them.
//
// Nothing here allocates, and no operation writes outside the area it was
// given: failures come back as a result code or as a sticky error flag inside
// the cursor, so a series of writes or reads needs one check at the end.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

// A byte range: a writable area (len = capacity) or a view of bytes another
// record owns. Never owns its bytes. {nullptr, 0} is the null buffer.
struct UsefulBuf {
  uint8_t *ptr;
  size_t len;
};

// Results of the plain-range and output-cursor operations.
constexpr int USEFUL_BUF_OK = 0;
constexpr int USEFUL_BUF_ERR = 1;

// UsefulBuf_FindBytes: the needle does not occur.
constexpr size_t USEFUL_BUF_NOT_FOUND = SIZE_MAX;

// Capacity that callers give a size-only output cursor (area pointer null):
// the largest output any encoder of this system can address.
constexpr size_t USEFUL_BUF_SIZE_ONLY_CAPACITY = 0xFFFFFFFFu;

// ---- Plain byte ranges ------------------------------------------------------

// Copies src_len bytes from src to dest->ptr and sets dest->len = src_len.
// USEFUL_BUF_ERR, with dest untouched, if the source is longer than dest->len
// (the capacity) or a non-empty copy names a null source or destination.
int UsefulBuf_Copy(UsefulBuf *dest, const void *src, size_t src_len);

// Length decides first (-1 / +1: the shorter range sorts first whatever its
// bytes), then the byte-wise comparison; 0 means equal.
int UsefulBuf_Compare(const void *p1, size_t len1, const void *p2, size_t len2);

// Fills all buf->len bytes at buf->ptr with value (nothing for a null pointer).
void UsefulBuf_Set(UsefulBuf *buf, uint8_t value);

// Offset of the first occurrence of the needle, or USEFUL_BUF_NOT_FOUND. An
// empty needle is found at offset 0.
size_t UsefulBuf_FindBytes(const void *haystack, size_t haystack_len, const void *needle,
                           size_t needle_len);

// ---- Output cursor ----------------------------------------------------------

constexpr uint16_t USEFUL_OUT_BUF_MAGIC = 0x0B0F;

// Writes always start at the beginning of the area. A null area selects
// size-only mode: every operation counts bytes (capacity checks included)
// exactly as if it were writing, but never touches memory.
// Invariant: used <= size while error is 0.
struct UsefulOutBuf {
  uint8_t *area;
  size_t used;
  size_t size;
  uint16_t magic;
  uint8_t error;  // 0, or 1 once any operation failed; sticky
};

// Sets up the cursor; an area that would run past the end of the address
// space puts it in error at once.
void UsefulOutBuf_Init(UsefulOutBuf *out, uint8_t *area, size_t size);

// Inserts src_len bytes at offset (0..used); what was written from offset on
// moves up by src_len. Failure (cursor in error or uninitialised, no room,
// offset past the written bytes, no source for a real write) sets the error
// flag and changes nothing else.
void UsefulOutBuf_InsertUsefulBuf(UsefulOutBuf *out, const uint8_t *src, size_t src_len,
                                  size_t offset);

// Insertion at offset used. The common case (a real area with room, no
// error) is done inline; everything else takes the insertion's own checks.
inline void UsefulOutBuf_Append(UsefulOutBuf *out, const uint8_t *src, size_t src_len) {
  if (out->error == 0 && out->magic == USEFUL_OUT_BUF_MAGIC && out->area != nullptr &&
      src != nullptr && out->used <= out->size && out->size - out->used >= src_len) {
    memcpy(out->area + out->used, src, src_len);
    out->used += src_len;
    return;
  }
  UsefulOutBuf_InsertUsefulBuf(out, src, src_len, out->used);
}

// Writing in place: the next n bytes of a real area, when the cursor is
// usable and has that much room (else null: go through Append instead).
// Whatever is written there counts once committed, k <= n bytes.
inline uint8_t *UsefulOutBuf_TailSpace(UsefulOutBuf *out, size_t n) {
  if (out->error != 0 || out->magic != USEFUL_OUT_BUF_MAGIC || out->area == nullptr ||
      out->used > out->size || out->size - out->used < n)
    return nullptr;
  return out->area + out->used;
}
inline void UsefulOutBuf_Commit(UsefulOutBuf *out, size_t k) {
  out->used += k;
}

// Writing over written bytes in place: [offset, offset + len) of a real
// area, when the cursor is usable and those bytes were written (else null:
// in size-only mode there is nothing to write over).
inline uint8_t *UsefulOutBuf_WrittenSpace(UsefulOutBuf *out, size_t offset, size_t len) {
  // No overflow: offset <= used is checked first.
  if (out->error != 0 || out->magic != USEFUL_OUT_BUF_MAGIC || out->area == nullptr ||
      out->used > out->size || offset > out->used || out->used - offset < len)
    return nullptr;
  return out->area + offset;
}

// Bytes written (or counted) so far.
size_t UsefulOutBuf_BytesUsed(const UsefulOutBuf *out);

// True once any operation failed, or if the cursor was never initialised.
bool UsefulOutBuf_IsError(const UsefulOutBuf *out);

// USEFUL_BUF_OK with *result = {area, used} (null pointer in size-only mode);
// USEFUL_BUF_ERR if the cursor is in error or uninitialised (which sets its
// error flag), *result untouched.
int UsefulOutBuf_OutUBuf(UsefulOutBuf *out, UsefulBuf *result);

// Copies the used bytes to dest and stores their count in *len_out.
// USEFUL_BUF_ERR if the cursor is in error, uninitialised (error flag set), in
// size-only mode, or the bytes do not fit dest (error flag left alone).
int UsefulOutBuf_CopyOut(UsefulOutBuf *out, uint8_t *dest, size_t dest_size, size_t *len_out);

// ---- Input cursor -----------------------------------------------------------

constexpr uint16_t USEFUL_INPUT_BUF_MAGIC = 0xB00F;

struct UsefulInputBuf {
  const uint8_t *data;
  size_t length;
  size_t cursor;  // offset of the next unread byte
  uint16_t magic;
  uint8_t error;  // 0, or 1 once a read asked for more than was left; sticky
};

// Sets up the cursor over length bytes at data. A null data pointer is taken
// as an empty input, so no read can ever dereference it.
void UsefulInputBuf_Init(UsefulInputBuf *in, const uint8_t *data, size_t length);

// Pointer to the next n bytes, the cursor moving past them; null (and the
// error flag set) if fewer than n are left, the flag was already set, or the
// cursor is uninitialised. n = 0 returns the current position. Inline: the
// decoders call it for every head and string.
inline const uint8_t *UsefulInputBuf_GetBytes(UsefulInputBuf *in, size_t n) {
  // Never hand out bytes beyond the end of the input (nor any position past
  // it, should the record be corrupted); no overflow: n <= length - cursor.
  if (in->error != 0 || in->magic != USEFUL_INPUT_BUF_MAGIC || in->cursor > in->length ||
      n > in->length - in->cursor) {
    in->error = 1;
    return nullptr;
  }
  const uint8_t *at = in->data + in->cursor;
  in->cursor += n;
  return at;
}

// length - cursor; 0 if the cursor is past the end or uninitialised.
inline size_t UsefulInputBuf_BytesLeft(const UsefulInputBuf *in) {
  if (in->magic != USEFUL_INPUT_BUF_MAGIC || in->cursor > in->length) return 0;
  return in->length - in->cursor;
}

// Offset of the next unread byte (0 for an uninitialised cursor).
size_t UsefulInputBuf_Tell(const UsefulInputBuf *in);

// True once a read failed, or if the cursor was never initialised.
inline bool UsefulInputBuf_IsError(const UsefulInputBuf *in) {
  return in->magic != USEFUL_INPUT_BUF_MAGIC || in->error != 0;
}
