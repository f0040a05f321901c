// Which collectors run for a token, in which order, on the item list that
// GetSize then encodes.
#include "token/claim_selection.h"

#include <gtest/gtest.h>

#include <regex>

#include "claims/credentials.h"
#include "claims_test_util.h"
#include "context/options.h"
#include "context/result.h"
#include "fake_credentials.h"

using namespace lt_test;

namespace {

using Labels = std::vector<std::string>;

// Each test fills a zeroed ctx_ with options, flags and a caller's credentials, runs CollectClaims
// over it and compares the items it appended, in order, as "group:label". The record and the item
// list both own TA heap, so they live in the fixture and are released with it.
class ClaimSelectionTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ctx_ = SvcCtx{};
  }
  void TearDown() override {
    // Both must be freed before the base TearDown, which compares the heap in use with its level
    // at SetUp.
    DIList_Free(&ctx_.items);
    InvokerCredsDeinit(&ctx_.creds);
    HostTest::TearDown();
  }
  // A rich-OS caller with the simulated credentials.
  void RichOsCaller(uint64_t options) {
    ctx_.options = options;
    // The sample record is fetched whatever the options say, so a real-mode test (options 0) still
    // has a certificate to hash.
    ASSERT_EQ(GetInvokerCreds(LUMIO_OPT_SIMULATED, VaelObject{nullptr, nullptr}, &ctx_.creds),
              LUMIO_OK);
  }
  // Checks the result without stopping, so a failing run still returns the items appended before
  // the failure.
  Labels Collect(uint32_t expected = LUMIO_OK) {
    EXPECT_EQ(CollectClaims(&ctx_), expected);
    Labels out;
    for (const DataItem *i = ctx_.items.first; i != nullptr; i = i->next)
      out.push_back(std::to_string(i->group) + ":" + (i->label ? i->label : ""));
    return out;
  }
  SvcCtx ctx_{};
};

TEST_F(ClaimSelectionTest, RichOsCallerInOrder) {
  RichOsCaller(LUMIO_OPT_SIMULATED);
  EXPECT_EQ(Collect(), (Labels{"1:", "3:RTIC", "3:AndroidApp"}));
  ASSERT_EQ(host::logs().count("Added the item that originate in the lumioTokenTA"), 1u);
  const std::regex line(
      "CollectClaims\\[[0-9]+\\]: Added the item that originate in the lumioTokenTA\n");
  size_t matches = 0;
  for (const auto &l : host::logs().lines()) matches += std::regex_match(l, line) ? 1 : 0;
  EXPECT_EQ(matches, 1u);
}

TEST_F(ClaimSelectionTest, Bit60DropsOnlyRtic) {
  RichOsCaller(LUMIO_OPT_SIMULATED | LUMIO_OPT_NO_RTIC);
  EXPECT_EQ(Collect(), (Labels{"1:", "3:AndroidApp"}));
}

TEST_F(ClaimSelectionTest, Bit31KeepsOnlyTimeAndLargeRtic) {
  RichOsCaller(LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL | LUMIO_OPT_LOCATION);
  // Location is asked for as well, yet the minimal token leaves it out together with the app
  // claim.
  EXPECT_EQ(Collect(), (Labels{"1:", "3:RTIC"}));
  // 114 bytes is the length of kSimReportLarge; the requested-size report has only 51.
  EXPECT_EQ(ctx_.items.last->length, 114u);
  EXPECT_TRUE(host::logs().contains("Added the item that originate in the lumioTokenTA"));
}

TEST_F(ClaimSelectionTest, TACallerGetsTAClaim) {
  FakeCredentials creds;
  creds.answers["n"] = Text("peer");
  ctx_.options = LUMIO_OPT_NO_RTIC;
  ctx_.flags = SVC_FLAG_CALLER_IS_TA;
  ctx_.credentials = creds.object();
  host::clock().set_uptime_ms(0);
  // Real mode has a time item only once trusted time is set; the fixture starts with none.
  SetTime(1477777777);
  EXPECT_EQ(Collect(), (Labels{"1:", "3:TA"}));
  EXPECT_EQ(ToHex(ItemData(ctx_.items.last)), "a1644e616d656470656572");
  EXPECT_EQ(creds.queries["n"], 1);  // asked once for both passes
}

TEST_F(ClaimSelectionTest, SimulatedTACaller) {
  ctx_.options = LUMIO_OPT_SIMULATED;
  ctx_.flags = SVC_FLAG_CALLER_IS_TA;
  EXPECT_EQ(Collect(), (Labels{"1:", "3:RTIC", "3:TA"}));
}

