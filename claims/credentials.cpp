#include "claims/credentials.h"

#include <string.h>

#include "base/alloc.h"
#include "base/byte_order.h"
#include "cbor/decode.h"
#include "context/options.h"
#include "context/result.h"
#include "platform/log.h"

namespace {

constexpr uint32_t CRED_YES = 0;
constexpr uint32_t CRED_NO = 1;

constexpr char kKernelName[] = "kmod";
constexpr size_t kKernelNameLen = sizeof kKernelName - 1;

// Sample patterns of the simulated "did" and "u": a start byte, then +0x21 each.
constexpr uint8_t kSimDidFirst = 0x03;
constexpr uint8_t kSimUuidFirst = 0x09;
constexpr uint8_t kSimPatternStep = 0x21;

bool KeyIs(const char *key, const char *want) {
  const size_t n = strlen(want);
  return strlen(key) == n && memcmp(key, want, n) == 0;
}

void FillPattern(uint8_t *out, size_t n, uint8_t first) {
  uint8_t v = first;
  for (size_t i = 0; i < n; i++) {
    out[i] = v;
    v = static_cast<uint8_t>(v + kSimPatternStep);
  }
}

uint32_t SimulatedValue(uint64_t options, const char *key, UsefulBuf *buf) {
  if (KeyIs(key, CRED_KEY_NAME)) {
    if (buf->len < CRED_SIM_NAME_BUF_MIN) return CRED_NO;
    const size_t n = strlen(CRED_SIM_NAME);
    memcpy(buf->ptr, CRED_SIM_NAME, n + 1);
    buf->len = n;
    return CRED_YES;
  }
  if (KeyIs(key, CRED_KEY_DID)) {
    if (buf->len < CRED_DID_SIZE) return CRED_NO;
    FillPattern(buf->ptr, CRED_DID_SIZE, kSimDidFirst);
    buf->len = CRED_DID_SIZE;
    return CRED_YES;
  }
  if (KeyIs(key, CRED_KEY_UUID)) {
    if (buf->len < CRED_UUID_SIZE) return CRED_NO;
    FillPattern(buf->ptr, CRED_UUID_SIZE, kSimUuidFirst);
    buf->len = CRED_UUID_SIZE;
    return CRED_YES;
  }
  if (KeyIs(key, CRED_KEY_CCRD)) {
    if (buf->len < CRED_CCRD_BUF_SIZE) return CRED_NO;
    size_t n = 0;
    const uint8_t *sample = (options & LUMIO_OPT_SIM_FIXED_RECORD) != 0 ? CredSample_FixedRecord(&n)
                                                                        : CredSample_Map(&n);
    memcpy(buf->ptr, sample, n);
    buf->len = n;
    return CRED_YES;
  }
  return CRED_NO;
}

// A heap copy of n bytes into *dst; an empty source leaves *dst empty.
uint32_t CopyOut(UsefulBuf *dst, const uint8_t *src, size_t n) {
  *dst = UsefulBuf{nullptr, 0};
  if (n == 0) return LUMIO_OK;
  if (n > UINT32_MAX) return LUMIO_ERR_NO_MEMORY;
  auto *p = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(n)));
  if (p == nullptr) return LUMIO_ERR_NO_MEMORY;
  memcpy(p, src, n);
  *dst = UsefulBuf{p, n};
  return LUMIO_OK;
}

bool IsString(const UCBORDecodedItem &item) {
  return item.type == UCBOR_TYPE_TEXT || item.type == UCBOR_TYPE_BYTES;
}

bool IsUnsigned(const UCBORDecodedItem &item) {
  return (item.type == UCBOR_TYPE_INT64 && item.value.i64 >= 0) || item.type == UCBOR_TYPE_UINT64;
}

// The integer key of a map entry; false for text, byte-string and negative keys.
bool EntryKey(const UCBORDecodedItem &item, uint64_t *key) {
  if (item.labelType == UCBOR_LABEL_UINT64) {
    *key = item.label.u64;
    return true;
  }
  if (item.labelType == UCBOR_LABEL_INT64 && item.label.i64 >= 0) {
    *key = static_cast<uint64_t>(item.label.i64);
    return true;
  }
  return false;
}

uint32_t NextItem(UCBORDecodeCtx *dec, UCBORDecodedItem *item) {
  return CBORErr2LumioErr(UCBORDecode_GetNext(dec, item));
}

// Key 4: an array of certificates; only the first is kept.
uint32_t ReadCerts(UCBORDecodeCtx *dec, const UCBORDecodedItem &array, InvokerCreds *creds) {
  if (array.type != UCBOR_TYPE_ARRAY) return LUMIO_ERR_GENERAL;
  for (uint32_t i = 0; i < array.value.count; i++) {
    UCBORDecodedItem element;
    uint32_t r = NextItem(dec, &element);
    if (r != LUMIO_OK) return r;
    if (!IsString(element)) return LUMIO_ERR_GENERAL;
    if (i == 0) {
      r = CopyOut(&creds->cert, element.value.string.ptr, element.value.string.len);
      if (r != LUMIO_OK) return r;
    }
  }
  return LUMIO_OK;
}

