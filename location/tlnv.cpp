/*
 * Converts between TLNVRecord and its big-endian wire form. The value type alone fixes the size of
 * one value: the reader derives lengthInBytes from it, and the writer refuses a record whose
 * lengthInBytes disagrees. A record that was read goes on to TLOC_CopyTLNVValue, which moves its
 * single value into a caller's field in host byte order.
 */
#include "location/tlnv.h"

#include <string.h>

#include "location/tloc_log.h"

namespace {

constexpr size_t kTypeSize = 4;
constexpr size_t kValueTypeSize = 4;
constexpr size_t kCountOffset = kTypeSize + kValueTypeSize;

// Shifts in one byte at a time, so neither alignment nor host byte order matters: 00 00 00 1A
// gives 26. n must not exceed 8, or the leading bytes are shifted out.
uint64_t ReadBE(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

// Fills from the last byte backwards: v = 9 with n = 4 gives 00 00 00 09. Bits of v that do not
// fit in n bytes are dropped.
void WriteBE(uint8_t *p, uint64_t v, size_t n) {
  for (size_t i = n; i > 0; i--) {
    p[i - 1] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

// Value type 9 gives 4 and 11 gives 8. An unknown type such as 15 gives 0, which makes the reader
// treat the record as a bare 9-byte header whatever its count says.
uint32_t TLOC_TLNVValueLength(uint32_t valueType) {
  // Index: value type 0..14; the others carry no value.
  static constexpr uint8_t kLengthByValueType[] = {0, 1, 1, 1, 1, 1, 2, 2, 4, 4, 8, 8, 1, 8, 4};
  constexpr uint32_t kKnownTypes = sizeof kLengthByValueType;
  return valueType < kKnownTypes ? kLengthByValueType[valueType] : 0;
}

size_t TLOC_WriteTLNV(uint8_t *area, size_t size, const TLNVRecord *record) {
  if (area == nullptr || record == nullptr || record->numOfValues != 1 ||
      record->lengthInBytes > TLNV_MAX_VALUE_LENGTH ||
      record->lengthInBytes != TLOC_TLNVValueLength(record->valueType))
    return 0;
  size_t used = 0;
  // used never exceeds size, so the subtraction cannot wrap. A short return is how the caller
  // learns of a cut record: a 4-byte value with size 10 returns 9 instead of 13.
  if (size - used < kTypeSize) return used;
  WriteBE(area + used, record->type, kTypeSize);
  used += kTypeSize;
  if (size - used < kValueTypeSize) return used;
  WriteBE(area + used, record->valueType, kValueTypeSize);
  used += kValueTypeSize;
  if (size - used < 1) return used;
  area[used++] = 1;
  if (size - used < record->lengthInBytes) return used;
  WriteBE(area + used, record->value, record->lengthInBytes);
  return used + record->lengthInBytes;
}

bool TLOC_ReadTLNV(const uint8_t *data, size_t left, TLNVRecord *record, size_t *recordSize) {
  if (record == nullptr || recordSize == nullptr) return false;
  // Cleared before any check, so even a record too short for its header leaves zeros for the
  // caller to log.
  memset(record, 0, sizeof *record);
  *recordSize = 0;
  if (data == nullptr || left < MIN_TLNV_SIZE) return false;
  record->type = static_cast<uint32_t>(ReadBE(data, kTypeSize));
  record->valueType = static_cast<uint32_t>(ReadBE(data + kTypeSize, kValueTypeSize));
  record->lengthInBytes = TLOC_TLNVValueLength(record->valueType);
  record->numOfValues = data[kCountOffset];
  // No table entry is above 8 now; this keeps the overflow bound below true if the table grows.
  if (record->lengthInBytes > TLNV_MAX_VALUE_LENGTH) return false;
  // Room for one value is required whatever the count says (a record that
  // announces none still names a value type), and room for all it announces.
  const size_t room = left - MIN_TLNV_SIZE;
  if (record->lengthInBytes > room) return false;
  // At most 255 x 8 bytes: no overflow.
  const size_t valuesSize = static_cast<size_t>(record->numOfValues) * record->lengthInBytes;
  // Two 8-byte values need 16 bytes behind the header, so such a record passes only when left is
  // at least 25.
  if (valuesSize > room) return false;
  // A record with several values is still accepted, so the caller can step over it, but none of
  // them is decoded.
  if (record->numOfValues == 1 && record->lengthInBytes != 0)
    record->value = ReadBE(data + MIN_TLNV_SIZE, record->lengthInBytes);
  *recordSize = MIN_TLNV_SIZE + valuesSize;
  return true;
}

bool TLOC_CopyTLNVValue(void *field, size_t fieldSize, const TLNVRecord *record) {
  if (field == nullptr || record == nullptr) return false;
  if (record->lengthInBytes != fieldSize) {
    TLOC_LOG_E(" Received bad TLV length - %d, type - 0x%X",
               static_cast<int>(record->lengthInBytes), record->type);
    return false;
  }
  if (record->numOfValues != 1) {
    TLOC_LOG_E(" Received %d values in TLNV type 0x%X, expected one", record->numOfValues,
               record->type);
    return false;
  }
  switch (fieldSize) {
    case 1: {
      // Narrowing first puts the value into the field's own width, so the copy takes the right
      // bytes on either byte order.
      const uint8_t v = static_cast<uint8_t>(record->value);
      memcpy(field, &v, sizeof v);
      return true;
    }
    case 2: {
      const uint16_t v = static_cast<uint16_t>(record->value);
      memcpy(field, &v, sizeof v);
      return true;
    }
    case 4: {
      const uint32_t v = static_cast<uint32_t>(record->value);
      memcpy(field, &v, sizeof v);
      return true;
    }
    case 8: {
      const uint64_t v = record->value;
      memcpy(field, &v, sizeof v);
      return true;
    }
    // A record without a value gets here when fieldSize is 0 as well.
    default:
      return false;
  }
}
