// TLNV records, the content of sealed location messages: type, value type,
// number of values, values. Multi-byte fields are big-endian.
//
//   offset 0  type          u32
//   offset 4  value type    u32   (gives lengthInBytes, the size of one value)
//   offset 8  numOfValues   u8
//   offset 9  numOfValues x lengthInBytes value bytes
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr size_t MIN_TLNV_SIZE = 9;  // the header alone
constexpr uint32_t TLNV_MAX_VALUE_LENGTH = 8;

// Record types of a get-trusted-location request.
constexpr uint32_t TLNV_REQ_TRANSACTION_ID = 1;
constexpr uint32_t TLNV_REQ_NONCE = 2;
constexpr uint32_t TLNV_REQ_SOURCE = 3;
constexpr uint32_t TLNV_REQ_ENCRYPTION_MODE = 4;

// Record types of its response.
constexpr uint32_t TLNV_RSP_TRANSACTION_ID = 1;
constexpr uint32_t TLNV_RSP_NONCE = 2;
constexpr uint32_t TLNV_RSP_LATITUDE = 3;
constexpr uint32_t TLNV_RSP_LONGITUDE = 4;
constexpr uint32_t TLNV_RSP_ACCURACY = 5;
constexpr uint32_t TLNV_RSP_UTC_TIME = 8;
constexpr uint32_t TLNV_RSP_SPEED = 16;
constexpr uint32_t TLNV_RSP_ALTITUDE = 18;
constexpr uint32_t TLNV_RSP_BEARING = 23;
constexpr uint32_t TLNV_RSP_TECHNOLOGY = 26;

// Value types the TA writes and checks (the full table is in TLOC_TLNVValueLength).
constexpr uint32_t TLNV_VT_UINT32 = 9;
constexpr uint32_t TLNV_VT_UINT64 = 11;

// What the request carries.
constexpr uint32_t TLOC_REQ_TRANSACTION_ID = 0;
constexpr uint32_t TLOC_REQ_SOURCE = 1;
constexpr uint32_t TLOC_REQ_ENCRYPTION_MODE = 1;
constexpr size_t TLOC_NONCE_SIZE = 8;

// One record: a description to write, or a header read back with its single
// value. `value` holds the value (big-endian on the wire) only when
// numOfValues is 1 and lengthInBytes is not 0; it is 0 otherwise.
struct TLNVRecord {
  uint32_t type;
  uint32_t valueType;
  uint32_t lengthInBytes;
  uint8_t numOfValues;
  uint64_t value;
};

// Size of one value of a value type; 0 for value types without one.
uint32_t TLOC_TLNVValueLength(uint32_t valueType);

// Writes one record of one value into area (size bytes): type, value type,
// the count 1, then lengthInBytes value bytes. A piece that does not fit in
// the room left is not written, nor anything after it; a description that is
// not one value of at most 8 bytes writes nothing. Returns the bytes written,
// MIN_TLNV_SIZE + lengthInBytes for a whole record.
size_t TLOC_WriteTLNV(uint8_t *area, size_t size, const TLNVRecord *record);

// Reads the record at the start of the `left` bytes at data. False when the
// header, one value of its value type, or the values it announces do not fit
// in them (*record then holds what the header said, so it can be logged);
// else true with *recordSize = MIN_TLNV_SIZE + numOfValues x lengthInBytes.
bool TLOC_ReadTLNV(const uint8_t *data, size_t left, TLNVRecord *record, size_t *recordSize);

// Copies the record's value into a field of fieldSize bytes (1, 2, 4 or 8,
// the field's own type and byte order). True only if the record carries one
// value and its lengthInBytes equals fieldSize.
bool TLOC_CopyTLNVValue(void *field, size_t fieldSize, const TLNVRecord *record);
