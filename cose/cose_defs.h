// COSE (RFC 8152) numbers this TA writes.
#pragma once
#include <stdint.h>

// CBOR tags of the messages.
constexpr uint64_t COSE_TAG_SIGN1 = 18;
constexpr uint64_t COSE_TAG_ENCRYPT = 96;

// Header labels.
constexpr int64_t COSE_HEADER_ALG = 1;
constexpr int64_t COSE_HEADER_KID = 4;
constexpr int64_t COSE_HEADER_IV = 5;

// Algorithms.
constexpr int32_t COSE_ALG_ES256 = -7;
constexpr int32_t COSE_ALG_A256GCM = 3;
constexpr int32_t COSE_ALG_RSA_OAEP_256 = -41;

// Context strings of the structures that are signed or authenticated.
constexpr const char *COSE_SIG_CONTEXT_SIGN1 = "Signature1";
constexpr const char *COSE_ENC_CONTEXT_ENCRYPT = "Encrypt";

// Keys of the token payload map: the encoded item groups.
constexpr int64_t COSE_PAYLOAD_KEY_CLIENT = 1;
constexpr int64_t COSE_PAYLOAD_KEY_TA = 3;
constexpr int64_t COSE_PAYLOAD_KEY_DEVICE = 4;