TEST_F(ClaimSelectionTest, LocationBetweenRticAndApp) {
  RichOsCaller(LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION);
  EXPECT_EQ(Collect(), (Labels{"1:", "3:RTIC", "3:Loc", "3:AndroidApp"}));
}

TEST_F(ClaimSelectionTest, LocationWithoutPermissionFails) {
  ctx_.options = LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION;  // an empty record grants nothing
  // Time and RTIC were appended before the refusal and stay on the list; the app claim is never
  // reached.
  EXPECT_EQ(Collect(LUMIO_ERR_LOCATION_PERMISSION), (Labels{"1:", "3:RTIC"}));
}

TEST_F(ClaimSelectionTest, FeatureFlagWithEmptyTableAddsNothing) {
  RichOsCaller(LUMIO_OPT_SIMULATED);
  ctx_.flags = SVC_FLAG_FEATURE_CONFIG;
  EXPECT_EQ(Collect(), (Labels{"1:", "3:RTIC", "3:AndroidApp"}));
  EXPECT_EQ(host::faults().calls("vael_fuse_read"), 0u);
  EXPECT_EQ(host::faults().calls("vael_cfg_getpropval"), 0u);
}

TEST_F(ClaimSelectionTest, ClientTimeItemComesFirst) {
  RichOsCaller(LUMIO_OPT_SIMULATED);
  ASSERT_EQ(DIList_AddData(&ctx_.items, DI_GROUP_CLIENT, DI_TYPE_INT, "Time", nullptr, 0, 5, 0),
            LUMIO_OK);
  EXPECT_EQ(Collect(), (Labels{"1:Time", "1:", "3:RTIC", "3:AndroidApp"}));
  // Both items are in group 1 and share one map of two entries, each keyed "Time": first the
  // client's 5, then tag 1 with 0x58151971 = 1477777777. The repeated key is kept.
  EXPECT_EQ(ToHex(EncodeGroup(&ctx_.items, DI_GROUP_CLIENT)),
            "a26454696d65056454696d65c11a58151971");
}

TEST_F(ClaimSelectionTest, RealModeWithoutTrustedTime) {
  RichOsCaller(0);
  EXPECT_EQ(Collect(), (Labels{"3:RTIC", "3:AndroidApp"}));
  EXPECT_EQ(host::rtic_observed().requests, (std::vector<uint64_t>{0x20}));
}

TEST_F(ClaimSelectionTest, FirstFailureStops) {
  RichOsCaller(LUMIO_OPT_SIMULATED);
  host::faults().fail_alloc_after(1);  // AddTime's append
  EXPECT_EQ(Collect(LUMIO_ERR_NO_MEMORY), Labels{});
  EXPECT_FALSE(host::logs().contains("Added the item"));

  host::faults().reset();
  ctx_.options = 0;
  // With options 0 and no trusted time there is no time item, and an RTIC that never opens is
  // skipped without an error. The hash failure is therefore the first one reported, with the list
  // still empty.
  host::install_rtic({.open_failures = host::kRticOpenAlways});
  host::faults().fail("vael_hash");  // the AndroidApp certificate hash
  EXPECT_EQ(Collect(LUMIO_ERR_HASH), Labels{});
  EXPECT_TRUE(host::logs().contains("Added the item"));
}

TEST_F(ClaimSelectionTest, EveryAllocationFailureIsReported) {
  for (lt_test::AllocationFailures f;;) {
    DIList_Free(&ctx_.items);
    InvokerCredsDeinit(&ctx_.creds);
    // The record is rebuilt before Arm, so only allocations made by CollectClaims are failed.
    RichOsCaller(LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION | LUMIO_OPT_APP_CERT);
    SCOPED_TRACE(f.Arm());
    uint32_t rc = CollectClaims(&ctx_);
    if (!f.Hit()) {
      EXPECT_EQ(rc, LUMIO_OK);
      break;
    }
    // No lost allocation is tolerated here, unlike a TA caller's row buffers, where a loss only
    // shortens the map.
    EXPECT_NE(rc, LUMIO_OK);
  }
}

}  // namespace

namespace {

TEST_F(ClaimSelectionTest, FitsTheTAStack) {
  RichOsCaller(LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION | LUMIO_OPT_APP_CERT);
  // Starts as a failure, so the check below also proves that the callback ran.
  uint32_t rc = 1;
  const size_t used = host::run_on_ta_stack([&] { rc = CollectClaims(&ctx_); });
  EXPECT_EQ(rc, LUMIO_OK);
  EXPECT_LT(used, host::kTaStackSize);
  std::printf("CollectClaims stack use: %zu bytes\n", used);
}

}  // namespace
