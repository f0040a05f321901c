// CBOR error codes, shared by the encoder and the decoder. 0 is success.
// The numbers are fixed: callers outside this module test them.
#pragma once
#include <stdint.h>

constexpr uint8_t UCBOR_SUCCESS = 0;
constexpr uint8_t UCBOR_ERR_NO_ROOM = 1;   // encoder: output area too small / cursor unusable
constexpr uint8_t UCBOR_ERR_TOO_DEEP = 2;  // an eleventh nested container
constexpr uint8_t UCBOR_ERR_TOO_MANY_ITEMS =
    3;  // encoder: level above 65534; decoder: head >= 65536
constexpr uint8_t UCBOR_ERR_CLOSE_WITHOUT_OPEN = 4;  // encoder: close with nothing open
constexpr uint8_t UCBOR_ERR_UNSUPPORTED = 5;         // decoder: additional information 28..31
constexpr uint8_t UCBOR_ERR_END_OF_INPUT = 6;  // decoder: input ends inside an item / no bytes left
constexpr uint8_t UCBOR_ERR_TOO_LARGE = 7;  // encoder: area or string of 0xFFFFFFFF bytes or more
constexpr uint8_t UCBOR_ERR_ODD_MAP_ITEMS = 8;  // encoder: a map closed with a label but no value
constexpr uint8_t UCBOR_ERR_INT_OVERFLOW = 9;   // decoder: negative integer below -2^63
constexpr uint8_t UCBOR_ERR_BAD_LABEL = 10;     // decoder: map label of a forbidden type
constexpr uint8_t UCBOR_ERR_STILL_OPEN = 11;    // encoder: finish with a container open
constexpr uint8_t UCBOR_ERR_BAD_SIMPLE_VALUE = 12;  // encoder: AddSimple outside 20..23
constexpr uint8_t UCBOR_ERR_DATE_RANGE = 13;  // decoder: epoch date out of the signed 64-bit range
constexpr uint8_t UCBOR_ERR_BAD_SIMPLE_ENCODING = 14;  // decoder: two-byte simple value below 32
constexpr uint8_t UCBOR_ERR_BAD_TAG_CONTENT =
    15;  // decoder: tag 0..3 on the wrong content, or several
constexpr uint8_t UCBOR_ERR_TRAILING_BYTES = 16;  // decoder: bytes left at finish
constexpr uint8_t UCBOR_ERR_BAD_UTF8 = 17;        // check: a text string that is not UTF-8
