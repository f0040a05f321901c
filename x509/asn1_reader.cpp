#include "x509/asn1_reader.h"

namespace {

constexpr size_t kErrorPosition = SIZE_MAX;
constexpr uint8_t kClassAndConstructedMask = 0xE0;
constexpr uint8_t kClassMask = 0xC0;
constexpr uint8_t kLowTagMask = 0x1F;
constexpr uint8_t kHighTagForm = 0x1F;
constexpr uint8_t kMoreOctets = 0x80;
constexpr uint8_t kSevenBits = 0x7F;
constexpr uint32_t kBitsPerTagOctet = 7;  // subsequent identifier octets carry 7 bits each
constexpr uint8_t kLongLength = 0x80;
constexpr uint32_t kMaxLengthOctets = 8;
constexpr uint32_t kClassShift = 24;
constexpr uint32_t kConstructedInternal = static_cast<uint32_t>(ASN1_CONSTRUCTED) << kClassShift;
constexpr size_t kMaxIntegerOctets = 8;
constexpr uint8_t kSignBit = 0x80;
constexpr size_t kMaxBitSetOctets = 8;
constexpr uint32_t kBitsPerOctet = 8;
constexpr size_t kUtcTimeOctets = 13;          // YYMMDDHHMMSSZ
constexpr size_t kGeneralizedTimeOctets = 15;  // YYYYMMDDHHMMSSZ
constexpr uint32_t kFieldDigits = 2;           // month, day, hour, minute, second; UTCTime year
constexpr uint32_t kFullYearDigits = 4;        // GeneralizedTime year
constexpr uint32_t kUtcLastNineteenHundredYear = 49;  // YY above this is 19YY
constexpr uint32_t kNineteenHundred = 1900;
constexpr uint32_t kTwoThousand = 2000;

// Identifiers compared in one value: class and constructed bits in the top
// three bits, the tag number below.
constexpr uint32_t Internal(uint8_t classAndConstructed, uint32_t tagNumber) {
  return (static_cast<uint32_t>(classAndConstructed & kClassAndConstructedMask) << kClassShift) |
         tagNumber;
}

void Fail(ASN1Reader *r) {
  r->position = kErrorPosition;
}

bool Has(const ASN1Reader *r, size_t n) {
  return !ASN1Reader_isError(r) && r->end - r->position >= n;
}

bool TakeOctet(ASN1Reader *r, uint8_t *b) {
  if (!Has(r, 1)) {
    Fail(r);
    return false;
  }
  *b = r->data[r->position++];
  return true;
}

bool ReadIdentifier(ASN1Reader *r, uint32_t *identifier) {
  uint8_t b;
  if (!TakeOctet(r, &b)) return false;
  if ((b & kLowTagMask) != kHighTagForm) {
    *identifier = Internal(b, b & kLowTagMask);
    return true;
  }
  uint8_t c;
  if (!TakeOctet(r, &c)) return false;
  if ((c & kSevenBits) == 0) {  // leading zero group
    Fail(r);
    return false;
  }
  uint32_t number;
  if ((c & kMoreOctets) == 0) {
    number = c;
    if (number < kHighTagForm) {  // fits the short form, so not DER
      Fail(r);
      return false;
    }
  } else {
    uint8_t d;
    if (!TakeOctet(r, &d)) return false;
    if ((d & kMoreOctets) != 0) {  // a third subsequent octet is not supported
      Fail(r);
      return false;
    }
    number = (static_cast<uint32_t>(c & kSevenBits) << kBitsPerTagOctet) | d;
  }
  *identifier = Internal(b, number);
  return true;
}

bool ReadLength(ASN1Reader *r, size_t *length) {
  uint8_t b;
  if (!TakeOctet(r, &b)) return false;
  if ((b & kLongLength) == 0) {
    *length = b;
    return true;
  }
  uint32_t count = b & kSevenBits;
  if (count == 0 || count > kMaxLengthOctets) {  // indefinite, or wider than 64 bits
    Fail(r);
    return false;
  }
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t o;
    if (!TakeOctet(r, &o)) return false;
    value = (value << kBitsPerOctet) | o;
  }
  if (value > SIZE_MAX) {
    Fail(r);
    return false;
  }
  *length = static_cast<size_t>(value);
  return true;
}

