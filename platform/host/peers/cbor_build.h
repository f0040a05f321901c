// The host's one CBOR builder: the emulated peers' answers (credential maps,
// token-signing claims and headers, runtime-integrity reports, property
// lists), each item appended to a byte vector in its shortest form.
#pragma once
#include <stdint.h>

#include <string_view>
#include <vector>

namespace host {

// Major types (RFC 8949 §3.1).
enum class CborMajor : uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kBytes = 2,
  kText = 3,
  kArray = 4,
  kMap = 5,
  kTag = 6,
  kSimple = 7,
};

// The head of an item of type major with argument n (RFC 8949 §3).
void cbor_head(std::vector<uint8_t> &out, CborMajor major, uint64_t n);
// An integer: unsigned for v >= 0, negative (argument -1 - v) otherwise.
void cbor_uint(std::vector<uint8_t> &out, uint64_t v);
void cbor_int(std::vector<uint8_t> &out, int64_t v);
// A byte string and a text string, head and content.
void cbor_bytes(std::vector<uint8_t> &out, const uint8_t *p, size_t n);
void cbor_bytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &b);
void cbor_text(std::vector<uint8_t> &out, std::string_view s);
// The head of an array of count items, of a map of count pairs: the members
// follow.
void cbor_array(std::vector<uint8_t> &out, uint64_t count);
void cbor_map(std::vector<uint8_t> &out, uint64_t pairs);
// false or true (simple values 20 and 21, RFC 8949 §3.3).
void cbor_bool(std::vector<uint8_t> &out, bool v);

}  // namespace host
