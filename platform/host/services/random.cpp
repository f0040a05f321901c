#include "platform/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include "platform/host/control/control.h"

namespace host {

Rng &rng() {
  static Rng r;
  return r;
}

namespace {

// The kernel's generator, drawn a block at a time (as a device's TRNG feeds
// its pool) rather than one system call per request. Bytes handed out are
// wiped from the pool.
constexpr size_t kPoolBytes = 512;
struct Pool {
  uint8_t bytes[kPoolBytes];
  size_t left = 0;  // unused bytes at the end of `bytes`
};

uint32_t from_kernel(Pool &pool, uint8_t *out, uint32_t length) {
  uint32_t got = 0;
  while (got < length) {
    if (pool.left == 0) {
      const ssize_t n = ::getrandom(pool.bytes, kPoolBytes, 0);
      if (n <= 0) return got;
      // A short read leaves the fresh bytes at the end, where `left` counts.
      if (static_cast<size_t>(n) < kPoolBytes)
        std::memmove(pool.bytes + kPoolBytes - static_cast<size_t>(n), pool.bytes,
                     static_cast<size_t>(n));
      pool.left = static_cast<size_t>(n);
    }
    const size_t take = std::min<size_t>(pool.left, length - got);
    uint8_t *from = pool.bytes + kPoolBytes - pool.left;
    std::memcpy(out + got, from, take);
    std::memset(from, 0, take);
    pool.left -= take;
    got += static_cast<uint32_t>(take);
  }
  return got;
}

// The TA's pool, and one of the host's own (the secure channel's IVs), so
// that the host's draws never move the TA's sequence.
Pool &ta_pool() {
  static Pool pool;
  return pool;
}
Pool &host_pool() {
  static Pool pool;
  return pool;
}

}  // namespace

bool host_random(uint8_t *out, uint32_t length) {
  return from_kernel(host_pool(), out, length) == length;
}

uint32_t Rng::fill(uint8_t *out, uint32_t length) {
  if (!seeded_) return from_kernel(ta_pool(), out, length);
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
