// DER writer: the typed values (BOOLEAN, INTEGER, BIT STRING, times), whose
// content the writer makes and owns.
#include <string.h>

#include "cms/asn1_writer.h"
#include "cms/asn1_writer_internal.h"

namespace {

// DER allows just this one octet for TRUE, though BER accepts other nonzero values.
constexpr uint8_t kTrue = 0xFF;
constexpr uint8_t kFalse = 0x00;
constexpr uint8_t kHighBit = 0x80;
constexpr uint8_t kMaxUnusedBits = 7;

constexpr uint32_t kUtcFirstYear = 1950;
constexpr uint32_t kUtcLastYear = 2049;
constexpr uint32_t kMaxYear = 9999;
constexpr uint64_t kUtcTimeLength = 13;          // YYMMDDHHMMSSZ
constexpr uint64_t kGeneralizedTimeLength = 15;  // YYYYMMDDHHMMSSZ

// Boolean nodes point here instead of owning a copy, so these octets must outlive the writer.
const uint8_t kTrueOctet = kTrue;
const uint8_t kFalseOctet = kFalse;

// Owned content of size bytes, copied from src (which may be null for size 0).
void AddOwned(ASN1Writer *w, uint8_t identifierOctet, const uint8_t *prefix, uint64_t prefixLen,
              const uint8_t *src, uint64_t srcLen) {
  if (srcLen > UINT64_MAX - prefixLen) {  // the sum would wrap to a small size
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  uint64_t size = prefixLen + srcLen;
  // Asking for at least one byte keeps a null result meaning failure; the node still records the
  // real size.
  uint8_t *content = ASN1Writer__allocContent(w, size == 0 ? 1 : size);
  if (content == nullptr) return;
  // The lengths are tested because memcpy must not be given a null pointer, even for zero bytes.
  if (prefixLen != 0) memcpy(content, prefix, prefixLen);
  if (srcLen != 0) memcpy(content + prefixLen, src, srcLen);
  // The node takes over the content, and ASN1Writer__addNode frees it on failure, so no cleanup is
  // needed here.
  ASN1Writer__addNode(w, ASN1Writer__identifier(identifierOctet), content, size, size, true);
}

// The upper bounds keep values within the digits WriteTime gives them: a year of 10000 would lose
// its leading digit.
bool TimeFieldsValid(const ASN1PKITime &t) {
  constexpr uint8_t kMaxMonth = 12, kMaxDay = 31, kMaxHour = 23, kMaxMinute = 59, kMaxSecond = 59;
  return t.year <= kMaxYear && t.month >= 1 && t.month <= kMaxMonth && t.day >= 1 &&
         t.day <= kMaxDay && t.hour <= kMaxHour && t.minute <= kMaxMinute && t.second <= kMaxSecond;
}

// Fills from the right with leading zeros, so 7 in two places gives 07. Returns the position after
// the field, which lets calls be chained; no NUL is written.
char *Digits(char *p, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; i--) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + count;
}

void WriteTime(ASN1Writer *w, const ASN1PKITime &t, bool utc) {
  if (!TimeFieldsValid(t) || (utc && (t.year < kUtcFirstYear || t.year > kUtcLastYear))) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  char text[kGeneralizedTimeLength];
  // UTCTime drops the century, 2031 becoming 31, which is why it is limited to a window of 100
  // years.
  char *p = utc ? Digits(text, t.year % 100, 2) : Digits(text, t.year, 4);
  p = Digits(p, t.month, 2);
  p = Digits(p, t.day, 2);
  p = Digits(p, t.hour, 2);
  p = Digits(p, t.minute, 2);
  p = Digits(p, t.second, 2);
  *p = 'Z';
  // The text is a local buffer, so the node needs its own copy.
  AddOwned(w, utc ? ASN1_ID_UTC_TIME : ASN1_ID_GENERALIZED_TIME, nullptr, 0,
           reinterpret_cast<const uint8_t *>(text), utc ? kUtcTimeLength : kGeneralizedTimeLength);
}

}  // namespace

void ASN1Writer_writeBoolean(ASN1Writer *w, bool value) {
  ASN1Writer__addNode(w, ASN1Writer__identifier(ASN1_ID_BOOLEAN),
                      value ? &kTrueOctet : &kFalseOctet, 1, 1, false);
}

void ASN1Writer_writeInteger(ASN1Writer *w, int64_t value) {
  // Bytes needed for the magnitude plus a sign bit; at least one.
  uint64_t spread = static_cast<uint64_t>(value ^ (value >> 63)) << 1;
  // Negative values were complemented above, so both signs share one test. For 128 the spread is
  // 256, giving two bytes, 00 80; for -128 it is 254, giving one, 80. The limit of 8 also keeps
  // the shift below 64.
  uint8_t n = 1;
  while (n < 8 && (spread >> (8 * n)) != 0) n++;
  uint8_t bytes[8];
  uint64_t u = static_cast<uint64_t>(value);
  for (uint8_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(u >> (8 * (n - 1 - i)));
  AddOwned(w, ASN1_ID_INTEGER, nullptr, 0, bytes, n);
}

void ASN1Writer_writePositiveInteger(ASN1Writer *w, const uint8_t *magnitude, uint64_t length) {
  if (magnitude == nullptr && length != 0) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  // Leading zeros are stripped first so that the sign octet is decided on the real top byte: 00 00
  // 8F becomes 8F, then goes out as 00 8F.
  while (length != 0 && magnitude[0] == 0) {
    magnitude++;
    length--;
  }
  static const uint8_t kZero = 0;
  // Zero, or an empty magnitude, still needs one content octet.
  if (length == 0) {
    AddOwned(w, ASN1_ID_INTEGER, &kZero, 1, nullptr, 0);
  } else if (magnitude[0] & kHighBit) {
    // Without the zero in front, a set high bit would make the number read as negative.
    AddOwned(w, ASN1_ID_INTEGER, &kZero, 1, magnitude, length);
  } else {
    AddOwned(w, ASN1_ID_INTEGER, nullptr, 0, magnitude, length);
  }
}

void ASN1Writer_writeBitString(ASN1Writer *w, ASN1BitString bits) {
  bool bad = bits.unusedBits > kMaxUnusedBits || (bits.bytes.ptr == nullptr && bits.bytes.len != 0);
  if (!bad && bits.unusedBits != 0) {
    // DER wants unused bits to be zero: with 3 unused, the low three bits of the last byte (mask
    // 0x07) must be clear. An empty string has no byte to hold unused bits, so it must state 0.
    uint8_t unusedMask = static_cast<uint8_t>((1u << bits.unusedBits) - 1);
    bad = bits.bytes.len == 0 || (bits.bytes.ptr[bits.bytes.len - 1] & unusedMask) != 0;
  }
  if (bad) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  // The unused-bit count is the first content octet, so two bytes of bits make three of content.
  AddOwned(w, ASN1_ID_BIT_STRING, &bits.unusedBits, 1, bits.bytes.ptr, bits.bytes.len);
}

void ASN1Writer_writeGeneralizedTime(ASN1Writer *w, ASN1PKITime t) {
  WriteTime(w, t, false);
}

// A year outside the window sets the error and adds no node; there is no fallback to
// GeneralizedTime.
void ASN1Writer_writeUTCTime(ASN1Writer *w, ASN1PKITime t) {
  WriteTime(w, t, true);
}

void ASN1Writer_writePKITime(ASN1Writer *w, ASN1PKITime t) {
  WriteTime(w, t, t.year >= kUtcFirstYear && t.year <= kUtcLastYear);
}
