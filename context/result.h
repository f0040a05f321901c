// Token results: what every operation of the token object returns. The codes
// cross the object boundary unchanged.
#pragma once
#include <stdint.h>

constexpr uint32_t LUMIO_OK = 0;
constexpr uint32_t LUMIO_ERR_GENERAL = 1;
constexpr uint32_t LUMIO_ERR_BAD_REQUEST = 2;  // dispatch, counts word, buffer size
constexpr uint32_t LUMIO_ERR_BUFFER_TOO_SMALL = 4;
constexpr uint32_t LUMIO_ERR_NO_MEMORY = 10;
constexpr uint32_t LUMIO_ERR_KEY_ID = 11;    // signing key ID not allowed (here / in test mode)
constexpr uint32_t LUMIO_ERR_ENCODING = 12;  // CBOR error other than output full
constexpr uint32_t LUMIO_ERR_CERT_MALFORMED = 14;
constexpr uint32_t LUMIO_ERR_CERT_16 = 16;  // certificate reader failures, see recipient set-up
constexpr uint32_t LUMIO_ERR_HASH = 21;     // hashing failed; also a certificate reader failure
constexpr uint32_t LUMIO_ERR_CERT_SIG_ALG =
    22;  // certificate reader: signature algorithms disagree (and kin)
constexpr uint32_t LUMIO_ERR_CERT_INDEX = 23;  // certificate reader: index past the last item
constexpr uint32_t LUMIO_ERR_CERT_41 = 41;
constexpr uint32_t LUMIO_ERR_ITEM_DESCRIPTOR = 20;
constexpr uint32_t LUMIO_ERR_TOO_LONG = 24;
constexpr uint32_t LUMIO_ERR_OFFSET = 25;
constexpr uint32_t LUMIO_ERR_TOKEN_PRODUCED = 26;
constexpr uint32_t LUMIO_ERR_NO_TOKEN = 27;
constexpr uint32_t LUMIO_ERR_SIGN_SVC_13 = 28;  // statuses 13..17 of the token signing service
constexpr uint32_t LUMIO_ERR_ENCRYPTION = 29;
constexpr uint32_t LUMIO_ERR_LOCATION_PERMISSION = 32;
constexpr uint32_t LUMIO_ERR_ITEMS_TOO_LARGE = 33;
constexpr uint32_t LUMIO_ERR_GROUP_NOT_ALLOWED = 34;
constexpr uint32_t LUMIO_ERR_SIGN_SVC_14 = 35;
constexpr uint32_t LUMIO_ERR_ECDSA = 36;  // also status 15 of the token signing service
constexpr uint32_t LUMIO_ERR_SIGN_SVC_16 = 37;
constexpr uint32_t LUMIO_ERR_SIGN_SVC_17 = 38;
constexpr uint32_t LUMIO_ERR_SALT = 40;
constexpr uint32_t LUMIO_ERR_NO_MODULE_SEQUENCE = 43;
constexpr uint32_t LUMIO_ERR_KEY_SERVICE = 44;

// CBOR error -> token result: 0 -> 0, output full -> 4, anything else -> 12.
uint32_t CBORErr2LumioErr(uint32_t cbor_error);
