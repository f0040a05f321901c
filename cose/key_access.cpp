#include "cose/key_access.h"

#include "base/byte_order.h"
#include "context/result.h"
#include "platform/log.h"
#include "platform/services.h"

// Key access messages carry no function-name prefix of their own.
#define KEY_ACCESS_FAILURE() vael_log(VAEL_LOG_LEVEL, "Failure @ %s() line %d", __func__, __LINE__)

namespace {

// Both buffers are inputs, the selector first and the data second, which is what the count of 2
// declares.
int32_t SetPart(VaelObject service, uint32_t selector, const void *data, uint64_t len) {
  VaelArg args[2];
  uint32_t sel = selector;
  args[0].b = VaelBuf{&sel, sizeof sel};
  args[1].b = VaelBuf{const_cast<void *>(data), len};
  return VaelObject_Invoke(service, KEY_SERVICE_OP_SET, args, VaelCounts(2, 0));
}

// One attribute into out (capacity in, length out).
int32_t GetAttr(VaelObject key, uint32_t selector, uint8_t *out, size_t *len) {
  VaelArg args[2];
  uint32_t sel = selector;
  args[0].b = VaelBuf{&sel, sizeof sel};
  args[1].b = VaelBuf{out, *len};
  // One input, the selector, is followed by one output buffer, whose size field goes in as the
  // capacity and is read back as the length.
  int32_t rc = VaelObject_Invoke(key, KEY_OBJECT_OP_GET_ATTR, args, VaelCounts(1, 1));
  if (rc == 0) {
    if (args[1].b.size > *len) return -1;  // claims more than it was given room for
    *len = static_cast<size_t>(args[1].b.size);
  }
  return rc;
}

uint32_t LoadLE32(const uint8_t *p) {
  return static_cast<uint32_t>(LoadLE(p, 4));
}

// Accepts an empty object, so failure paths can call it without checking whether anything was
// returned.
void Release(VaelObject obj) {
  if (obj.invoke != nullptr) obj.invoke(obj.context, VAEL_OP_RELEASE, nullptr, 0);
}

}  // namespace

uint32_t get_key(const KeyModuleSequence *record, VaelObject *keyObject) {
  *keyObject = VaelObject{nullptr, nullptr};
  VaelObject service = {nullptr, nullptr};
  if (vael_open(KEY_SERVICE_ID, &service) != 0 || service.invoke == nullptr) {
    KEY_ACCESS_FAILURE();
    return KEY_ACCESS_FAILED;
  }
  // Serialised by shifts, so the byte order doesn't depend on the CPU: a header of 1 is sent as 01
  // 00 00 00.
  uint8_t header[KEY_SERVICE_HEADER_BYTES];
  for (uint32_t i = 0; i < KEY_SERVICE_HEADER_BYTES; i++)
    header[i] = static_cast<uint8_t>(record->header >> (8 * i));

  uint32_t status = 0;
  // Each step runs only if the one before returned 0, so the key is requested only once all four
  // parts have been accepted.
  int32_t rc = SetPart(service, KEY_SERVICE_SEL_HEADER, header, sizeof header);
  if (rc != 0) {
    KEY_ACCESS_FAILURE();
  } else if ((rc = SetPart(service, KEY_SERVICE_SEL_SEQ1, record->seq1, record->seq1Len)) != 0) {
    KEY_ACCESS_FAILURE();
  } else if ((rc = SetPart(service, KEY_SERVICE_SEL_SEQ2, record->seq2, record->seq2Len)) != 0) {
    KEY_ACCESS_FAILURE();
  } else if ((rc = SetPart(service, KEY_SERVICE_SEL_SEQ3, record->seq3, record->seq3Len)) != 0) {
    KEY_ACCESS_FAILURE();
  } else {
    VaelArg out[1];
    out[0].o = VaelObject{nullptr, nullptr};
    rc = VaelObject_Invoke(service, KEY_SERVICE_OP_GET_KEY, out, VaelCounts(0, 0, 0, 1));
    if (rc != 0) {
      KEY_ACCESS_FAILURE();
      Release(out[0].o);  // nothing is kept from a failed call
    } else if (out[0].o.invoke == nullptr) {
      KEY_ACCESS_FAILURE();
      // rc is 0 here, so this case needs its own status to be reported as a failure.
      status = KEY_ACCESS_FAILED;
    } else {
      *keyObject = out[0].o;
    }
  }
  // A negative rc stays non-zero after the cast, for example -1 becomes 0xFFFFFFFF.
  if (rc != 0) status = static_cast<uint32_t>(rc);
  Release(service);
  return status;
}

uint32_t GetKeyAttributes(VaelObject keyObject, UsefulBuf *privKey, UsefulBuf *pubKey) {
  uint32_t result = LUMIO_ERR_KEY_SERVICE;
  uint8_t statusWord[sizeof(uint32_t)] = {};
  size_t statusLen = sizeof statusWord;
  // Working copies of the capacities: the caller's lengths change only when both reads have
  // succeeded.
  size_t privLen = privKey->len, pubLen = pubKey->len;
  // The status comes first, so the private scalar of an unusable key is never requested.
  if (GetAttr(keyObject, KEY_ATTR_STATUS, statusWord, &statusLen) != 0) {
    KEY_ACCESS_FAILURE();
  } else if (LoadLE32(statusWord) == KEY_STATUS_UNUSABLE) {
    KEY_ACCESS_FAILURE();
  } else if (GetAttr(keyObject, KEY_ATTR_PRIVATE, privKey->ptr, &privLen) != 0) {
    KEY_ACCESS_FAILURE();
  } else if (GetAttr(keyObject, KEY_ATTR_PUBLIC, pubKey->ptr, &pubLen) != 0) {
    KEY_ACCESS_FAILURE();
  } else {
    privKey->len = privLen;
    pubKey->len = pubLen;
    result = LUMIO_OK;
  }
  Release(keyObject);
  return result;
}