// Key 5: an array of permission strings, all kept in order.
uint32_t ReadPerms(UCBORDecodeCtx *dec, const UCBORDecodedItem &array, InvokerCreds *creds) {
  if (array.type != UCBOR_TYPE_ARRAY) return LUMIO_ERR_GENERAL;
  const uint32_t count = array.value.count;
  if (count == 0) return LUMIO_OK;
  // Every element takes at least one byte: a count the rest of the blob
  // cannot hold is malformed, not worth a large allocation.
  if (count > UsefulInputBuf_BytesLeft(&dec->input)) return LUMIO_ERR_GENERAL;
  const uint64_t tableSize = static_cast<uint64_t>(count) * sizeof(UsefulBuf);
  auto *perms = static_cast<UsefulBuf *>(_lumiot_malloc(static_cast<uint32_t>(tableSize)));
  if (perms == nullptr) return LUMIO_ERR_NO_MEMORY;
  memset(perms, 0, static_cast<size_t>(tableSize));
  creds->perms = perms;
  creds->permCount = count;
  for (uint32_t i = 0; i < count; i++) {
    UCBORDecodedItem element;
    uint32_t r = NextItem(dec, &element);
    if (r != LUMIO_OK) return r;
    if (!IsString(element)) return LUMIO_ERR_GENERAL;
    r = CopyOut(&perms[i], element.value.string.ptr, element.value.string.len);
    if (r != LUMIO_OK) return r;
  }
  return LUMIO_OK;
}

// A map's keys, to refuse one that comes twice: with two, one reader takes
// the first and another the last.
struct SeenKeys {
  UCBORDecodedItem keys[CRED_MAP_MAX_ENTRIES];
  uint32_t count;
};

bool SameLabel(const UCBORDecodedItem &a, const UCBORDecodedItem &b) {
  if (a.labelType != b.labelType) return false;
  switch (a.labelType) {
    case UCBOR_LABEL_INT64:
      return a.label.i64 == b.label.i64;
    case UCBOR_LABEL_UINT64:
      return a.label.u64 == b.label.u64;
    case UCBOR_LABEL_TEXT:
    case UCBOR_LABEL_BYTES:
      return a.label.string.len == b.label.string.len &&
             (a.label.string.len == 0 ||
              memcmp(a.label.string.ptr, b.label.string.ptr, a.label.string.len) == 0);
    default:
      return false;  // no label type this decoder gives for a map entry
  }
}

bool IsNewKey(SeenKeys *seen, const UCBORDecodedItem &entry) {
  for (uint32_t i = 0; i < seen->count; i++)
    if (SameLabel(seen->keys[i], entry)) return false;
  if (seen->count < CRED_MAP_MAX_ENTRIES) seen->keys[seen->count++] = entry;
  return true;
}

