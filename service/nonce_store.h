// Where the service keeps the nonces it issued until each is used once:
// in this process (one instance), or in Redis, shared by every instance.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

namespace lt::service {

enum class NonceUse {
  kConsumed,     // issued by the service, not expired, and now used
  kUnknown,      // never issued, or expired
  kReplay,       // issued, and already used
  kUnavailable,  // the store cannot be reached: nothing may be verified
};
const char *NonceUseName(NonceUse u);

class NonceStore {
 public:
  virtual ~NonceStore() = default;
  // Records a fresh nonce (hex) for ttl seconds; false and *why when the
  // store cannot take it (unreachable, full, or the nonce exists already).
  virtual bool Issue(const std::string &nonce, int64_t ttl, std::string *why) = 0;
  // Uses a nonce: exactly one call ever gets kConsumed for an issued nonce,
  // from this instance or any other sharing the store.
  virtual NonceUse Consume(const std::string &nonce, std::string *why) = 0;
  // The store answers; *why otherwise.
  virtual bool Healthy(std::string *why) = 0;
  virtual const char *Kind() const = 0;
};

// In-process: at most max_nonces outstanding (a challenge beyond is refused).
std::unique_ptr<NonceStore> MemoryNonceStore(size_t max_nonces);
// Redis at url ("redis://HOST:PORT" or "redis://HOST:PORT/DB"); nothing and
// *why when the URL is not one of these. Connections are made on use, so a
// Redis that is down at start or goes away later makes calls kUnavailable,
// and they work again once it is back.
std::unique_ptr<NonceStore> RedisNonceStore(const std::string &url, int64_t ttl, std::string *why);

}  // namespace lt::service
