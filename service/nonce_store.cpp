#include "service/nonce_store.h"

#include <time.h>

#include <mutex>
#include <unordered_map>

namespace lt::service {

const char *NonceUseName(NonceUse u) {
  switch (u) {
    case NonceUse::kConsumed:
      return "consumed";
    case NonceUse::kUnknown:
      return "unknown";
    case NonceUse::kReplay:
      return "replay";
    case NonceUse::kUnavailable:
      return "unavailable";
  }
  return "?";
}

namespace {

int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

class Memory final : public NonceStore {
 public:
  explicit Memory(size_t max) : max_(max) {}

  bool Issue(const std::string &nonce, int64_t ttl, std::string *why) override {
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t now = Now();
    Sweep(now);
    if (nonces_.size() >= max_) {
      *why = "too many outstanding challenges (" + std::to_string(max_) + ")";
      return false;
    }
    if (!nonces_.emplace(nonce, Entry{now + ttl, false}).second) {
      *why = "the nonce exists already";
      return false;
    }
    return true;
  }

  NonceUse Consume(const std::string &nonce, std::string *) override {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = nonces_.find(nonce);
    if (it == nonces_.end() || it->second.expires <= Now()) return NonceUse::kUnknown;
    if (it->second.used) return NonceUse::kReplay;
    it->second.used = true;  // kept until it expires, so that a replay is named as one
    return NonceUse::kConsumed;
  }

  bool Healthy(std::string *) override { return true; }
  const char *Kind() const override { return "memory"; }

 private:
  struct Entry {
    int64_t expires;
    bool used;
  };
  // Expired entries go when the table is at its bound (amortised: a sweep
  // at most once a second).
  void Sweep(int64_t now) {
    if (nonces_.size() < max_ && now == last_sweep_) return;
    last_sweep_ = now;
    for (auto it = nonces_.begin(); it != nonces_.end();)
      it = it->second.expires <= now ? nonces_.erase(it) : std::next(it);
  }

  const size_t max_;
  std::mutex lock_;
  std::unordered_map<std::string, Entry> nonces_;
  int64_t last_sweep_ = 0;
};

}  // namespace

std::unique_ptr<NonceStore> MemoryNonceStore(size_t max_nonces) {
  return std::make_unique<Memory>(max_nonces);
}

}  // namespace lt::service
