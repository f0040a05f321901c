// The whole client budget inside the TA heap: tokens whose client items use
// 0, 16, 32, 48 and 64 KiB of the 65536-byte budget, as one item or as many
// of 1 KiB or 256 bytes, are made on both paths with real and with test keys,
// stay within 2.2 x the items plus a fixed part, and open as their recipient
// opens them
// (test-mode tokens are opened by the interop oracles). The peaks are
// printed as the table in docs/performance.md.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "context/client_item_heap.h"
#include "context/options.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "tests/support/budget_items.h"
#include "tests/support/cbor_reader.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/token_client.h"
#include "tests/support/token_open.h"

namespace {

using lt_test::Bytes;
using lt_test::Cbor;
using Items = std::vector<lt_test::BudgetItem>;

constexpr size_t kBudget = lt_test::kItemBudget;
// What a token needs besides its items (Start included): the token object, the context's
// certificate fields and recipient key, the credentials, the TA's own claims
// and the working areas of signing and encryption.
constexpr size_t kFixedPart = 14 * 1024 + 256;  // 256: the recipient key's hash, held and signed
constexpr double kPerItemByte = 2.2;

struct Path {
  const char *name;
  uint64_t options;
  uint32_t keyId;
  bool cms, testKeys;
};

const Path kPaths[] = {
    {"COSE, key ID 9", LUMIO_OPT_COSE, 9, false, false},
    {"COSE, test keys", LUMIO_OPT_COSE | LUMIO_OPT_TEST_KEYS, 5, false, true},
    {"CMS", 0, 0, true, false},
    {"CMS, test keys", LUMIO_OPT_TEST_KEYS, 0, true, true},
};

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
  void TearDown() override { EXPECT_EQ(host::heap().current(), 0u) << "TA heap bytes left"; }

  // Start, the items, then GetSize on the TA's stack: the heap's high-water
  // mark from the first item on, and the token.
  Outcome Make(const Path &p, const Items &items, size_t cap = host::kTaHeapSize) {
    Outcome r;
    lt_test::TokenClient client(lt_test::RichOsClientAt());
    host::heap().set_cap(cap);
    host::heap().reset_peak();
    if ((r.rc = client.Start(p.options, p.keyId, cert_)) == 0) {
      for (const lt_test::BudgetItem &it : items)
        if ((r.rc = client.AddItem(2, 1, it.label, 0, it.data)) != 0) break;
    }
    if (r.rc == 0) {
      uint64_t size = 0;
      host::run_on_ta_stack([&] { r.rc = client.GetSize(&size); });
      if (r.rc == 0) r.rc = client.GetBytes(0, static_cast<size_t>(size), &r.token);
    }
    r.peak = host::heap().peak();
    host::heap().set_cap(host::kTaHeapSize);
    return r;
  }

  // Group 1 of the token as the recipient reads it.
  Cbor OpenGroup1(const Path &p, const Bytes &token) {
    if (!p.cms)
      return lt_test::ParseCbor(lt_test::OpenCoseToken(token, key_).payload.Find(1)->bytes);
    auto content = lt_test::OpenEnvelope(token, key_, x509_.get());
    if (!content) throw std::runtime_error("the envelope does not open");
    const Cbor signedArray = lt_test::ParseCbor(*content);
    return lt_test::ParseCbor(signedArray.items.at(2).Find(1)->bytes);
  }

  void ExpectItems(const Path &p, const Bytes &token, const Items &items) {
    if (p.testKeys) return;
    try {
      const Cbor g1 = OpenGroup1(p, token);
      for (const lt_test::BudgetItem &it : items) {
        const Cbor *v = g1.Find(it.label);
        ASSERT_NE(v, nullptr) << it.label;
        EXPECT_EQ(v->bytes, it.data) << it.label;
      }
    } catch (const std::exception &e) {
      ADD_FAILURE() << p.name << ": " << e.what();
    }
  }

  lt_test::EmulatedDevice device_;
  EVP_PKEY *key_ = lt_test::RsaKey(2048);
  Bytes cert_ = lt_test::MakeCertDer(key_);
  lt_test::X509Ptr x509_ = lt_test::ParseCert(cert_);
};