// Reads identifier and length of the next element and checks that its content
// lies inside the current end; the position then stands at the content.
bool ReadHeader(ASN1Reader *r, uint32_t *identifier, size_t *length) {
  if (!ReadIdentifier(r, identifier) || !ReadLength(r, length)) return false;
  if (*length > r->end - r->position) {
    Fail(r);
    return false;
  }
  return true;
}

// The core of every typed read: the element must carry `expected`, or the
// pending implicit tag with the expected type's constructed bit.
bool Expect(ASN1Reader *r, uint32_t expected, size_t *length) {
  uint32_t implicitTag = r->implicitTag;
  r->implicitTag = 0;
  if (ASN1Reader_isError(r)) return false;
  if (implicitTag != 0) expected = implicitTag | (expected & kConstructedInternal);
  uint32_t identifier;
  if (!ReadHeader(r, &identifier, length)) return false;
  if (identifier != expected) {
    Fail(r);
    return false;
  }
  return true;
}

// Expects a universal or tagged element given by its identifier octet (tag
// number 0..30) and returns its content.
bool ExpectContent(ASN1Reader *r, uint8_t identifierOctet, UsefulBuf *content) {
  *content = UsefulBuf{nullptr, 0};
  if ((identifierOctet & kLowTagMask) == kHighTagForm) {  // not a single-octet identifier
    r->implicitTag = 0;
    Fail(r);
    return false;
  }
  size_t length;
  if (!Expect(r, Internal(identifierOctet, identifierOctet & kLowTagMask), &length)) return false;
  // Views hand out the caller's bytes; the reader itself never writes them.
  content->ptr = const_cast<uint8_t *>(r->data + r->position);
  content->len = length;
  r->position += length;
  return true;
}

bool ReadDigits(ASN1Reader *r, uint32_t count, uint32_t *value) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t c;
    if (!TakeOctet(r, &c)) return false;
    if (c < '0' || c > '9') {
      Fail(r);
      return false;
    }
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *value = v;
  return true;
}

bool ReadTwoDigits(ASN1Reader *r, uint8_t *out) {
  uint32_t v;
  if (!ReadDigits(r, kFieldDigits, &v)) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

// One of the two time forms, entered exactly.
void ReadTime(ASN1Reader *r, uint32_t tagNumber, ASN1PKITime *out) {
  size_t previousEnd = ASN1Reader__enter(r, ASN1_CLASS_UNIVERSAL, tagNumber);
  if (previousEnd == 0) return;
  size_t expectedOctets = tagNumber == ASN1_TAG_UTC_TIME ? kUtcTimeOctets : kGeneralizedTimeOctets;
  if (ASN1Reader_remaining(r) != expectedOctets) Fail(r);
  ASN1PKITime t{};
  uint32_t year = 0;
  if (tagNumber == ASN1_TAG_UTC_TIME) {
    if (ReadDigits(r, kFieldDigits, &year))
      year += year > kUtcLastNineteenHundredYear ? kNineteenHundred : kTwoThousand;
  } else {
    ReadDigits(r, kFullYearDigits, &year);
  }
  t.year = year;
  ReadTwoDigits(r, &t.month);
  ReadTwoDigits(r, &t.day);
  ReadTwoDigits(r, &t.hour);
  ReadTwoDigits(r, &t.minute);
  ReadTwoDigits(r, &t.second);
  uint8_t z = 0;
  if (TakeOctet(r, &z) && z != 'Z') Fail(r);
  ASN1Reader__leave(r, previousEnd);
  if (!ASN1Reader_isError(r)) *out = t;
}

}  // namespace

