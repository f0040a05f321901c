// Plain byte ranges: copy, compare, fill, search.
#include "base/useful_buf.h"

#include <string.h>

int UsefulBuf_Copy(UsefulBuf *dest, const void *src, size_t src_len) {
  if (src_len > dest->len) return USEFUL_BUF_ERR;
  if (src_len != 0 && (src == nullptr || dest->ptr == nullptr)) return USEFUL_BUF_ERR;
  if (src_len != 0) memcpy(dest->ptr, src, src_len);
  dest->len = src_len;
  return USEFUL_BUF_OK;
}

int UsefulBuf_Compare(const void *p1, size_t len1, const void *p2, size_t len2) {
  // Length decides before content.
  if (len1 < len2) return -1;
  if (len1 > len2) return 1;
  if (len1 == 0) return 0;
  // A range without bytes behind it sorts before one with them; two such
  // ranges of one length are equal. memcmp must never see a null pointer.
  if (p1 == nullptr || p2 == nullptr) return p1 == p2 ? 0 : (p1 == nullptr ? -1 : 1);
  return memcmp(p1, p2, len1);
}

void UsefulBuf_Set(UsefulBuf *buf, uint8_t value) {
  if (buf->ptr == nullptr || buf->len == 0) return;
  memset(buf->ptr, value, buf->len);
}

size_t UsefulBuf_FindBytes(const void *haystack, size_t haystack_len, const void *needle,
                           size_t needle_len) {
  if (needle_len > haystack_len) return USEFUL_BUF_NOT_FOUND;
  if (needle_len == 0) return 0;
  // Nothing to search in, or nothing to search for: never found.
  if (haystack == nullptr || needle == nullptr) return USEFUL_BUF_NOT_FOUND;
  const uint8_t *hay = static_cast<const uint8_t *>(haystack);
  const size_t last_start = haystack_len - needle_len;  // no underflow: checked above
  for (size_t at = 0; at <= last_start; at++) {
    if (memcmp(hay + at, needle, needle_len) == 0) return at;
  }
  return USEFUL_BUF_NOT_FOUND;
}
