// PEM text: finding a block by its markers and decoding its base64 in place.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"

// Label indexes, in the order the labels are searched.
constexpr uint32_t PEM_LABEL_CERTIFICATE = 0;
constexpr uint32_t PEM_LABEL_X509_CRL = 1;
constexpr uint32_t PEM_LABEL_CERTIFICATE_REQUEST = 2;
constexpr uint32_t PEM_LABEL_PKCS7 = 3;
constexpr uint32_t PEM_LABEL_CMS = 4;
constexpr uint32_t PEM_LABEL_PRIVATE_KEY = 5;
constexpr uint32_t PEM_LABEL_ENCRYPTED_PRIVATE_KEY = 6;
constexpr uint32_t PEM_LABEL_ATTRIBUTE_CERTIFICATE = 7;
constexpr uint32_t PEM_LABEL_PUBLIC_KEY = 8;
constexpr uint32_t PEM_LABEL_COUNT = 9;

// The shortest END marker ("-----END CMS-----"): what a decoded block counts
// as consumed past the start of its END marker.
constexpr size_t PEM_END_MARKER_MIN_LEN = 17;

// Decodes the first block found in the text into the text itself, starting at
// its first byte, and returns the DER there; the null buffer if no block is
// found or it does not decode (the text is then left as it was). On success
// stores the label index and the consumed length (offset of the END marker +
// PEM_END_MARKER_MIN_LEN); either output may be null.
UsefulBuf XCertFormat_PEM2DER(uint8_t *text, size_t len, uint32_t *labelIndex, size_t *consumed);