void ASN1Reader_init(ASN1Reader *r, const uint8_t *data, size_t length) {
  r->data = data;
  r->end = length;
  r->position = 0;
  r->implicitTag = 0;
  // SIZE_MAX is the error position, so no input may be that long (nor can
  // one exist in memory); a null pointer only carries an empty input.
  if (length == SIZE_MAX || (data == nullptr && length != 0)) {
    r->end = 0;
    Fail(r);
  }
}

void ASN1Reader__setError(ASN1Reader *r) {
  Fail(r);
}

size_t ASN1Reader_remaining(const ASN1Reader *r) {
  return ASN1Reader_isError(r) ? 0 : r->end - r->position;
}

void ASN1Reader_readEncoding(ASN1Reader *r, uint8_t identifier, UsefulBuf *out) {
  ExpectContent(r, identifier, out);
}

void ASN1Reader_readRawEncoding(ASN1Reader *r, UsefulBuf *out) {
  *out = UsefulBuf{nullptr, 0};
  r->implicitTag = 0;
  if (ASN1Reader_isError(r)) return;
  size_t start = r->position;
  uint32_t identifier;
  size_t length;
  if (!ReadHeader(r, &identifier, &length)) return;
  out->ptr = const_cast<uint8_t *>(r->data + start);
  out->len = r->position + length - start;
  r->position += length;
}

void ASN1Reader_readSet(ASN1Reader *r, UsefulBuf *out) {
  ExpectContent(r, ASN1_ID_SET, out);
}

void ASN1Reader_readBoolean(ASN1Reader *r, uint8_t *out) {
  *out = 0;
  UsefulBuf c;
  if (!ExpectContent(r, ASN1_ID_BOOLEAN, &c)) return;
  if (c.len != 1) {
    Fail(r);
    return;
  }
  *out = c.ptr[0] != 0 ? 1 : 0;
}

void ASN1Reader_readInteger(ASN1Reader *r, int64_t *out) {
  *out = 0;
  UsefulBuf c;
  if (!ExpectContent(r, ASN1_ID_INTEGER, &c)) return;
  if (c.len == 0 || c.len > kMaxIntegerOctets) {
    Fail(r);
    return;
  }
  // Sign-extend from the top bit of the first octet.
  uint64_t v = (c.ptr[0] & kSignBit) != 0 ? UINT64_MAX : 0;
  for (size_t i = 0; i < c.len; i++) v = (v << kBitsPerOctet) | c.ptr[i];
  *out = static_cast<int64_t>(v);
}

void ASN1Reader_readLargePositiveInteger(ASN1Reader *r, UsefulBuf *out) {
  UsefulBuf c;
  if (!ExpectContent(r, ASN1_ID_INTEGER, &c)) {
    *out = UsefulBuf{nullptr, 0};
    return;
  }
  if (c.len >= 2) {
    if ((c.ptr[0] & kSignBit) != 0) {  // negative
      Fail(r);
      *out = UsefulBuf{nullptr, 0};
      return;
    }
    if (c.ptr[0] == 0) {
      c.ptr++;
      c.len--;
    }
  }
  *out = c;
}

void ASN1Reader_readMinimalPositiveInteger(ASN1Reader *r, UsefulBuf *out) {
  constexpr uint8_t kAllOnes = 0xFF;
  const size_t at = r->position;
  UsefulBuf c;
  if (!ExpectContent(r, ASN1_ID_INTEGER, &c)) {
    *out = UsefulBuf{nullptr, 0};
    return;
  }
  // X.690 8.3.1: one or more content octets; 8.3.2: the first nine bits are
  // never all zeros or all ones.
  const bool empty = c.len == 0;
  const bool padded = c.len >= 2 && ((c.ptr[0] == 0 && (c.ptr[1] & kSignBit) == 0) ||
                                     (c.ptr[0] == kAllOnes && (c.ptr[1] & kSignBit) != 0));
  if (empty || padded || (c.ptr[0] & kSignBit) != 0) {
    Fail(r);
    *out = UsefulBuf{nullptr, 0};
    return;
  }
  r->position = at;
  ASN1Reader_readLargePositiveInteger(r, out);
}

