#include "cose/key_identifier.h"

#include <string.h>

#include "claims/device_identity.h"
#include "context/result.h"
#include "platform/hash.h"

namespace {
constexpr uint32_t SHA1_DIGEST_LEN = 20;
}

uint32_t KeyId_FromPublicKey(UsefulBuf pubKey, UsefulBuf *kid) {
  uint8_t point[COSE_PUBKEY_POINT_CAP];
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, point, sizeof point);
  const uint8_t format = EC_POINT_UNCOMPRESSED;
  // Append results aren't checked here, because an overflow is reported by the OutUBuf call below.
  // The format byte and a 64-byte key fill the 65-byte area exactly.
  UsefulOutBuf_Append(&out, &format, 1);
  UsefulOutBuf_Append(&out, pubKey.ptr, pubKey.len);
  UsefulBuf encoded;
  if (UsefulOutBuf_OutUBuf(&out, &encoded) != USEFUL_BUF_OK) return LUMIO_ERR_TOO_LONG;
  if (kid->ptr == nullptr || kid->len < 1 + SHA1_DIGEST_LEN) return LUMIO_ERR_BUFFER_TOO_SMALL;
  if (vael_hash(VAEL_HASH_SHA1, encoded.ptr, static_cast<uint32_t>(encoded.len), kid->ptr + 1,
                SHA1_DIGEST_LEN) != 0)
    return LUMIO_ERR_GENERAL;
  // Prefix and length are set only after hashing has succeeded.
  kid->ptr[0] = COSE_KID_HASH_PREFIX;
  kid->len = 1 + SHA1_DIGEST_LEN;
  return LUMIO_OK;
}

uint32_t KeyId_FromDeviceId(uint32_t signingKeyId, UsefulBuf *kid) {
  uint8_t id[DEVICE_ID_RAW_LEN];
  UsefulBuf idBuf = {id, sizeof id};
  uint32_t rc = GetDeviceID_UB(&idBuf);
  if (rc != LUMIO_OK) return rc;
  if (kid->ptr == nullptr || kid->len < 1 + idBuf.len) return LUMIO_ERR_BUFFER_TOO_SMALL;
  // Only the low byte is kept, so ID 9 gives 0x09.
  kid->ptr[0] = static_cast<uint8_t>(signingKeyId);
  memcpy(kid->ptr + 1, idBuf.ptr, idBuf.len);
  kid->len = 1 + idBuf.len;
  return LUMIO_OK;
}
