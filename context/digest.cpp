#include "context/digest.h"

#include "context/result.h"
#include "platform/hash.h"

uint32_t SHA256HashUsefulBuf(const uint8_t *data, uint64_t length, UsefulBuf *digest) {
  // Checked first, so even an empty input or a measuring call gets 1 when the capacity is below
  // 32.
  if (digest->len < SHA256_DIGEST_LEN) return LUMIO_ERR_GENERAL;
  if (length == 0) {
    digest->len = 0;
    return LUMIO_OK;
  }
  if (data == nullptr) {
    digest->len = SHA256_DIGEST_LEN;
    return LUMIO_OK;
  }
  // The platform hashes at most 4 GiB - 1 at once; never hash a truncated length.
  if (length > UINT32_MAX) return LUMIO_ERR_HASH;
  if (vael_hash(VAEL_HASH_SHA256, data, static_cast<uint32_t>(length), digest->ptr,
                static_cast<uint32_t>(digest->len > UINT32_MAX ? UINT32_MAX : digest->len)) != 0)
    return LUMIO_ERR_HASH;
  return LUMIO_OK;
}
