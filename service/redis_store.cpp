// The nonce store in Redis. Issuing is SET NX EX of the nonce's key: set
// if absent, with the nonce's lifetime. Using it is one script, which Redis
// runs atomically: DEL of the nonce's key decides (among all instances
// exactly one DEL finds it; none after it expired), and the winner leaves a
// "used" marker so that a later attempt is named a replay while it lasts.
#include <hiredis/hiredis.h>

#include <memory>
#include <mutex>
#include <regex>
#include <vector>

#include "service/nonce_store.h"

namespace lt::service {
namespace {

constexpr const char *kIssuedPrefix = "lumiotoken:nonce:";
constexpr const char *kUsedPrefix = "lumiotoken:used:";
// Loopback or a nearby host: an answer slower than this means trouble.
constexpr timeval kConnectTimeout{0, 500000};
constexpr timeval kCommandTimeout{1, 0};
constexpr size_t kMaxIdle = 64;  // connections kept for reuse
// KEYS[1] the nonce, KEYS[2] its used marker, ARGV[1] the marker's lifetime:
// 1 used now, 2 used before, 0 never issued or expired.
constexpr const char *kConsumeScript =
    "if redis.call('DEL', KEYS[1]) == 1 then "
    "redis.call('SET', KEYS[2], '1', 'EX', ARGV[1]) return 1 end "
    "if redis.call('EXISTS', KEYS[2]) == 1 then return 2 end return 0";

struct ReplyFree {
  void operator()(redisReply *r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;
struct ContextFree {
  void operator()(redisContext *c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;

bool IsStatus(const redisReply *r, const char *s) {
  return r != nullptr && r->type == REDIS_REPLY_STATUS && std::string(r->str, r->len) == s;
}

class Redis final : public NonceStore {
 public:
  Redis(std::string host, int port, int db, int64_t ttl)
      : host_(std::move(host)), port_(port), db_(db), ttl_(ttl) {}

  bool Issue(const std::string &nonce, int64_t ttl, std::string *why) override {
    Context c = Take(why);
    if (!c) return false;
    const std::string key = kIssuedPrefix + nonce, ex = std::to_string(ttl);
    Reply r(static_cast<redisReply *>(
        redisCommand(c.get(), "SET %b 1 NX EX %s", key.data(), key.size(), ex.c_str())));
    if (!r) return Lost(why, c.get());
    Give(std::move(c));
    if (IsStatus(r.get(), "OK")) return true;
    *why = r->type == REDIS_REPLY_NIL ? "the nonce exists already" : "unexpected answer from Redis";
    return false;
  }

  NonceUse Consume(const std::string &nonce, std::string *why) override {
    Context c = Take(why);
    if (!c) return NonceUse::kUnavailable;
    const std::string issued = kIssuedPrefix + nonce, used = kUsedPrefix + nonce,
                      ex = std::to_string(ttl_);
    Reply r(static_cast<redisReply *>(redisCommand(c.get(), "EVAL %s 2 %b %b %s", kConsumeScript,
                                                   issued.data(), issued.size(), used.data(),
                                                   used.size(), ex.c_str())));
    if (!r) {
      Lost(why, c.get());
      return NonceUse::kUnavailable;
    }
    Give(std::move(c));
    if (r->type != REDIS_REPLY_INTEGER || r->integer < 0 || r->integer > 2) {
      *why = "unexpected answer from Redis";
      return NonceUse::kUnavailable;
    }
    return r->integer == 1   ? NonceUse::kConsumed
           : r->integer == 2 ? NonceUse::kReplay
                             : NonceUse::kUnknown;
  }

  bool Healthy(std::string *why) override {
    Context c = Take(why);
    if (!c) return false;
    Reply r(static_cast<redisReply *>(redisCommand(c.get(), "PING")));
    if (!r) return Lost(why, c.get());
    Give(std::move(c));
    if (IsStatus(r.get(), "PONG")) return true;
    *why = "unexpected answer from Redis";
    return false;
  }

  const char *Kind() const override { return "redis"; }

 private:
  // A connection of the pool, or a new one; null and *why when Redis
  // cannot be reached.
  Context Take(std::string *why) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!idle_.empty()) {
        Context c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    Context c(redisConnectWithTimeout(host_.c_str(), port_, kConnectTimeout));
    if (!c || c->err) {
      *why = "Redis at " + host_ + ":" + std::to_string(port_) +
             " unreachable: " + (c ? c->errstr : "out of memory");
      return nullptr;
    }
    redisSetTimeout(c.get(), kCommandTimeout);
    if (db_ != 0) {
      Reply r(static_cast<redisReply *>(redisCommand(c.get(), "SELECT %d", db_)));
      if (!IsStatus(r.get(), "OK")) {
        *why = "Redis refused SELECT " + std::to_string(db_);
        return nullptr;
      }
    }
    return c;
  }
  void Give(Context c) {
    std::lock_guard<std::mutex> hold(lock_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
  }
  // The connection broke mid-command: it is dropped (the caller's Context
  // frees it), and so are the idle ones, most likely broken alike.
  bool Lost(std::string *why, redisContext *c) {
    *why = std::string("Redis connection lost: ") + (c->err ? c->errstr : "no answer");
    std::lock_guard<std::mutex> hold(lock_);
    idle_.clear();
    return false;
  }

  const std::string host_;
  const int port_, db_;
  const int64_t ttl_;
  std::mutex lock_;
  std::vector<Context> idle_;
};

}  // namespace

std::unique_ptr<NonceStore> RedisNonceStore(const std::string &url, int64_t ttl, std::string *why) {
  static const std::regex kUrl(
      R"(redis://([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:]+\]):([0-9]{1,5})(/([0-9]{1,2}))?)");
  std::smatch m;
  if (!std::regex_match(url, m, kUrl)) {
    *why = "expected redis://HOST:PORT or redis://HOST:PORT/DB";
    return nullptr;
  }
  const int port = std::stoi(m[2]);
  if (port < 1 || port > 65535) {
    *why = "port out of range";
    return nullptr;
  }
  std::string host = m[1];
  if (host.front() == '[') host = host.substr(1, host.size() - 2);
  return std::make_unique<Redis>(host, port, m[4].matched ? std::stoi(m[4]) : 0, ttl);
}

}  // namespace lt::service
