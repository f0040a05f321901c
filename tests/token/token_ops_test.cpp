// Every operation of a token object, on either path, runs on a stack of
// exactly host::kTaStackSize bytes (guard page below) within the TA's heap.
// Each case prints its high-water marks and heap peak: the figures recorded
// for x86-64 and AArch64 in docs/architecture.md come from here.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/options.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/token_client.h"

namespace {

struct PathCase {
  const char *name;
  uint64_t options;
  uint32_t key_id;
};

constexpr uint64_t kClaims = LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION | LUMIO_OPT_FEATURE_CONFIG;

// The COSE path with its device key and the default CMS path, each with
// every claim the rich-OS client may ask for; and both with test keys, whose
// fixed signatures and keys leave the platform's RSA and ECDSA out, so that
// their marks are mostly the TA's own frames.
const PathCase kPaths[] = {
    {"COSE", LUMIO_OPT_COSE | kClaims, 11},
    {"CMS", kClaims, 0},
    {"COSE_test_keys", LUMIO_OPT_COSE | kClaims | LUMIO_OPT_TEST_KEYS, 5},
    {"CMS_test_keys", kClaims | LUMIO_OPT_TEST_KEYS, 0},
};

const lt_test::Bytes &RecipientCert() {
  static const lt_test::Bytes cert = lt_test::MakeCertDer(lt_test::RsaKey(2048));
  return cert;
}

// A rich-OS app with a signing certificate and the fine-location permission.
host::CredentialsConfig LocatedApp() {
  host::RichOsClient app;
  app.time_ms = lt_test::kClientTimeMs;
  app.certs = {RecipientCert()};
  app.permissions = {"android.permission.ACCESS_FINE_LOCATION"};
  return host::rich_os_client_credentials(app);
}

class TokenOpsOnTaStack : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    host::reset_all();
    device_.Install();
    WarmUp();
  }

  // One token of each path first, on the ordinary stack: the TA's loading and
  // OpenSSL's one-time set-up stay out of the figures, which are then the
  // same whichever case runs first.
  static void WarmUp() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const PathCase &p : kPaths) {
      lt_test::TokenClient client(LocatedApp());
      lt_test::Bytes token;
      ASSERT_EQ(client.MakeToken(p.options, p.key_id, RecipientCert(), "warm-up", &token), LUMIO_OK)
          << p.name;
    }
  }
  void TearDown() override { device_.Uninstall(); }

  // Runs op on the TA's stack; it must succeed. Prints and returns the
  // high-water mark.
  size_t OnTaStack(const char *op, const std::function<int32_t()> &fn) {
    int32_t rc = -1;
    const size_t used = host::run_on_ta_stack([&] { rc = fn(); });
    EXPECT_EQ(rc, LUMIO_OK) << op;
    EXPECT_GT(used, 0u) << op;
    EXPECT_LT(used, host::kTaStackSize) << op;
    std::printf("stack %-14s %-11s %5zu bytes\n", GetParam().name, op, used);
    RecordProperty(std::string("stack_") + op, static_cast<int>(used));
    return used;
  }

  lt_test::EmulatedDevice device_;
};

TEST_P(TokenOpsOnTaStack, EveryOperationFitsTheStackAndTheHeap) {
  const PathCase &p = GetParam();
  lt_test::TokenClient client;
  host::heap().reset_peak();
  OnTaStack("Open", [&] { return client.Open(LocatedApp()); });
  OnTaStack("SetTime", [&] { return client.SetTime(0); });
  OnTaStack("Start", [&] { return client.Start(p.options, p.key_id, RecipientCert()); });
  OnTaStack("AddDataItem", [&] { return client.AddText("Nonce", "n-1"); });
  const lt_test::Bytes blob(4096, 0x5A);
  OnTaStack("AddDataItem", [&] { return client.AddItem(2, 1, "Blob", 0, blob); });
  uint64_t size = 0;
  OnTaStack("GetSize", [&] { return client.GetSize(&size); });
  ASSERT_GT(size, blob.size());
  lt_test::Bytes token;
  OnTaStack("GetBytes", [&] { return client.GetBytes(0, static_cast<size_t>(size), &token); });
  EXPECT_EQ(token.size(), size);
  OnTaStack("Finish", [&] { return client.Finish(); });
  OnTaStack("Retain", [&] { return client.object().Retain(); });
  OnTaStack("Release", [&] { return client.object().Invoke(VAEL_OP_RELEASE, nullptr, 0); });
  OnTaStack("LastRelease", [&] { return client.object().Release(); });
  EXPECT_EQ(host::heap().current(), 0u) << "nothing left on the TA heap";
  EXPECT_LT(host::heap().peak(), host::kTaHeapSize);
  std::printf("heap  %-14s peak %zu bytes, token %llu bytes\n", p.name, host::heap().peak(),
              static_cast<unsigned long long>(size));
  RecordProperty("heap_peak", static_cast<int>(host::heap().peak()));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, TokenOpsOnTaStack, ::testing::ValuesIn(kPaths),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
