// CBOR wire-format constants (RFC 7049): major types, additional
// information, simple values, the standard tags this system interprets.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint8_t CBOR_MAJOR_UNSIGNED = 0;
constexpr uint8_t CBOR_MAJOR_NEGATIVE = 1;
constexpr uint8_t CBOR_MAJOR_BYTES = 2;
constexpr uint8_t CBOR_MAJOR_TEXT = 3;
constexpr uint8_t CBOR_MAJOR_ARRAY = 4;
constexpr uint8_t CBOR_MAJOR_MAP = 5;
constexpr uint8_t CBOR_MAJOR_TAG = 6;
constexpr uint8_t CBOR_MAJOR_SIMPLE = 7;

constexpr int CBOR_MAJOR_SHIFT = 5;
constexpr uint8_t CBOR_AI_MASK = 0x1F;

// Additional information: < 24 is the argument itself, 24..27 announce a
// 1/2/4/8-byte argument, 28..31 are reserved or indefinite length.
constexpr uint8_t CBOR_AI_IMMEDIATE_LIMIT = 24;
constexpr uint8_t CBOR_AI_1_BYTE = 24;
constexpr uint8_t CBOR_AI_2_BYTES = 25;
constexpr uint8_t CBOR_AI_4_BYTES = 26;
constexpr uint8_t CBOR_AI_8_BYTES = 27;
constexpr uint8_t CBOR_AI_FIRST_UNSUPPORTED = 28;

// Major type 7 values.
constexpr uint8_t CBOR_SIMPLE_FALSE = 20;
constexpr uint8_t CBOR_SIMPLE_TRUE = 21;
constexpr uint8_t CBOR_SIMPLE_NULL = 22;
constexpr uint8_t CBOR_SIMPLE_UNDEFINED = 23;
constexpr uint8_t CBOR_SIMPLE_TWO_BYTE_MIN = 32;  // F8 xx carries only values from 32 on
constexpr uint8_t CBOR_AI_HALF = 25;
constexpr uint8_t CBOR_AI_SINGLE = 26;
constexpr uint8_t CBOR_AI_DOUBLE = 27;

// Standard tags with a type of their own.
constexpr uint64_t CBOR_TAG_DATE_STRING = 0;
constexpr uint64_t CBOR_TAG_EPOCH_DATE = 1;
constexpr uint64_t CBOR_TAG_POS_BIGNUM = 2;
constexpr uint64_t CBOR_TAG_NEG_BIGNUM = 3;
constexpr uint64_t CBOR_TAG_SELF_DESCRIBED = 55799;

// Longest head: initial byte and an 8-byte argument.
constexpr size_t CBOR_HEAD_MAX = 9;
