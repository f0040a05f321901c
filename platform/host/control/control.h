// Control of the host platform for tests and tools: fault injection, the log
// sink, clocks, the random source, the service registry, heap accounting and
// the TA-sized stack. The TA never sees this header.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/invoke.h"

namespace host {

// The TA's own limits, enforced here as a real TEE would.
constexpr size_t kTaHeapSize = 163840;
constexpr size_t kTaStackSize = 30720;

// Named fault points. Every emulated platform operation asks should_fail()
// with its own name ("vael_malloc", "vael_open:77", "vael_cipher_init" ...)
// before it does any work.
class Faults {
 public:
  // The nth call of point from now on fails (1 = the very next), and the
  // `times` - 1 calls after it too; times 0 means every call from then on.
  void fail(std::string_view point, uint32_t nth = 1, uint32_t times = 1);
  // The nth allocation from now on fails (vael_malloc and vael_realloc).
  void fail_alloc_after(uint32_t nth) { fail("vael_malloc", nth); }
  void clear(std::string_view point);
  void reset();  // clears every armed fault and every call count
  bool should_fail(std::string_view point);
  // The point "point:id" (for instance "vael_open:12") and the point
  // prefix + rest, named without making a string.
  bool should_fail(std::string_view point, uint32_t id);
  bool should_fail(std::string_view prefix, std::string_view rest);
  // How many times point was asked since the last reset.
  uint64_t calls(std::string_view point) const;
  // Every point asked since the last reset, with how often, by name.
  std::map<std::string, uint64_t> all_calls() const;

 private:
  struct Arm {
    uint64_t countdown;
    uint32_t times;
  };
  // Looked up by string_view without making a string (every platform call asks).
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::map<std::string, Arm, std::less<>> armed_;
  std::unordered_map<std::string, uint64_t, NameHash, std::equal_to<>> calls_;
  // The counters of points asked lately, by where their name lies (names are
  // mostly literals): most asks skip the hashing. The name is compared too,
  // since a name built at run time may reuse an address.
  struct Recent {
    const std::string *name = nullptr;
    uint64_t *count = nullptr;
  };
  static constexpr size_t kRecent = 256;  // room enough that a token's points seldom share
  Recent recent_[kRecent];
  // built: the name was put together on the stack (a point with an ID or a
  // suffix), so its address says nothing and the slot comes from its bytes.
  uint64_t *counter(std::string_view point, bool built = false);
  bool count_and_check(std::string_view point, bool built);
};
Faults &faults();

// Every vael_log line, formatted. Every level is recorded unless debug lines
// are switched off (as a device does in normal use); a line of a level that
// is not recorded is dropped, and vael_log_level_recorded() tells the TA so
// that it need not build it.
class LogSink {
 public:
  void set_debug(bool on) { debug_ = on; }
  bool debug() const { return debug_; }
  bool records(int level) const;
  const std::vector<std::string> &lines() const { return lines_; }
  void clear() { lines_.clear(); }
  bool contains(std::string_view needle) const;
  size_t count(std::string_view needle) const;
  void set_capture(bool on) { capture_ = on; }
  void echo_to(FILE *f) { echo_ = f; }  // nullptr: no echo
  void add(std::string line);
  // A message of len bytes; with lines, one holding '\n' is kept as its lines.
  void add(const char *text, size_t len, bool lines);

