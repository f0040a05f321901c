// DER reader: one cursor over a byte range it does not own, reading one
// element at a time and handing back views into the input.
//
// There are no error codes. The first failure moves the position past the end
// (to SIZE_MAX), every later read then fails quietly and yields null or zero
// outputs, and the caller asks once, after a series of reads, whether the
// reader is still sound (ASN1Reader_isError). An optional element is read by
// saving the position, trying, and restoring the position if the try failed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"

struct ASN1Reader {
  const uint8_t *data;
  size_t end;            // where the current element's content (or the input) ends
  size_t position;       // next byte to read; SIZE_MAX once in error
  uint32_t implicitTag;  // 0, or the identifier (internal form) the next read expects
};

struct ASN1BitString {
  uint8_t unusedBits;  // first content octet, unchecked
  UsefulBuf bytes;     // the remaining content octets
};

struct ASN1PKITime {
  uint32_t year;  // all four digits
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

// Identifier octets: class and constructed bits.
constexpr uint8_t ASN1_CLASS_UNIVERSAL = 0x00;
constexpr uint8_t ASN1_CLASS_APPLICATION = 0x40;
constexpr uint8_t ASN1_CLASS_CONTEXT = 0x80;
constexpr uint8_t ASN1_CLASS_PRIVATE = 0xC0;
constexpr uint8_t ASN1_CONSTRUCTED = 0x20;

// Universal identifier octets the readers use.
constexpr uint8_t ASN1_ID_BOOLEAN = 0x01;
constexpr uint8_t ASN1_ID_INTEGER = 0x02;
constexpr uint8_t ASN1_ID_BIT_STRING = 0x03;
constexpr uint8_t ASN1_ID_OCTET_STRING = 0x04;
constexpr uint8_t ASN1_ID_NULL = 0x05;
constexpr uint8_t ASN1_ID_OID = 0x06;
constexpr uint8_t ASN1_ID_UTF8_STRING = 0x0C;
constexpr uint8_t ASN1_ID_PRINTABLE_STRING = 0x13;
constexpr uint8_t ASN1_ID_TELETEX_STRING = 0x14;
constexpr uint8_t ASN1_ID_IA5_STRING = 0x16;
constexpr uint8_t ASN1_ID_UTC_TIME = 0x17;
constexpr uint8_t ASN1_ID_GENERALIZED_TIME = 0x18;
constexpr uint8_t ASN1_ID_SEQUENCE = 0x30;
constexpr uint8_t ASN1_ID_SET = 0x31;

// Universal tag numbers (for ASN1Reader__enter).
constexpr uint32_t ASN1_TAG_SEQUENCE = 16;
constexpr uint32_t ASN1_TAG_UTC_TIME = 23;
constexpr uint32_t ASN1_TAG_GENERALIZED_TIME = 24;

// Tag numbers are read in at most two subsequent octets: 14 bits.
constexpr uint32_t ASN1_MAX_TAG_NUMBER = 16383;

void ASN1Reader_init(ASN1Reader *r, const uint8_t *data, size_t length);

// Sound unless a read failed: position > end.
inline bool ASN1Reader_isError(const ASN1Reader *r) {
  return r->position > r->end;
}
// Puts the reader into error (for callers whose own checks fail).
void ASN1Reader__setError(ASN1Reader *r);
// Bytes left before the current end (0 in error).
size_t ASN1Reader_remaining(const ASN1Reader *r);

// An element with this identifier octet (class and constructed bits plus a
// tag number 0..30); out = its content. Out is the null buffer on failure.
void ASN1Reader_readEncoding(ASN1Reader *r, uint8_t identifier, UsefulBuf *out);
// The next element whatever its identifier, header included.
void ASN1Reader_readRawEncoding(ASN1Reader *r, UsefulBuf *out);
void ASN1Reader_readSet(ASN1Reader *r, UsefulBuf *out);
void ASN1Reader_readBoolean(ASN1Reader *r, uint8_t *out);
// 1..8 content octets, two's complement.
void ASN1Reader_readInteger(ASN1Reader *r, int64_t *out);
// Any size, as a view of its magnitude (one leading zero octet skipped).
void ASN1Reader_readLargePositiveInteger(ASN1Reader *r, UsefulBuf *out);
// The same, as DER writes it (X.690 section 8.3.2): at least one content
// octet, and no leading octet that only repeats the sign (00 before an
// octet below 80, FF before one from 80 on). Anything else sets the error.
void ASN1Reader_readMinimalPositiveInteger(ASN1Reader *r, UsefulBuf *out);
void ASN1Reader_readBitString(ASN1Reader *r, ASN1BitString *out);
// At most 8 octets; bit 0 of the result is the most significant bit of the
// first octet (the numbering of named bits such as KeyUsage's).
void ASN1Reader_readBitStringIntoUInt64(ASN1Reader *r, uint64_t *out);
// PrintableString, UTF8String, IA5String or TeletexString; type = its tag number.
void ASN1Reader_readTextString(ASN1Reader *r, UsefulBuf *out, uint32_t *type);
void ASN1Reader_readNull(ASN1Reader *r);
// UTCTime or GeneralizedTime, seconds and 'Z' required.
void ASN1Reader_readPKITime(ASN1Reader *r, ASN1PKITime *out);

// The next read expects this class and tag number instead of its type's
// universal identifier, keeping the type's constructed bit. Used once.
void ASN1Reader__setImplicitTag(ASN1Reader *r, uint8_t classBits, uint32_t tagNumber);
// Narrows the reader to the content of the expected element; returns the
// previous end for ASN1Reader__leave, or 0 if the element is not there.
size_t ASN1Reader__enter(ASN1Reader *r, uint8_t classAndConstructed, uint32_t tagNumber);
// The entered element must have been read completely; restores the end.
void ASN1Reader__leave(ASN1Reader *r, size_t previousEnd);