void ASN1Reader_readBitString(ASN1Reader *r, ASN1BitString *out) {
  out->unusedBits = 0;
  out->bytes = UsefulBuf{nullptr, 0};
  UsefulBuf c;
  if (!ExpectContent(r, ASN1_ID_BIT_STRING, &c)) return;
  if (c.len == 0) {
    Fail(r);
    return;
  }
  out->unusedBits = c.ptr[0];
  out->bytes = UsefulBuf{c.ptr + 1, c.len - 1};
}

void ASN1Reader_readBitStringIntoUInt64(ASN1Reader *r, uint64_t *out) {
  *out = 0;
  ASN1BitString bs;
  ASN1Reader_readBitString(r, &bs);
  if (ASN1Reader_isError(r)) return;
  if (bs.bytes.len > kMaxBitSetOctets) {
    Fail(r);
    return;
  }
  uint64_t result = 0;
  for (size_t i = 0; i < bs.bytes.len; i++) {
    uint32_t octet = bs.bytes.ptr[i];
    if (i + 1 == bs.bytes.len) {  // the unused bits are the low ones of the last octet
      octet = bs.unusedBits >= kBitsPerOctet ? 0 : octet & (0xFFu << bs.unusedBits);
    }
    for (uint32_t bit = 0; bit < kBitsPerOctet; bit++) {
      if ((octet & (0x80u >> bit)) != 0) result |= uint64_t{1} << (i * kBitsPerOctet + bit);
    }
  }
  *out = result;
}

void ASN1Reader_readTextString(ASN1Reader *r, UsefulBuf *out, uint32_t *type) {
  static const uint8_t kForms[] = {ASN1_ID_PRINTABLE_STRING, ASN1_ID_UTF8_STRING,
                                   ASN1_ID_IA5_STRING, ASN1_ID_TELETEX_STRING};
  *out = UsefulBuf{nullptr, 0};
  size_t saved = r->position;
  for (uint8_t form : kForms) {
    r->position = saved;
    if (ExpectContent(r, form, out)) {
      *type = form;
      return;
    }
  }
  // Left in error from the last try.
}

void ASN1Reader_readNull(ASN1Reader *r) {
  UsefulBuf c;
  if (ExpectContent(r, ASN1_ID_NULL, &c) && c.len != 0) Fail(r);
}

void ASN1Reader_readPKITime(ASN1Reader *r, ASN1PKITime *out) {
  *out = ASN1PKITime{};
  size_t saved = r->position;
  ReadTime(r, ASN1_TAG_UTC_TIME, out);
  if (!ASN1Reader_isError(r)) return;
  r->position = saved;
  ReadTime(r, ASN1_TAG_GENERALIZED_TIME, out);
}

void ASN1Reader__setImplicitTag(ASN1Reader *r, uint8_t classBits, uint32_t tagNumber) {
  if (tagNumber > ASN1_MAX_TAG_NUMBER) {
    r->implicitTag = 0;
    Fail(r);
    return;
  }
  r->implicitTag = Internal(classBits & kClassMask, tagNumber);
}

size_t ASN1Reader__enter(ASN1Reader *r, uint8_t classAndConstructed, uint32_t tagNumber) {
  if (tagNumber > ASN1_MAX_TAG_NUMBER) {
    r->implicitTag = 0;
    Fail(r);
    return 0;
  }
  size_t length;
  if (!Expect(r, Internal(classAndConstructed, tagNumber), &length)) return 0;
  size_t previousEnd = r->end;
  r->end = r->position + length;
  return previousEnd;
}

void ASN1Reader__leave(ASN1Reader *r, size_t previousEnd) {
  if (r->position != r->end) Fail(r);
  r->end = previousEnd;
}
