// The simulated "ccrd" blobs: a client credential map and a fixed credential
// record, both built at compile time around the embedded test certificate,
// so a regenerated certificate of another size resizes them by itself.
#include <stddef.h>
#include <stdint.h>

#include "base/byte_order.h"
#include "cbor/cbor_wire.h"
#include "claims/cred_sample_cert.h"
#include "claims/credentials.h"

namespace {

// 394771 is 0x00060613, so the little-endian fixed record starts with byte 0x13. CBOR reads that
// as the unsigned number 19, not a map, so ReadCredentialMap refuses the blob and GetInvokerCreds
// goes on to the fixed record. A low byte in the range of map heads (0xA0 to 0xBF) could send the
// sample down the map path instead.
constexpr uint32_t kSimUid = 394771;
constexpr uint32_t kSimFlags = 0x00800000u;
constexpr char kSimAppName[] = "SimAppName";
constexpr char kSimPermission[] = "android.permission.ACCESS_FINE_LOCATION";
constexpr size_t kSimAppNameLen = sizeof kSimAppName - 1;
constexpr size_t kSimPermissionLen = sizeof kSimPermission - 1;
constexpr size_t kCertLen = sizeof kCredSampleCert;

constexpr size_t kUint32Bytes = 4;
constexpr size_t kUint64Bytes = 8;

// Length of a shortest-form CBOR head with argument n.
constexpr size_t HeadLen(uint64_t n) {
  // The sample values cover four of the five cases: 10 takes 1 byte, 39 takes 2, 1051 takes 3 and
  // kSimUid takes 5.
  if (n < CBOR_AI_IMMEDIATE_LIMIT) return 1;
  if (n <= 0xFFu) return 2;
  if (n <= 0xFFFFu) return 3;
  if (n <= 0xFFFFFFFFu) return 5;
  return CBOR_HEAD_MAX;
}

constexpr size_t kMapEntries = 5;
constexpr size_t kMapLen = HeadLen(kMapEntries) + HeadLen(CRED_MAP_KEY_UID) + HeadLen(kSimUid) +
                           HeadLen(CRED_MAP_KEY_FLAGS) + HeadLen(kSimFlags) +
                           HeadLen(CRED_MAP_KEY_NAME) + HeadLen(kSimAppNameLen) + kSimAppNameLen +
                           HeadLen(CRED_MAP_KEY_CERTS) + HeadLen(1) + HeadLen(kCertLen) + kCertLen +
                           HeadLen(CRED_MAP_KEY_PERMS) + HeadLen(1) + HeadLen(kSimPermissionLen) +
                           kSimPermissionLen;
constexpr size_t kFixedLen = CRED_FIXED_CERT_OFFSET + kCertLen;

static_assert(kSimAppNameLen <= CRED_FIXED_NAME_MAX, "the sample name fits the fixed record");
// SimulatedValue checks only that the caller's buffer holds CRED_CCRD_BUF_SIZE bytes before it
// copies a sample, so this assertion is what bounds that copy.
static_assert(kMapLen <= CRED_CCRD_BUF_SIZE && kFixedLen <= CRED_CCRD_BUF_SIZE,
              "the samples fit the credential buffer");
// With the committed 1051-byte certificate the blobs have their documented sizes.
static_assert(kCertLen != 1051 || (kMapLen == 1124 && kFixedLen == 1587), "sample blob sizes");

// The array sits in a struct because a function cannot return a bare array.
struct MapSample {
  uint8_t bytes[kMapLen];
};
struct FixedSample {
  uint8_t bytes[kFixedLen];
};

// Writes major type and argument in the length HeadLen gives, most significant byte first, and
// moves at past them. For 1051 (0x041B) extra is 2, so the loop shifts by 8 and then 0 and emits
// 0x04, 0x1B.
constexpr void PutHead(uint8_t *out, size_t &at, uint8_t major, uint64_t n) {
  const uint8_t hi = static_cast<uint8_t>(major << CBOR_MAJOR_SHIFT);
  size_t extra = HeadLen(n) - 1;
  if (extra == 0) {
    out[at++] = static_cast<uint8_t>(hi | n);
    return;
  }
  const uint8_t ai = extra == 1   ? CBOR_AI_1_BYTE
                     : extra == 2 ? CBOR_AI_2_BYTES
                     : extra == 4 ? CBOR_AI_4_BYTES
                                  : CBOR_AI_8_BYTES;
  out[at++] = static_cast<uint8_t>(hi | ai);
  while (extra-- > 0) out[at++] = static_cast<uint8_t>(n >> (8 * extra));
}

constexpr void PutBytes(uint8_t *out, size_t &at, const uint8_t *src, size_t n) {
  for (size_t i = 0; i < n; i++) out[at++] = src[i];
}
constexpr void PutChars(uint8_t *out, size_t &at, const char *src, size_t n) {
  for (size_t i = 0; i < n; i++) out[at++] = static_cast<uint8_t>(src[i]);
}

constexpr MapSample MakeMap() {
  MapSample s{};
  size_t at = 0;
  PutHead(s.bytes, at, CBOR_MAJOR_MAP, kMapEntries);
  PutHead(s.bytes, at, CBOR_MAJOR_UNSIGNED, CRED_MAP_KEY_UID);
  PutHead(s.bytes, at, CBOR_MAJOR_UNSIGNED, kSimUid);
  PutHead(s.bytes, at, CBOR_MAJOR_UNSIGNED, CRED_MAP_KEY_FLAGS);
  PutHead(s.bytes, at, CBOR_MAJOR_UNSIGNED, kSimFlags);
  PutHead(s.bytes, at, CBOR_MAJOR_UNSIGNED, CRED_MAP_KEY_NAME);
  PutHead(s.bytes, at, CBOR_MAJOR_TEXT, kSimAppNameLen);
  PutChars(s.bytes, at, kSimAppName, kSimAppNameLen);
  PutHead(s.bytes, at, CBOR_MAJOR_UNSIGNED, CRED_MAP_KEY_CERTS);
  PutHead(s.bytes, at, CBOR_MAJOR_ARRAY, 1);
  PutHead(s.bytes, at, CBOR_MAJOR_BYTES, kCertLen);
  PutBytes(s.bytes, at, kCredSampleCert, kCertLen);
  PutHead(s.bytes, at, CBOR_MAJOR_UNSIGNED, CRED_MAP_KEY_PERMS);
  PutHead(s.bytes, at, CBOR_MAJOR_ARRAY, 1);
  PutHead(s.bytes, at, CBOR_MAJOR_TEXT, kSimPermissionLen);
  PutChars(s.bytes, at, kSimPermission, kSimPermissionLen);
  return s;
}

// The record starts zeroed, so the unused part of the name area, bytes 26 to 527, stays zero.
constexpr FixedSample MakeFixed() {
  FixedSample s{};
  StoreLE(s.bytes + CRED_FIXED_UID_OFFSET, kSimUid, kUint32Bytes);
  StoreLE(s.bytes + CRED_FIXED_FLAGS_OFFSET, kSimFlags, kUint32Bytes);
  StoreLE(s.bytes + CRED_FIXED_NAME_LEN_OFFSET, kSimAppNameLen, kUint64Bytes);
  size_t at = CRED_FIXED_NAME_OFFSET;
  PutChars(s.bytes, at, kSimAppName, kSimAppNameLen);
  StoreLE(s.bytes + CRED_FIXED_CERT_LEN_OFFSET, kCertLen, kUint64Bytes);
  at = CRED_FIXED_CERT_OFFSET;
  PutBytes(s.bytes, at, kCredSampleCert, kCertLen);
  return s;
}

// constinit forces evaluation at compile time, where a write past the end of bytes is a compile
// error.
constinit const MapSample kMapSample = MakeMap();
constinit const FixedSample kFixedSample = MakeFixed();

}  // namespace

const uint8_t *CredSample_Map(size_t *length) {
  *length = sizeof kMapSample.bytes;
  return kMapSample.bytes;
}

const uint8_t *CredSample_FixedRecord(size_t *length) {
  *length = sizeof kFixedSample.bytes;
  return kFixedSample.bytes;
}

const uint8_t *CredSample_Cert(size_t *length) {
  *length = kCertLen;
  return kCredSampleCert;
}
