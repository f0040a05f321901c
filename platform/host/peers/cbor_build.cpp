#include "platform/host/peers/cbor_build.h"

namespace host {
namespace {
constexpr uint8_t kMajorShift = 5;
constexpr uint64_t kDirectLimit = 24;  // arguments below it live in the first byte
constexpr uint8_t kArg1 = 24, kArg2 = 25, kArg4 = 26, kArg8 = 27;
constexpr uint8_t kMajorText = 3;
}  // namespace

void cbor_head(std::vector<uint8_t> &out, uint8_t major, uint64_t n) {
  const uint8_t m = static_cast<uint8_t>(major << kMajorShift);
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

void cbor_text(std::vector<uint8_t> &out, const std::string &s) {
  cbor_head(out, kMajorText, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace host
