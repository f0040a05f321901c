// The bounded input cursor: hands out the next n bytes or nothing.
#include "base/useful_buf.h"

constexpr uint8_t INPUT_BUF_FAILED = 1;

static bool IsInitialised(const UsefulInputBuf *in) {
  return in->magic == USEFUL_INPUT_BUF_MAGIC;
}

void UsefulInputBuf_Init(UsefulInputBuf *in, const uint8_t *data, size_t length) {
  in->data = data;
  // A null pointer holds no bytes, whatever length came with it.
  in->length = data == nullptr ? 0 : length;
  in->cursor = 0;
  in->magic = USEFUL_INPUT_BUF_MAGIC;
  in->error = 0;
}

size_t UsefulInputBuf_BytesLeft(const UsefulInputBuf *in) {
  if (!IsInitialised(in)) return 0;
  // A cursor past the end (a corrupted record) has nothing left.
  if (in->cursor > in->length) return 0;
  return in->length - in->cursor;
}

size_t UsefulInputBuf_Tell(const UsefulInputBuf *in) { return IsInitialised(in) ? in->cursor : 0; }

bool UsefulInputBuf_IsError(const UsefulInputBuf *in) {
  return !IsInitialised(in) || in->error != 0;
}

const uint8_t *UsefulInputBuf_GetBytes(UsefulInputBuf *in, size_t n) {
  if (in->error != 0 || !IsInitialised(in)) {
    in->error = INPUT_BUF_FAILED;
    return nullptr;
  }
  // Never hand out bytes beyond the end of the input (nor any position
  // past it, should the record be corrupted).
  if (in->cursor > in->length || n > in->length - in->cursor) {
    in->error = INPUT_BUF_FAILED;
    return nullptr;
  }
  const uint8_t *at = in->data + in->cursor;
  in->cursor += n;  // no overflow: n <= length - cursor
  return at;
}
