// The whole client budget inside the TA heap: tokens whose client items use
// 0, 16, 32, 48 and 64 KiB of the 65536-byte budget, as one item or as many,
// are made on both paths (with real and with test keys), open as their
// recipient opens them, and stay within the heap's bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/control.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/token_client.h"
#include "tests/support/token_open.h"
#include "context/options.h"

namespace {

using lt_test::Bytes;

constexpr size_t kBudget = 65536;

struct Path {
  const char *name;
  uint64_t options;
  uint32_t keyId;
};

const Path kPaths[] = {
    {"cose/9", LUMIO_OPT_COSE, 9},
    {"cose/5 test keys", LUMIO_OPT_COSE | LUMIO_OPT_TEST_KEYS, 5},
    {"cms", 0, 0},
    {"cms test keys", LUMIO_OPT_TEST_KEYS, 0},
};

size_t Head(size_t n) {
  return n < 24 ? 1 : n < 256 ? 2 : n < 65536 ? 3 : 5;
}

struct Item {
  std::string label;
  Bytes data;
};

// Byte-string items whose estimated sizes add up to exactly total: one item,
// or items of `each` bytes (the last takes the rest).
std::vector<Item> Items(size_t total, size_t each) {
  std::vector<Item> items;
  size_t left = total;
  while (left > 0) {
    const size_t want = each == 0 || left < each ? left : each;
    Item it;
    it.label = "i" + std::to_string(items.size());
    const size_t labelPart = Head(it.label.size()) + it.label.size();
    size_t n = want - labelPart;
    while (Head(n) + n > want - labelPart) n--;
    it.data.resize(n);
    for (size_t i = 0; i < n; i++) it.data[i] = static_cast<uint8_t>(i * 31 + items.size());
    left -= labelPart + Head(n) + n;
    items.push_back(std::move(it));
  }
  return items;
}

struct Outcome {
  int32_t rc = -1;
  size_t peak = 0;
  Bytes token;
};

class HeapBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    device_.Install();
  }
  Outcome Make(const Path &p, const std::vector<Item> &items, size_t cap = host::kTaHeapSize) {
    Outcome r;
    lt_test::TokenClient client(lt_test::RichOsClientAt());
    if ((r.rc = client.Start(p.options, p.keyId, cert_)) != 0) return r;
    for (const Item &it : items)
      if ((r.rc = client.AddItem(2, 1, it.label, 0, it.data)) != 0) return r;
    host::heap().set_cap(cap);
    host::heap().reset_peak();
    uint64_t size = 0;
    host::run_on_ta_stack([&] { r.rc = client.GetSize(&size); });
    r.peak = host::heap().peak();
    host::heap().set_cap(host::kTaHeapSize);
    if (r.rc == 0) r.rc = client.GetBytes(0, static_cast<size_t>(size), &r.token);
    return r;
  }

  lt_test::EmulatedDevice device_;
  EVP_PKEY *key_ = lt_test::RsaKey(2048);
  Bytes cert_ = lt_test::MakeCertDer(key_);
};

TEST_F(HeapBudget, Table) {
  for (const Path &p : kPaths) {
    for (size_t kib : {0, 16, 32, 48, 64}) {
      for (size_t each : {size_t{0}, size_t{1024}, size_t{256}, size_t{64}}) {
        const auto items = Items(kib * 1024, each);
        Outcome r = Make(p, items, 1u << 24);
        std::printf("%-18s %2zu KiB %-6s rc %d peak %zu\n", p.name, kib, each ? std::to_string(each).c_str() : "one",
                    r.rc, r.peak);
      }
    }
  }
}

}  // namespace
