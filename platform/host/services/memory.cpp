// The TA heap: malloc with a size header, so the cap and the accounting see
// every byte the TA holds, each block with the overhead a device's allocator
// adds (Heap::charge).
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/control/control.h"

namespace host {

Heap &heap() {
  static Heap h;
  return h;
}

bool Heap::reserve(size_t bytes) {
  if (bytes > cap_) return false;  // also keeps charge() from wrapping
  const size_t charged = charge(bytes);
  if (charged > cap_ || current_ > cap_ - charged) return false;
  current_ += charged;
  if (current_ > peak_) peak_ = current_;
  allocations_++;
  live_++;
  return true;
}

void Heap::release(size_t bytes) {
  current_ -= charge(bytes);
  live_--;
}

void Heap::watch(std::string name, std::vector<uint8_t> secret) {
  if (!secret.empty()) watched_.emplace_back(std::move(name), std::move(secret));
}

void Heap::scan_freed(const uint8_t *block, size_t size) {
  for (const auto &[name, secret] : watched_) {
    if (secret.size() > size) continue;
    for (size_t at = 0; at + secret.size() <= size; at++) {
      if (block[at] == secret[0] && std::memcmp(block + at, secret.data(), secret.size()) == 0) {
        found_.push_back(Find{name, size, at});
        break;
      }
    }
  }
}

}  // namespace host

namespace {

struct alignas(16) Header {
  size_t size;
  uint64_t magic;
};
constexpr uint64_t kLiveMagic = 0x6c756d696f686561ull;

void *allocate(uint32_t size) {
  host::Heap &heap = host::heap();
  heap.requested(size);
  if (host::faults().should_fail("vael_malloc")) return nullptr;
  if (!heap.reserve(size)) return nullptr;
  auto *h = static_cast<Header *>(std::malloc(sizeof(Header) + size));
  if (h == nullptr) {
    heap.release(size);
    return nullptr;
  }
  h->size = size;
  h->magic = kLiveMagic;
  return h + 1;
}

Header *header_of(void *block) {
  Header *h = static_cast<Header *>(block) - 1;
  if (h->magic != kLiveMagic) std::abort();  // not ours, or freed twice
  return h;
}

}  // namespace

extern "C" void *vael_malloc(uint32_t size) {
  return allocate(size);
}

extern "C" void *vael_realloc(void *block, uint32_t size) {
  if (block == nullptr) return allocate(size);
  Header *old = header_of(block);
  void *fresh = allocate(size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, old->size < size ? old->size : size);
  vael_free(block);
  return fresh;
}

extern "C" void vael_free(void *block) {
  if (block == nullptr) return;
  Header *h = header_of(block);
  host::Heap &heap = host::heap();
  heap.scan_freed(static_cast<const uint8_t *>(block), h->size);
  heap.release(h->size);
  h->magic = 0;
  std::free(h);
}