// Every path and shape within the heap and its bound; the table of peaks.
TEST_F(HeapBudget, EveryShapeOfTheBudgetFits) {
  std::printf("%-16s %-10s %8s %8s %8s %8s %8s\n", "path", "items", "0 KiB", "16 KiB", "32 KiB",
              "48 KiB", "64 KiB");
  for (const Path &p : kPaths) {
    for (size_t each : {size_t{0}, size_t{1024}, size_t{256}}) {
      std::printf("%-16s %-10s", p.name,
                  each == 0      ? "one"
                  : each == 1024 ? "1 KiB each"
                                 : "256 B each");
      for (size_t kib : {0, 16, 32, 48, 64}) {
        const size_t total = kib * 1024;
        const auto items = lt_test::BudgetItems(total, each);
        const Outcome r = Make(p, items);
        ASSERT_EQ(r.rc, LUMIO_OK) << p.name << ", " << kib << " KiB, " << items.size() << " items";
        EXPECT_LE(static_cast<double>(r.peak),
                  kPerItemByte * static_cast<double>(total) + kFixedPart)
            << p.name << ", " << kib << " KiB, " << items.size() << " items";
        ExpectItems(p, r.token, items);
        std::printf(" %8zu", r.peak);
      }
      std::printf("\n");
    }
  }
}

// The largest single item the budget admits yields a token: a byte string
// of 65531 bytes under a one-letter label (2 bytes of label, a 3-byte head).
// One byte more is refused at AddDataItem, not at GetSize.
TEST_F(HeapBudget, TheLargestItemTheBudgetAdmits) {
  const lt_test::BudgetItem largest = lt_test::BudgetItems(kBudget)[0];
  ASSERT_EQ(largest.label, "i");
  ASSERT_EQ(largest.data.size(), 65531u);
  for (const Path &p : kPaths) {
    const Outcome r = Make(p, {largest});
    ASSERT_EQ(r.rc, LUMIO_OK) << p.name;
    EXPECT_LT(r.peak, host::kTaHeapSize) << p.name;
    ExpectItems(p, r.token, {largest});

    lt_test::TokenClient client(lt_test::RichOsClientAt());
    ASSERT_EQ(client.Start(p.options, p.keyId, cert_), LUMIO_OK);
    Bytes more = largest.data;
    more.push_back(0);
    EXPECT_EQ(client.AddItem(2, 1, largest.label, 0, more),
              static_cast<int32_t>(LUMIO_ERR_ITEMS_TOO_LARGE));
  }
}

// The item's bytes go from the item list into the token area once: with the
// whole budget in one item, GetSize asks for exactly one block as large as
// the item (the token area), on every path; no encoded group map holds a
// second copy beside it.
TEST_F(HeapBudget, TheItemIsCopiedIntoTheTokenOnce) {
  const lt_test::BudgetItem largest = lt_test::BudgetItems(kBudget)[0];
  for (const Path &p : kPaths) {
    lt_test::TokenClient client(lt_test::RichOsClientAt());
    ASSERT_EQ(client.Start(p.options, p.keyId, cert_), LUMIO_OK) << p.name;
    ASSERT_EQ(client.AddItem(2, 1, largest.label, 0, largest.data), LUMIO_OK) << p.name;
    host::heap().record_requests(true);
    uint64_t size = 0;
    ASSERT_EQ(client.GetSize(&size), LUMIO_OK) << p.name;
    size_t large = 0;
    for (uint32_t r : host::heap().requests())
      if (r >= largest.data.size()) large++;
    host::heap().record_requests(false);
    EXPECT_EQ(large, 1u) << p.name << ": only the token area is as large as the item";
    Bytes token;
    ASSERT_EQ(client.GetBytes(0, static_cast<size_t>(size), &token), LUMIO_OK) << p.name;
    ExpectItems(p, token, {largest});
  }
}

// The smallest items the caller's heap bound admits for the whole budget
// (one byte less each and AddDataItem refuses the last ones with 33) still
// make a token within the heap.
TEST_F(HeapBudget, TheSmallestItemsThatFillTheBudget) {
  const auto items = lt_test::BudgetItems(kBudget, 222);
  ASSERT_EQ(items.size(), 296u);
  for (const Path &p : kPaths) {
    const Outcome r = Make(p, items);
    ASSERT_EQ(r.rc, LUMIO_OK) << p.name;
    EXPECT_LT(r.peak, host::kTaHeapSize) << p.name;
    ExpectItems(p, r.token, items);
    std::printf("%s, %zu items of 222 bytes: peak %zu\n", p.name, items.size(), r.peak);
  }
  EXPECT_EQ(Make(kPaths[0], lt_test::BudgetItems(kBudget, 221)).rc,
            static_cast<int32_t>(LUMIO_ERR_ITEMS_TOO_LARGE));
}

