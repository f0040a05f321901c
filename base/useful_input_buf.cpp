// The bounded input cursor: hands out the next n bytes or nothing (the
// reads themselves are inline, in base/useful_buf.h).
#include "base/useful_buf.h"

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

size_t UsefulInputBuf_Tell(const UsefulInputBuf *in) {
  return IsInitialised(in) ? in->cursor : 0;
}
