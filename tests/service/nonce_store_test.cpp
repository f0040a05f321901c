// The nonce stores without a server: the in-process store's single use and
// its bound, the Redis URLs it takes, and a Redis that cannot be reached
// (no call succeeds, none claims the nonce was used or unknown).
#include "service/nonce_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lt::service::MemoryNonceStore;
using lt::service::NonceUse;
using lt::service::NonceUseName;
using lt::service::RedisNonceStore;

// Drives both kinds of store through the same Issue, Consume, Healthy and Kind calls, and compares
// results by their NonceUseName text so that a failure prints a word. The memory case is one
// sequence on one store, so each expectation rests on the calls before it. A Redis store can be
// built without a server; Issue, Consume and Healthy on it then fail.
TEST(NonceStore, MemoryUsesANonceOnceAndHoldsItsBound) {
  auto store = MemoryNonceStore(2);
  std::string why;
  EXPECT_TRUE(store->Issue("aa", 60, &why));
  EXPECT_FALSE(store->Issue("aa", 60, &why));
  EXPECT_EQ(why, "the nonce exists already");
  EXPECT_TRUE(store->Issue("bb", 60, &why));
  // "aa" and "bb" fill the bound of 2. The refused "cc" must leave no trace, which is why
  // consuming it below gives kUnknown.
  EXPECT_FALSE(store->Issue("cc", 60, &why));
  EXPECT_EQ(why, "too many outstanding challenges (2)");
  EXPECT_STREQ(NonceUseName(store->Consume("aa", &why)), NonceUseName(NonceUse::kConsumed));
  // A used nonce has to be remembered, or this second try would look the same as one never issued.
  EXPECT_STREQ(NonceUseName(store->Consume("aa", &why)), NonceUseName(NonceUse::kReplay));
  EXPECT_STREQ(NonceUseName(store->Consume("cc", &why)), NonceUseName(NonceUse::kUnknown));
  EXPECT_STREQ(NonceUseName(store->Consume("bb", &why)), NonceUseName(NonceUse::kConsumed));
  EXPECT_TRUE(store->Healthy(&why));
  EXPECT_STREQ(store->Kind(), "memory");
}

TEST(NonceStore, RedisUrls) {
  const struct {
    const char *url;
    bool taken;
  } cases[] = {
      {"redis://127.0.0.1:6379", true},
      {"redis://localhost:1/3", true},
      {"redis://[::1]:6379", true},
      {"redis://host", false},
      {"http://127.0.0.1:6379", false},
      {"redis://127.0.0.1:0", false},
      {"redis://127.0.0.1:70000", false},
      {"redis://127.0.0.1:6379/db", false},
      {"redis://127.0.0.1:6379/", false},
      {"", false},
      {"redis://user:pw@127.0.0.1:6379", false},
  };
  for (const auto &c : cases) {
    std::string why;
    // A null store is the refusal. Port 1 is taken but 0 and 70000 are not, and after the slash
    // "3" passes where "db" or nothing fails.
    EXPECT_EQ(RedisNonceStore(c.url, 60, &why) != nullptr, c.taken) << c.url << ": " << why;
  }
}

TEST(NonceStore, UnreachableRedisAnswersNothing) {
  std::string why;
  auto store = RedisNonceStore("redis://127.0.0.1:1", 60, &why);  // nothing listens on port 1
  ASSERT_NE(store, nullptr) << why;
  EXPECT_FALSE(store->Issue("aa", 60, &why));
  EXPECT_NE(why.find("Redis at 127.0.0.1:1 unreachable"), std::string::npos) << why;
  EXPECT_STREQ(NonceUseName(store->Consume("aa", &why)), NonceUseName(NonceUse::kUnavailable));
  EXPECT_FALSE(store->Healthy(&why));
  EXPECT_STREQ(store->Kind(), "redis");
}

}  // namespace
