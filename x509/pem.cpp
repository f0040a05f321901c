#include "x509/pem.h"

#include <string.h>

namespace {

constexpr size_t kGroupChars = 4;
constexpr size_t kGroupBytes = 3;  // 4 x 6 bits
constexpr uint8_t kPad = '=';
constexpr int kNotBase64 = -1;
constexpr uint32_t kBitsPerChar = 6;
constexpr size_t kBitsPerOctet = 8;

// Prebuilt markers, one per label, in label order.
const char *const kBeginMarkers[PEM_LABEL_COUNT] = {
    "-----BEGIN CERTIFICATE-----",
    "-----BEGIN X509 CRL-----",
    "-----BEGIN CERTIFICATE REQUEST-----",
    "-----BEGIN PKCS7-----",
    "-----BEGIN CMS-----",
    "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----",
    "-----BEGIN ATTRIBUTE CERTIFICATE-----",
    "-----BEGIN PUBLIC KEY-----",
};
const char *const kEndMarkers[PEM_LABEL_COUNT] = {
    "-----END CERTIFICATE-----",
    "-----END X509 CRL-----",
    "-----END CERTIFICATE REQUEST-----",
    "-----END PKCS7-----",
    "-----END CMS-----",
    "-----END PRIVATE KEY-----",
    "-----END ENCRYPTED PRIVATE KEY-----",
    "-----END ATTRIBUTE CERTIFICATE-----",
    "-----END PUBLIC KEY-----",
};

constexpr uint8_t kDash = '-';
constexpr size_t kDashes = 5;  // every marker starts "-----" and then B(EGIN) or E(ND)
constexpr size_t kMarkerKindAt = kDashes;

bool MarkerAt(const uint8_t *text, size_t len, size_t at, const char *marker, size_t n) {
  return n <= len - at && memcmp(text + at, marker, n) == 0;
}

// The first label, in table order, whose marker occurs anywhere in the text
// wins. Gives the marker's offset and length.
//
// One pass over the text: memchr finds each '-', and only there are the
// markers compared. Only labels before the best one found so far can still
// win, and each of them has been looked for at every earlier offset, so
// the first match of a label is its first occurrence; label 0 ends the scan.
bool FindMarker(const uint8_t *text, size_t len, const char *const *markers, size_t *offset,
                size_t *markerLen, uint32_t *label) {
  size_t lens[PEM_LABEL_COUNT];
  for (uint32_t i = 0; i < PEM_LABEL_COUNT; i++) lens[i] = strlen(markers[i]);
  const uint8_t kind = static_cast<uint8_t>(markers[0][kMarkerKindAt]);
  uint32_t best = PEM_LABEL_COUNT;
  size_t bestAt = 0;
  size_t at = 0;
  while (best != 0 && at < len) {
    const void *dash = memchr(text + at, kDash, len - at);
    if (dash == nullptr) break;
    at = static_cast<size_t>(static_cast<const uint8_t *>(dash) - text);
    // Cheap test first: five dashes and the marker kind's letter.
    bool candidate = len - at > kMarkerKindAt && text[at + kMarkerKindAt] == kind;
    for (size_t k = 1; candidate && k < kDashes; k++) candidate = text[at + k] == kDash;
    for (uint32_t i = 0; candidate && i < best; i++) {
      if (MarkerAt(text, len, at, markers[i], lens[i])) {
        best = i;
        bestAt = at;
      }
    }
    at++;
  }
  if (best == PEM_LABEL_COUNT) return false;
  *offset = bestAt;
  *markerLen = lens[best];
  *label = best;
  return true;
}

int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNotBase64;
}

bool IsWhitespace(uint8_t c) {
  return c == '\t' || (c >= '\n' && c <= '\r') || c == ' ';
}

// Decodes the base64 between the markers into out. Every group of four is
// taken whole; a group with padding ends the decoding.
bool Decode(const uint8_t *base64, size_t len, UsefulOutBuf *out) {
  UsefulInputBuf in;
  UsefulInputBuf_Init(&in, base64, len);
  for (;;) {
    while (UsefulInputBuf_BytesLeft(&in) > 0 && IsWhitespace(*UsefulInputBuf_GetBytes(&in, 0))) {
      UsefulInputBuf_GetBytes(&in, 1);
    }
    size_t left = UsefulInputBuf_BytesLeft(&in);
    if (left == 0) break;
    if (left < kGroupChars) return false;
    const uint8_t *g = UsefulInputBuf_GetBytes(&in, kGroupChars);
    size_t chars = kGroupChars;  // characters that carry bits
    size_t bytes = kGroupBytes;
    bool last = false;
    if (g[3] == kPad) {
      last = true;
      chars = g[2] == kPad ? 2 : 3;
      bytes = chars - 1;
    }
    uint32_t bits = 0;
    for (size_t i = 0; i < kGroupChars; i++) {
      int v = 0;
      if (i < chars) {
        v = Base64Value(g[i]);
        if (v == kNotBase64) return false;
      }
      bits = (bits << kBitsPerChar) | static_cast<uint32_t>(v);
    }
    uint8_t decoded[kGroupBytes];
    for (size_t i = 0; i < kGroupBytes; i++) {
      decoded[i] =
          static_cast<uint8_t>(bits >> (kBitsPerOctet * (kGroupBytes - 1 - i)));  // big-endian
    }
    UsefulOutBuf_Append(out, decoded, bytes);
    if (last) break;
  }
  return !UsefulInputBuf_IsError(&in) && !UsefulOutBuf_IsError(out);
}

}  // namespace

UsefulBuf XCertFormat_PEM2DER(uint8_t *text, size_t len, uint32_t *labelIndex, size_t *consumed) {
  const UsefulBuf none{nullptr, 0};
  if (text == nullptr || len == 0) return none;
  size_t beginAt, beginLen, endAt, endLen;
  uint32_t beginLabel, endLabel;
  if (!FindMarker(text, len, kBeginMarkers, &beginAt, &beginLen, &beginLabel) ||
      !FindMarker(text, len, kEndMarkers, &endAt, &endLen, &endLabel) || beginLabel != endLabel) {
    return none;
  }
  size_t b = beginAt + beginLen;
  if (endAt < b) return none;

  // A measuring pass first, so that a block that does not decode leaves the
  // text untouched for whoever looks at it next.
  UsefulOutBuf out;
  UsefulOutBuf_Init(&out, nullptr, len);
  if (!Decode(text + b, endAt - b, &out)) return none;
  // Each group of four characters yields at most three bytes and the output
  // starts before the BEGIN marker, so writing stays behind reading.
  UsefulOutBuf_Init(&out, text, len);
  UsefulBuf der;
  if (!Decode(text + b, endAt - b, &out) || UsefulOutBuf_OutUBuf(&out, &der) != USEFUL_BUF_OK) {
    return none;
  }
  if (labelIndex != nullptr) *labelIndex = beginLabel;
  if (consumed != nullptr) *consumed = endAt + PEM_END_MARKER_MIN_LEN;
  return UsefulBuf{text, der.len};
}