// One caller cannot fill the heap, however many token objects it opens: two
// objects of one client add close items (the most heap for the least
// budget) until they are refused, and another client's token with a 16 KiB
// item still completes on both paths and opens for its recipient.
TEST_F(HeapBudget, OneCallerCannotFillTheHeap) {
  Bytes closeItem(24, 0);
  closeItem[0] = 8;  // type 8 (close), group 1
  closeItem[4] = 1;
  host::CredentialsConfig victim = lt_test::RichOsClientAt();
  victim.client->uid = 10999;
  const lt_test::BudgetItem big{"big", Bytes(16384, 0x16)};
  for (const Path &p : {kPaths[0], kPaths[2]}) {
    SCOPED_TRACE(p.name);
    lt_test::TokenClient a(lt_test::RichOsClientAt()), b(lt_test::RichOsClientAt());
    ASSERT_EQ(a.Start(p.options, p.keyId, cert_), LUMIO_OK);
    ASSERT_EQ(b.Start(p.options, p.keyId, cert_), LUMIO_OK);
    size_t inA = 0, inB = 0;
    int32_t ra = 0, rb = 0;
    while ((ra = a.AddRaw(closeItem, {}, {})) == LUMIO_OK) inA++;
    while ((rb = b.AddRaw(closeItem, {}, {})) == LUMIO_OK) inB++;
    EXPECT_EQ(ra, static_cast<int32_t>(LUMIO_ERR_ITEMS_TOO_LARGE));
    EXPECT_EQ(rb, static_cast<int32_t>(LUMIO_ERR_ITEMS_TOO_LARGE));
    EXPECT_EQ(inA + inB, CLIENT_ITEM_HEAP_PER_CALLER / 80u) << "one bound for both objects";

    lt_test::TokenClient v(victim);
    ASSERT_EQ(v.Start(p.options, p.keyId, cert_), LUMIO_OK);
    ASSERT_EQ(v.AddItem(2, 1, big.label, 0, big.data), LUMIO_OK);
    uint64_t size = 0;
    int32_t rc = -1;
    host::run_on_ta_stack([&] { rc = v.GetSize(&size); });
    ASSERT_EQ(rc, LUMIO_OK);
    Bytes token;
    ASSERT_EQ(v.GetBytes(0, static_cast<size_t>(size), &token), LUMIO_OK);
    ExpectItems(p, token, {big});
  }
}

// Every allocation failing in turn with the whole budget in use: out of
// memory (10) on both paths, never a partial token, nothing left behind.
TEST_F(HeapBudget, EveryAllocationFailureWithTheWholeBudget) {
  const auto items = lt_test::BudgetItems(kBudget);
  for (const Path &p : {kPaths[0], kPaths[2]}) {
    bool succeeded = false;
    for (uint32_t n = 1; n < 400 && !succeeded; n++) {
      lt_test::TokenClient client(lt_test::RichOsClientAt());
      ASSERT_EQ(client.Start(p.options, p.keyId, cert_), LUMIO_OK);
      ASSERT_EQ(client.AddItem(2, 1, items[0].label, 0, items[0].data), LUMIO_OK);
      const size_t held = host::heap().current();
      host::faults().fail_alloc_after(n);
      uint64_t size = 0;
      const int32_t rc = client.GetSize(&size);
      host::faults().clear("vael_malloc");
      if (rc == 0) {
        succeeded = true;
        continue;
      }
      EXPECT_EQ(rc, LUMIO_ERR_NO_MEMORY) << p.name << ", allocation " << n;
      EXPECT_EQ(client.ctx().token.ptr, nullptr) << p.name << ", allocation " << n;
      EXPECT_LT(host::heap().current(), held) << "the items are gone, nothing else is held";
    }
    EXPECT_TRUE(succeeded) << p.name;
  }
}

}  // namespace
