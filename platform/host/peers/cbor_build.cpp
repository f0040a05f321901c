#include "platform/host/peers/cbor_build.h"

namespace host {
namespace {
constexpr uint8_t kMajorShift = 5;
constexpr uint64_t kDirectLimit = 24;  // arguments below it live in the first byte
constexpr uint8_t kArg1 = 24, kArg2 = 25, kArg4 = 26, kArg8 = 27;
constexpr uint8_t kSimpleFalse = 20, kSimpleTrue = 21;
}  // namespace

void cbor_head(std::vector<uint8_t> &out, CborMajor major, uint64_t n) {
  const uint8_t m = static_cast<uint8_t>(static_cast<uint8_t>(major) << kMajorShift);
  if (n < kDirectLimit) {
    out.push_back(static_cast<uint8_t>(m | n));
    return;
  }
  uint8_t ai = kArg8;
  int bytes = 8;
  if (n <= 0xFF) {
    ai = kArg1, bytes = 1;
  } else if (n <= 0xFFFF) {
    ai = kArg2, bytes = 2;
  } else if (n <= 0xFFFFFFFFull) {
    ai = kArg4, bytes = 4;
  }
  out.push_back(static_cast<uint8_t>(m | ai));
  for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void cbor_uint(std::vector<uint8_t> &out, uint64_t v) {
  cbor_head(out, CborMajor::kUnsigned, v);
}

void cbor_int(std::vector<uint8_t> &out, int64_t v) {
  if (v >= 0)
    cbor_head(out, CborMajor::kUnsigned, static_cast<uint64_t>(v));
  else
    cbor_head(out, CborMajor::kNegative, ~static_cast<uint64_t>(v));  // -1 - v, no overflow
}

void cbor_bytes(std::vector<uint8_t> &out, const uint8_t *p, size_t n) {
  cbor_head(out, CborMajor::kBytes, n);
  out.insert(out.end(), p, p + n);
}

void cbor_bytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &b) {
  cbor_bytes(out, b.data(), b.size());
}

void cbor_text(std::vector<uint8_t> &out, std::string_view s) {
  cbor_head(out, CborMajor::kText, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

void cbor_array(std::vector<uint8_t> &out, uint64_t count) {
  cbor_head(out, CborMajor::kArray, count);
}

void cbor_map(std::vector<uint8_t> &out, uint64_t pairs) {
  cbor_head(out, CborMajor::kMap, pairs);
}

void cbor_bool(std::vector<uint8_t> &out, bool v) {
  cbor_head(out, CborMajor::kSimple, v ? kSimpleTrue : kSimpleFalse);
}

}  // namespace host
