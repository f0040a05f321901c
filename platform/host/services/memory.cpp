// The TA heap: one fixed arena of kTaHeapSize bytes, as a TEE gives a TA,
// carved first fit. Every block is a 16-byte header and its size rounded up
// to 16 (Heap::charge, the block's whole span in the arena), so the
// accounting is the arena's own: current() is the bytes the live blocks
// span, and an allocation fails when no free run is long enough, as on a
// device, even if the bytes free in all add up. No system call is made.
//
// Free blocks form one list in address order; a request takes the first
// run that holds it and leaves the rest as a free block (spans are multiples
// of 16 and a header alone is a block, so every remainder is one). A freed
// block joins its free neighbours at once.
//
// Under AddressSanitizer everything but the live blocks' requested bytes is
// poisoned (headers, alignment tails, free runs), so an overrun, an underrun
// or a use after free in the TA is reported as it would be with malloc.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/control/control.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LT_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LT_ARENA_ASAN 1
#endif
#ifdef LT_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define LT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define LT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define LT_POISON(p, n) ((void)(p), (void)(n))
#define LT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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

// A block's header: its span in the arena (header included), and either the
// size the TA asked for (live) or the next free block's offset (free).
struct alignas(16) Header {
  uint32_t span;
  uint32_t size_or_next;
  uint64_t magic;
};
static_assert(sizeof(Header) == host::Heap::kBlockHeader, "the header is what charge() counts");
constexpr uint64_t kLiveMagic = 0x6c756d696f686561ull;
constexpr uint64_t kFreeMagic = 0x6c756d696f667265ull;
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kArenaSize = static_cast<uint32_t>(host::kTaHeapSize);
static_assert(host::kTaHeapSize % host::Heap::kBlockAlign == 0, "the arena is whole blocks");

struct Arena {
  alignas(16) uint8_t bytes[host::kTaHeapSize];
  uint32_t first_free = kNone;
  bool ready = false;

  // The allocator's own view of a header: visible while it works on it.
  Header *open(uint32_t at) {
    LT_UNPOISON(bytes + at, sizeof(Header));
    return reinterpret_cast<Header *>(bytes + at);
  }
  void close(Header *h) { LT_POISON(h, sizeof(Header)); }

  void init() {
    LT_POISON(bytes, sizeof bytes);
    Header *h = open(0);
    *h = Header{kArenaSize, kNone, kFreeMagic};
    close(h);
    first_free = 0;
    ready = true;
  }

  // The first free run of at least `span` bytes, split; its offset or kNone.
  uint32_t take(uint32_t span, uint32_t size) {
    if (!ready) init();
    uint32_t prev = kNone;
    for (uint32_t at = first_free; at != kNone;) {
      Header *h = open(at);
      const uint32_t next = h->size_or_next;
      if (h->magic != kFreeMagic) std::abort();  // the list was overwritten
      if (h->span >= span) {
        uint32_t after = next;
        if (h->span > span) {  // the rest stays free (a multiple of 16, so a block)
          after = at + span;
          Header *rest = open(after);
          *rest = Header{h->span - span, next, kFreeMagic};
          close(rest);
        }
        link(prev, after);
        *h = Header{span, size, kLiveMagic};
        close(h);
        return at;
      }
      close(h);
      prev = at;
      at = next;
    }
    return kNone;
  }

  void link(uint32_t prev, uint32_t to) {
    if (prev == kNone) {
      first_free = to;
      return;
    }
    Header *p = open(prev);
    p->size_or_next = to;
    close(p);
  }

  // Back into the list at its place by address, joined with free neighbours.
  void give_back(uint32_t at) {
    uint32_t prev = kNone, next = first_free;
    while (next != kNone && next < at) {
      prev = next;
      Header *n = open(next);
      next = n->size_or_next;
      close(n);
    }
    Header *h = open(at);
    h->magic = kFreeMagic;
    h->size_or_next = next;
    if (next != kNone && at + h->span == next) {
      Header *n = open(next);
      h->span += n->span;
      h->size_or_next = n->size_or_next;
      n->magic = 0;
      close(n);
    }
    if (prev != kNone) {
      Header *p = open(prev);
      if (prev + p->span == at) {
        p->span += h->span;
        p->size_or_next = h->size_or_next;
        h->magic = 0;
        close(h);
        close(p);
        return;
      }
      p->size_or_next = at;
      close(p);
    } else {
      first_free = at;
    }
    close(h);
  }
};

Arena &arena() {
  static Arena a;
  return a;
}

void *allocate(uint32_t size) {
  host::Heap &heap = host::heap();
  heap.requested(size);
  if (host::faults().should_fail("vael_malloc")) return nullptr;
  if (!heap.reserve(size)) return nullptr;
  Arena &a = arena();
  const size_t span = host::Heap::charge(size);
  const uint32_t at = span > kArenaSize ? kNone : a.take(static_cast<uint32_t>(span), size);
  if (at == kNone) {  // room enough in all, but no free run that long
    heap.release(size);
    return nullptr;
  }
  uint8_t *block = a.bytes + at + sizeof(Header);
  LT_UNPOISON(block, size);
  return block;
}

// The header of a live block of ours; anything else ends the process.
uint32_t block_at(void *block, uint32_t *size) {
  Arena &a = arena();
  auto *p = static_cast<uint8_t *>(block);
  // A block of 0 bytes in the arena's last 16 starts at its very end.
  if (p < a.bytes + sizeof(Header) || p > a.bytes + sizeof a.bytes) std::abort();  // not ours
  const auto offset = static_cast<size_t>(p - a.bytes);
  if (offset % host::Heap::kBlockAlign != 0) std::abort();  // not a block's start
  const auto at = static_cast<uint32_t>(offset - sizeof(Header));
  Header *h = a.open(at);
  const bool live = h->magic == kLiveMagic;
  *size = h->size_or_next;
  a.close(h);
  if (!live) std::abort();  // freed twice, or not a block's start
  return at;
}

}  // namespace

extern "C" void *vael_malloc(uint32_t size) {
  return allocate(size);
}

extern "C" void *vael_realloc(void *block, uint32_t size) {
  if (block == nullptr) return allocate(size);
  uint32_t old = 0;
  block_at(block, &old);
  void *fresh = allocate(size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, old < size ? old : size);
  vael_free(block);
  return fresh;
}

extern "C" void vael_free(void *block) {
  if (block == nullptr) return;
  uint32_t size = 0;
  const uint32_t at = block_at(block, &size);
  host::Heap &heap = host::heap();
  heap.scan_freed(static_cast<const uint8_t *>(block), size);
  heap.release(size);
  Arena &a = arena();
  LT_POISON(a.bytes + at, host::Heap::charge(size));
  a.give_back(at);
}
