#include <sys/random.h>

#include "platform/host/control.h"
#include "platform/random.h"

namespace host {

Rng &rng() {
  static Rng r;
  return r;
}

uint32_t Rng::fill(uint8_t *out, uint32_t length) {
  if (!seeded_) {  // the kernel's generator
    uint32_t got = 0;
    while (got < length) {
      ssize_t n = ::getrandom(out + got, length - got, 0);
      if (n <= 0) return got;
      got += static_cast<uint32_t>(n);
    }
    return got;
  }
  for (uint32_t i = 0; i < length; i++) {  // splitmix64, a byte at a time
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    out[i] = static_cast<uint8_t>(z ^ (z >> 31));
  }
  return length;
}

}  // namespace host

extern "C" uint32_t vael_prng_getdata(uint8_t *out, uint32_t length) {
  if (out == nullptr) return 0;
  if (host::faults().should_fail("vael_prng_getdata")) {
    return length == 0 ? 0 : host::rng().fill(out, length - 1);
  }
  return host::rng().fill(out, length);
}