 private:
  std::vector<std::string> lines_;
  bool capture_ = true;
  bool debug_ = true;
  FILE *echo_ = nullptr;
};
LogSink &logs();
// What vael_log does, for a va_list: the line formatted and recorded, when
// its level is recorded.
void log_v(int level, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// Uptime and UTC: the real clocks unless a test pins them.
class Clock {
 public:
  void set_uptime_ms(uint64_t ms) { uptime_ = ms; }
  void advance_ms(uint64_t ms);
  void set_utc(uint32_t seconds, uint32_t nanoseconds) { utc_ = {seconds, nanoseconds}; }
  void use_real() {
    uptime_.reset();
    utc_.reset();
  }
  uint64_t uptime_ms() const;
  bool utc(uint32_t *seconds, uint32_t *nanoseconds) const;

 private:
  std::optional<uint64_t> uptime_;
  std::optional<std::pair<uint32_t, uint32_t>> utc_;
};
Clock &clock();

// The random source: OpenSSL's generator, or a seeded sequence for tests.
// A fault on "vael_prng_getdata" makes one read come back one byte short.
class Rng {
 public:
  void set_deterministic(uint64_t seed) {
    seeded_ = true;
    state_ = seed;
  }
  void use_real() { seeded_ = false; }
  uint32_t fill(uint8_t *out, uint32_t length);

 private:
  bool seeded_ = false;
  uint64_t state_ = 0;
};
Rng &rng();

// Random bytes for the host's own use (never the TA's sequence, seeded or
// not): the kernel's generator through a pool of its own. False if short.
bool host_random(uint8_t *out, uint32_t length);

// Platform service objects by ID, for vael_open and vael_open_singleton.
class Services {
 public:
  using OpenFn = std::function<int(VaelObject *out)>;
  void add(uint32_t id, OpenFn open) { services_[id] = std::move(open); }
  void add_singleton(uint32_t id, OpenFn open) { singletons_[id] = std::move(open); }
  void remove(uint32_t id) {
    services_.erase(id);
    singletons_.erase(id);
  }
  void clear() {
    services_.clear();
    singletons_.clear();
  }
  int open(uint32_t id, VaelObject *out, bool singleton);

 private:
  std::map<uint32_t, OpenFn> services_;
  std::map<uint32_t, OpenFn> singletons_;
};
Services &services();

// The TA heap behind vael_malloc/vael_realloc/vael_free: one fixed arena of
// kTaHeapSize bytes (platform/host/services/memory.cpp), carved first fit.
// Every block costs what charge() says, a 16-byte header in front and the
// size rounded up to the 16-byte alignment the arena hands out, as a TEE's
// TA heap pool (bget-style) spends it; that is the block's span in the
// arena. current(), peak() and the cap count those bytes, so the headroom
// seen here is the headroom a device has. The cap can lower the heap below
// the arena, never raise it: the arena is all there is.
class Heap {
 public:
  static constexpr size_t kBlockHeader = 16;
  static constexpr size_t kBlockAlign = 16;
  // What a block of `bytes` takes from the heap.
  static constexpr size_t charge(size_t bytes) {
    return kBlockHeader + (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  }

  size_t current() const { return current_; }
  size_t peak() const { return peak_; }
  uint64_t allocations() const { return allocations_; }
  size_t live_blocks() const { return live_; }
  size_t cap() const { return cap_; }
  void set_cap(size_t bytes) { cap_ = bytes; }
  void reset_peak() { peak_ = current_; }

  // Freed-block scan: while any byte string is watched, every block the TA
  // frees is searched for each of them before it goes back, and each find is
  // kept. Key material must be wiped before its block is freed.
  void watch(std::string name, std::vector<uint8_t> secret);
  void unwatch_all() {
    watched_.clear();
    found_.clear();
  }
  struct Find {
    std::string name;  // the watched string's name
    size_t block_size;
    size_t offset;
  };
  const std::vector<Find> &found_in_freed() const { return found_; }

  // While on, the size of every allocation request in order (failed ones too).
  void record_requests(bool on) {
    recording_ = on;
    requests_.clear();
  }
  const std::vector<uint32_t> &requests() const { return requests_; }

  // Used by the allocator itself, with the block's requested size.
  void requested(uint32_t size) {
    if (recording_) requests_.push_back(size);
  }
  bool reserve(size_t bytes);
  void release(size_t bytes);
  void scan_freed(const uint8_t *block, size_t size);

 private:
  size_t current_ = 0, peak_ = 0, live_ = 0, cap_ = kTaHeapSize;
  uint64_t allocations_ = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> watched_;
  std::vector<Find> found_;
  bool recording_ = false;
  std::vector<uint32_t> requests_;
};
Heap &heap();

// Runs fn on a stack of exactly `stack_size` bytes with a guard page below it.
// Returns the number of stack bytes fn used (high-water mark).
size_t run_on_ta_stack(const std::function<void()> &fn, size_t stack_size = kTaStackSize);

// Resets every control above to its default (used between tests).
void reset_all();

}  // namespace host