// Reads the blob as a client credential map. Any non-zero result means the
// blob is not one (or memory ran out). A map is taken only as it stands:
// every key once, the UID in 32 bits and the name UTF-8, since a value cut
// to fit or a name passed on as text would be a guess at what it says.
uint32_t ReadCredentialMap(const uint8_t *blob, size_t len, InvokerCreds *creds) {
  UCBORDecodeCtx dec;
  UCBORDecode_Init(&dec, blob, len, UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem map;
  uint32_t r = NextItem(&dec, &map);
  if (r != LUMIO_OK) return r;
  if (map.type != UCBOR_TYPE_MAP || map.value.count > CRED_MAP_MAX_ENTRIES)
    return LUMIO_ERR_GENERAL;

  SeenKeys seen;
  seen.count = 0;
  for (uint32_t i = 0; i < map.value.count; i++) {
    UCBORDecodedItem entry;
    r = NextItem(&dec, &entry);
    if (r != LUMIO_OK) return r;
    if (!IsNewKey(&seen, entry)) return LUMIO_ERR_GENERAL;
    uint64_t key = 0;
    if (!EntryKey(entry, &key)) key = 0;  // text and other keys: not ours
    switch (key) {
      case CRED_MAP_KEY_UID:
      case CRED_MAP_KEY_FLAGS:
      case CRED_MAP_KEY_TIME: {
        if (!IsUnsigned(entry)) return LUMIO_ERR_GENERAL;
        const uint64_t v = entry.type == UCBOR_TYPE_INT64 ? static_cast<uint64_t>(entry.value.i64)
                                                          : entry.value.u64;
        if (key == CRED_MAP_KEY_UID && v > UINT32_MAX) return LUMIO_ERR_GENERAL;
        if (key == CRED_MAP_KEY_UID)
          creds->uid = static_cast<uint32_t>(v);
        else if (key == CRED_MAP_KEY_FLAGS)
          creds->flags = static_cast<uint32_t>(v);
        else
          creds->timeMs = v;
        break;
      }
      case CRED_MAP_KEY_NAME:
        // The name goes into "AndroidApp" as text: it must be text.
        if (!IsString(entry) || !UCBORDecode_IsUTF8(entry.value.string.ptr, entry.value.string.len))
          return LUMIO_ERR_GENERAL;
        r = CopyOut(&creds->name, entry.value.string.ptr, entry.value.string.len);
        break;
      case CRED_MAP_KEY_CERTS:
        r = ReadCerts(&dec, entry, creds);
        break;
      case CRED_MAP_KEY_PERMS:
        r = ReadPerms(&dec, entry, creds);
        break;
      default:
        r = CBORSkipItem(&dec, &entry);
        break;
    }
    if (r != LUMIO_OK) return r;
  }
  return CBORErr2LumioErr(UCBORDecode_Finish(&dec));
}

// Whether the blob is a fixed credential record as the platform writes it:
// its name length within the name field and the rest of the field zeros, and
// the certificate length exactly what follows the header. Such a blob is
// read as the record and never as a map: an app choosing its UID's low byte
// and its name could make it decode as a map of fields it chose.
bool IsConsistentFixedRecord(const uint8_t *blob, size_t len) {
  if (len < CRED_FIXED_CERT_OFFSET) return false;
  const uint64_t nameLen = LoadLE(blob + CRED_FIXED_NAME_LEN_OFFSET, sizeof(uint64_t));
  const uint64_t certLen = LoadLE(blob + CRED_FIXED_CERT_LEN_OFFSET, sizeof(uint64_t));
  if (nameLen > CRED_FIXED_NAME_MAX || certLen != len - CRED_FIXED_CERT_OFFSET) return false;
  for (size_t i = CRED_FIXED_NAME_OFFSET + static_cast<size_t>(nameLen);
       i < CRED_FIXED_CERT_LEN_OFFSET; i++)
    if (blob[i] != 0) return false;
  return true;
}

// Reads the blob as a fixed credential record, checking its own lengths
// against the blob first. 0, 1 (lengths do not fit the blob) or 10.
uint32_t ReadFixedRecord(const uint8_t *blob, size_t len, InvokerCreds *creds) {
  creds->isLegacy = 1;
  creds->uid = 0;
  creds->flags = 0;
  creds->timeMs = 0;
  if (len < CRED_FIXED_CERT_OFFSET) return LUMIO_ERR_GENERAL;
  const uint64_t nameLen = LoadLE(blob + CRED_FIXED_NAME_LEN_OFFSET, sizeof(uint64_t));
  const uint64_t certLen = LoadLE(blob + CRED_FIXED_CERT_LEN_OFFSET, sizeof(uint64_t));
  if (nameLen > CRED_FIXED_NAME_MAX || certLen > len - CRED_FIXED_CERT_OFFSET)
    return LUMIO_ERR_GENERAL;
  creds->uid = static_cast<uint32_t>(LoadLE(blob + CRED_FIXED_UID_OFFSET, sizeof(uint32_t)));
  creds->flags = static_cast<uint32_t>(LoadLE(blob + CRED_FIXED_FLAGS_OFFSET, sizeof(uint32_t)));
  uint32_t r = CopyOut(&creds->name, blob + CRED_FIXED_NAME_OFFSET, static_cast<size_t>(nameLen));
  if (r != LUMIO_OK) return r;
  return CopyOut(&creds->cert, blob + CRED_FIXED_CERT_OFFSET, static_cast<size_t>(certLen));
}

}  // namespace

uint32_t GetInvokerCredValue(uint64_t options, VaelObject credentials, const char *key,
                             UsefulBuf *buf) {
  if ((options & LUMIO_OPT_SIMULATED) != 0) return SimulatedValue(options, key, buf);

  const uint64_t capacity = buf->len;
  VaelArg args[2];
  args[0].b = VaelBuf{const_cast<char *>(key), strlen(key)};
  args[1].b = VaelBuf{buf->ptr, capacity};
  const int32_t r = VaelObject_Invoke(credentials, CRED_OP_QUERY, args, VaelCounts(1, 1));
  // An answer claiming more bytes than the buffer holds cannot be believed;
  // passing it on would send readers past the buffer.
  if (args[1].b.size > capacity) {
    buf->len = 0;
    return CRED_NO;
  }
  buf->len = static_cast<size_t>(args[1].b.size);
  return r == 0 ? CRED_YES : CRED_NO;
}

uint32_t InvokerIsTA(VaelObject credentials) {
  uint8_t did[CRED_DID_SIZE];
  UsefulBuf buf{did, sizeof did};
  return GetInvokerCredValue(0, credentials, CRED_KEY_DID, &buf) == CRED_YES ? CRED_YES : CRED_NO;
}

uint32_t InvokerIsTZ(VaelObject credentials) {
  uint8_t name[CRED_NAME_BUF_SIZE];
  memset(name, 0, sizeof name);
  UsefulBuf buf{name, sizeof name};
  if (GetInvokerCredValue(0, credentials, CRED_KEY_NAME, &buf) != CRED_YES) {
    LT_LOG("Failed to get Invoker name");
    return CRED_NO;
  }
  const uint32_t differs =
      ConstTimeStrNCmp(reinterpret_cast<const char *>(name), kKernelName, kKernelNameLen);
  return differs == 0 && buf.len == kKernelNameLen ? CRED_YES : CRED_NO;
}

uint32_t GetInvokerCreds(uint64_t options, VaelObject credentials, InvokerCreds *creds) {
  auto *blob = static_cast<uint8_t *>(_lumiot_malloc(CRED_CCRD_BUF_SIZE));
  if (blob == nullptr) {
    // Every failure leaves the record released, whatever it held before.
    InvokerCredsDeinit(creds);
    return LUMIO_ERR_NO_MEMORY;
  }
  // Bytes the object reports but does not write read as zeros, never as
  // what the heap held before.
  memset(blob, 0, CRED_CCRD_BUF_SIZE);
  UsefulBuf buf{blob, CRED_CCRD_BUF_SIZE};
  if (GetInvokerCredValue(options, credentials, CRED_KEY_CCRD, &buf) != CRED_YES) {
    _lumiot_free(blob);
    InvokerCredsDeinit(creds);
    return LUMIO_ERR_GENERAL;
  }

  // One reading per blob: a consistent fixed record is the record, anything
  // else must be a credential map as it stands, or it is refused.
  uint32_t r = LUMIO_OK;
  if (IsConsistentFixedRecord(blob, buf.len)) {
    r = ReadFixedRecord(blob, buf.len, creds);
  } else {
    creds->isLegacy = 0;
    r = ReadCredentialMap(blob, buf.len, creds);
    // A map that ran out of memory stays 10; any other fault: not a map.
    if (r != LUMIO_OK && r != LUMIO_ERR_NO_MEMORY) r = LUMIO_ERR_GENERAL;
  }
  if (r != LUMIO_OK) InvokerCredsDeinit(creds);
  _lumiot_free(blob);
  return r;
}

void InvokerCredsDeinit(InvokerCreds *creds) {
  if (creds == nullptr) return;
  _lumiot_free(creds->name.ptr);
  creds->name = UsefulBuf{nullptr, 0};
  _lumiot_free(creds->cert.ptr);
  creds->cert = UsefulBuf{nullptr, 0};
  if (creds->perms != nullptr) {
    for (uint32_t i = 0; i < creds->permCount; i++) {
      _lumiot_free(creds->perms[i].ptr);
      creds->perms[i] = UsefulBuf{nullptr, 0};
    }
    _lumiot_free(creds->perms);
  }
  creds->perms = nullptr;
  creds->permCount = 0;
}

uint32_t CBORSkipItem(UCBORDecodeCtx *decoder, const UCBORDecodedItem *item) {
  if (item->type != UCBOR_TYPE_ARRAY && item->type != UCBOR_TYPE_MAP) return LUMIO_OK;
  for (uint32_t i = 0; i < item->value.count; i++) {
    UCBORDecodedItem member;
    uint32_t r = NextItem(decoder, &member);
    if (r == LUMIO_OK) r = CBORSkipItem(decoder, &member);
    if (r != LUMIO_OK) return r;
  }
  return LUMIO_OK;
}

uint32_t ConstTimeStrNCmp(const char *a, const char *b, size_t n) {
  uint32_t live = 0;    // differences up to and including a's first NUL
  uint32_t dead = 0;    // differences after it: gathered so the work stays the same
  uint32_t passed = 0;  // 1 once a's first NUL has been seen
  for (size_t i = 0; i < n; i++) {
    const uint32_t ca = static_cast<uint8_t>(a[i]);
    const uint32_t diff = ca ^ static_cast<uint8_t>(b[i]);
    const uint32_t liveMask = passed - 1u;  // all ones until the NUL, then zero
    live |= diff & liveMask;
    dead |= diff & ~liveMask;
    const uint32_t nonZero = (ca | (0u - ca)) >> 31;  // 1 when ca != 0
    passed |= nonZero ^ 1u;
  }
  // Keeps the dead accumulator's work from being dropped as unused.
  volatile uint32_t sink = dead;
  (void)sink;
  return (live | (0u - live)) >> 31;
}
