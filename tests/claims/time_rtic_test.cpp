// The time and runtime-integrity claims: byte-exact simulated values, the
// service exchange and every way the service can let the TA down.
#include "claims/time_rtic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "base/alloc.h"
#include "claims_test_util.h"
#include "context/options.h"
#include "context/result.h"

using namespace lt_test;

namespace {

class TimeTest : public HostTest {};
class RticTest : public HostTest {};

// The simulated value is a fixed timestamp, 0x58151971 or 1477777777, so the host clock must not
// reach it. The item is raw because its bytes already hold both the text "Time" and the value
// under CBOR tag 1. That is why its label is null and its count is 2, while the encoded group is a
// map of one pair (a1).
TEST_F(TimeTest, SimulatedTimeIsFixedAndTagged) {
  SetTime(1234);  // ignored in simulated mode
  ItemList items;
  ASSERT_EQ(AddTime(&items, LUMIO_OPT_SIMULATED), LUMIO_OK);
  ASSERT_EQ(items.size(), 1u);
  const DataItem *it = items.at(0);
  EXPECT_EQ(it->group, DI_GROUP_CLIENT);
  EXPECT_EQ(it->type, DI_TYPE_RAW);
  EXPECT_EQ(it->label, nullptr);
  EXPECT_EQ(it->count, 2u);
  EXPECT_EQ(ToHex(ItemData(it)), "6454696d65c11a58151971");
  EXPECT_EQ(ToHex(EncodeGroup(&items.list, DI_GROUP_CLIENT)), "a16454696d65c11a58151971");
}

// No time has been set here, and that is not an error: the call succeeds and leaves the list
// empty.
TEST_F(TimeTest, NoTrustedTimeNoClaim) {
  ItemList items;
  EXPECT_EQ(AddTime(&items, 0), LUMIO_OK);
  EXPECT_EQ(items.size(), 0u);
}

TEST_F(TimeTest, TrustedTimeAdvancesWithUptime) {
  host::clock().set_uptime_ms(5000);
  SetTime(1700000000);
  // 42999 ms have passed since the time was set. The claim counts whole seconds and drops the
  // remainder, so it moves on by 42 and not 43.
  host::clock().set_uptime_ms(5000 + 42999);
  ItemList items;
  ASSERT_EQ(AddTime(&items, 0), LUMIO_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ToHex(ItemData(items.at(0))), "6454696d65c11a6553f12a");  // 1700000042
}

// 0x123456789 needs 33 bits, so the CBOR head changes from 1a with four bytes to 1b with eight.
// Cutting the value to 32 bits would give 0x23456789.
TEST_F(TimeTest, TimesBeyond32BitsStillFit) {
  host::clock().set_uptime_ms(0);
  SetTime(0x123456789ull);
  ItemList items;
  ASSERT_EQ(AddTime(&items, 0), LUMIO_OK);
  EXPECT_EQ(ToHex(ItemData(items.at(0))), "6454696d65c11b0000000123456789");
}

// Unlike a missing time, a failed allocation is reported to the caller, and no half-built item may
// stay in the list.
TEST_F(TimeTest, OutOfMemoryAddsNothing) {
  host::faults().fail_alloc_after(1);
  ItemList items;
  EXPECT_EQ(AddTime(&items, LUMIO_OPT_SIMULATED), LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(items.size(), 0u);
}

// Bit 5 is always set, and bits 6 and 18 to 23 are cleared; the all-ones input shows exactly which
// bits get lost. Everything else passes through, so 0x80000008 keeps bits 31 and 3 and becomes
// 0x80000028.
TEST(RticRequest, WordClearsAndSetsItsBits) {
  EXPECT_EQ(RTIC_RequestWord(0x1), 0x21u);
  EXPECT_EQ(RTIC_RequestWord(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFFF03FFBFull);
  EXPECT_EQ(RTIC_RequestWord(0x80000008ull), 0x80000028ull);
}

// Bit 3 selects between the two 51-byte reports, but the minimal option overrides it: both minimal
// rows expect the same 114-byte report.
TEST_F(RticTest, SimulatedReportsByteForByte) {
  struct Case {
    uint64_t options;
    const char *report;
    size_t size;
  } cases[] = {
      {0x1, kSimReportDefault, 51},
      {0x9, kSimReportRequested, 51},
      {0x1 | LUMIO_OPT_MINIMAL, kSimReportLarge, 114},
      {0x9 | LUMIO_OPT_MINIMAL, kSimReportLarge, 114},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    ItemList items;
    ASSERT_EQ(AddRTIC(&items, c.options), LUMIO_OK);
    ASSERT_EQ(items.size(), 1u);
    const DataItem *it = items.at(0);
    EXPECT_EQ(it->group, DI_GROUP_TA);
    EXPECT_EQ(it->type, DI_TYPE_LABELLED_RAW);
    EXPECT_STREQ(it->label, "RTIC");
    EXPECT_EQ(it->length, c.size);
    EXPECT_EQ(ToHex(ItemData(it)), c.report);
    // The item's own bytes are the bare report. The label "RTIC" (64 52544943) is added only when
    // the group is encoded, unlike the time item, which carries its label inside its data.
    EXPECT_EQ(ToHex(EncodeGroup(&items.list, DI_GROUP_TA)), std::string("a16452544943") + c.report);
  }
  EXPECT_EQ(host::rtic_observed().open_attempts, 0u) << "simulated mode never asks the service";
}

TEST_F(RticTest, ServiceReportGoesInUnchanged) {
  // The report is {"key": true, "num": 1000}, one complete map, so it passes the check that a
  // report is a single CBOR item.
  const Bytes report = Hex("a2 63 6b6579 f5 63 6e756d 1903e8");
  host::install_rtic({.report = report});
  ItemList items;
  ASSERT_EQ(AddRTIC(&items, 0x8), LUMIO_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ItemData(items.at(0)), report);
  const auto &seen = host::rtic_observed();
  // Opens and releases must balance, or the service object would leak. The option 0x8 reaches the
  // service as 0x28 because bit 5 is added on the way.
  EXPECT_EQ(seen.opens, 1u);
  EXPECT_EQ(seen.releases, 1u);
  ASSERT_EQ(seen.requests.size(), 1u);
  EXPECT_EQ(seen.requests[0], 0x28u);
  EXPECT_EQ(seen.capacities[0], RTIC_REPORT_BUF_SIZE);
  EXPECT_TRUE(seen.bad_calls.empty());
}

TEST_F(RticTest, LargeFormUsesTheHeapBuffer) {
  // The three head bytes plus 4997 bytes of content fill all 5000 bytes. With any other length in
  // the head the buffer would not be one complete item, and the claim would be dropped for that
  // reason instead of testing the size.
  Bytes big(5000, 0x41);
  big[0] = 0x59;  // a 4997-byte byte string
  big[1] = 0x13;
  big[2] = 0x85;
  host::install_rtic({.report = big});
  {
    ItemList items;
    ASSERT_EQ(AddRTIC(&items, LUMIO_OPT_MINIMAL), LUMIO_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ItemData(items.at(0)), big);
    EXPECT_EQ(host::rtic_observed().capacities.back(), RTIC_LARGE_REPORT_BUF_SIZE);
    EXPECT_EQ(host::rtic_observed().requests.back(), RTIC_RequestWord(LUMIO_OPT_MINIMAL));
  }
  {
    // Without bit 31 the 1024-byte buffer cannot take it: no report, no claim.
    ItemList items;
    ASSERT_EQ(AddRTIC(&items, 0), LUMIO_OK);
    EXPECT_EQ(items.size(), 0u);
  }
}

// With no report installed, the service derives one from the word it receives. Matching the report
// for 0x80000028 rather than 0x80000008 proves that the converted word was sent.
TEST_F(RticTest, ReportBuiltFromTheRequestWord) {
  ItemList items;
  ASSERT_EQ(AddRTIC(&items, 0x80000008ull), LUMIO_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ItemData(items.at(0)), host::rtic_report_for_request(0x80000028ull));
}

// One failed open costs one log line and a second attempt, which succeeds. The line naming
// CDH_RTIC_UID belongs to the final failure, so it must not appear here.
TEST_F(RticTest, OpenFailingOnceIsRetried) {
  host::install_rtic({.open_failures = 1});
  ItemList items;
  ASSERT_EQ(AddRTIC(&items, 0), LUMIO_OK);
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(host::rtic_observed().open_attempts, 2u);
  EXPECT_EQ(host::logs().count("GetRealRTICData["), 1u);
  EXPECT_EQ(host::logs().count(": vael_open error, nReturn = -2"), 1u);
  EXPECT_FALSE(host::logs().contains("CDH_RTIC_UID"));
}

// Two attempts are the limit. After that the call still returns OK without a claim, so a service
// that cannot be opened does not stop the token.
TEST_F(RticTest, OpenFailingTwiceGivesNoClaim) {
  host::install_rtic({.open_failures = host::kRticOpenAlways});
  ItemList items;
  ASSERT_EQ(AddRTIC(&items, 0), LUMIO_OK);
  EXPECT_EQ(items.size(), 0u);
  EXPECT_EQ(host::rtic_observed().open_attempts, 2u);
  const auto &lines = host::logs().lines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 is a starts-with test. The text between the brackets is left unchecked,
  // and the next check resumes at the closing bracket.
  EXPECT_EQ(lines[0].rfind("GetRealRTICData[", 0), 0u);
  EXPECT_NE(lines[0].find("]: vael_open error, nReturn = -2"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("GetRealRTICData[", 0), 0u);
  EXPECT_NE(lines[1].find("]: vael_open - CDH_RTIC_UID - error, uid = 70, nReturn = -2"),
            std::string::npos);
}

TEST_F(RticTest, ServiceMissingGivesNoClaim) {
  host::services().remove(host::kRticServiceId);
  ItemList items;
  ASSERT_EQ(AddRTIC(&items, 0), LUMIO_OK);
  EXPECT_EQ(items.size(), 0u);
  EXPECT_TRUE(host::logs().contains("CDH_RTIC_UID"));
}

// Every row opens the service successfully and then gets no usable report. The reported size is
// checked against the buffer before it is used: one byte over is refused just like UINT64_MAX.
TEST_F(RticTest, RefusalsAndEmptyReportsGiveNoClaim) {
  struct Case {
    const char *what;
    host::RticConfig cfg;
  } cases[] = {
      {"refused", {.report_result = 5}},
      {"size 0", {.reported_size = 0}},
      {"nothing to say", {.report_from_request = false}},
      {"claims more than the buffer", {.reported_size = RTIC_REPORT_BUF_SIZE + 1}},
      {"claims a huge size", {.reported_size = UINT64_MAX}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Installing again also restarts the observed counts, which each row relies on when it expects
    // exactly one release.
    host::install_rtic(c.cfg);
    ItemList items;
    EXPECT_EQ(AddRTIC(&items, 0), LUMIO_OK);
    EXPECT_EQ(items.size(), 0u);
    EXPECT_EQ(host::rtic_observed().releases, 1u) << "the object is released after use";
  }
  // The large buffer has the same bound.
  host::install_rtic({.reported_size = RTIC_LARGE_REPORT_BUF_SIZE + 1});
  ItemList items;
  EXPECT_EQ(AddRTIC(&items, LUMIO_OPT_MINIMAL), LUMIO_OK);
  EXPECT_EQ(items.size(), 0u);
}

// The report becomes one item of group 3: anything but exactly one complete
// item using every reported byte would shift the claims after it.
TEST_F(RticTest, ReportMustBeOneCompleteItem) {
  struct Case {
    const char *what;
    const char *report;
    std::optional<uint64_t> reported;  // the written length when absent
    bool claim;
  } cases[] = {
      {"one map", "a1616101", std::nullopt, true},
      {"one integer", "01", std::nullopt, true},
      {"nested to the limit (ten arrays)", "8181818181818181818101", std::nullopt, true},
      {"reported size cuts the map short", "a1616101", 3, false},
      {"two items", "a1616101 02", std::nullopt, false},
      {"an open map head after the map", "a1616101 a1", std::nullopt, false},
      {"an array missing its members", "82 01", std::nullopt, false},
      {"eleven arrays deep", "818181818181818181818101", std::nullopt, false},
      // Well-formed however it is written (RFC 8949 section 3).
      {"indefinite-length array", "9f 01 ff", std::nullopt, true},
      {"indefinite-length map", "bf 6474797065 646c697665 ff", std::nullopt, true},
      {"indefinite-length map broken after a label", "bf 6474797065 ff", std::nullopt, false},
      {"a lone break", "ff", std::nullopt, false},
      {"a text string that is not UTF-8", "a1 6474797065 634e6fff", std::nullopt, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::logs().clear();
    host::install_rtic({.report = Hex(c.report), .reported_size = c.reported});
    ItemList items;
    ASSERT_EQ(AddRTIC(&items, 0), LUMIO_OK);
    if (c.claim) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(ToHex(ItemData(items.at(0))), ToHex(Hex(c.report)));
      EXPECT_TRUE(host::logs().lines().empty());
    } else {
      EXPECT_EQ(items.size(), 0u);
      EXPECT_TRUE(host::logs().contains("AddRTIC["));
      EXPECT_TRUE(host::logs().contains("is not one CBOR item"));
    }
  }
}

TEST_F(RticTest, ReportBuffersStartZeroed) {
  // The service writes 3 bytes but reports 4: the fourth comes from the
  // buffer, which holds zeros, never what the heap held before.
  host::install_rtic({.report = Hex("a16161"), .reported_size = 4});
  // Leaves a freed block of the large buffer's size filled with 0xEE, so a heap buffer that reuses
  // it without clearing would show 0xEE as the fourth byte. With zeros the report reads a1 61 61
  // 00, the complete map {"a": 0}.
  void *stale = _lumiot_malloc(RTIC_LARGE_REPORT_BUF_SIZE);
  ASSERT_NE(stale, nullptr);
  memset(stale, 0xEE, RTIC_LARGE_REPORT_BUF_SIZE);
  _lumiot_free(stale);
  for (uint64_t options : {uint64_t{0}, LUMIO_OPT_MINIMAL}) {
    SCOPED_TRACE(options);
    ItemList items;
    ASSERT_EQ(AddRTIC(&items, options), LUMIO_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ToHex(ItemData(items.at(0))), "a1616100");
  }
}

// The report call itself fails after a successful open, so the object must still be released.
TEST_F(RticTest, ReportFaultGivesNoClaim) {
  host::faults().fail("rtic_report");
  ItemList items;
  EXPECT_EQ(AddRTIC(&items, 0), LUMIO_OK);
  EXPECT_EQ(items.size(), 0u);
  EXPECT_EQ(host::rtic_observed().releases, 1u);
}

TEST_F(RticTest, OutOfMemory) {
  for (uint64_t options :
       {uint64_t{0}, LUMIO_OPT_MINIMAL, LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL}) {
    for (lt_test::AllocationFailures f;;) {
      SCOPED_TRACE(testing::Message() << "options " << options << " allocation " << f.Arm());
      ItemList items;
      uint32_t rc = AddRTIC(&items, options);
      if (!f.Hit()) {
        EXPECT_EQ(rc, LUMIO_OK);
        EXPECT_EQ(items.size(), 1u);
        break;
      }
      EXPECT_EQ(rc, LUMIO_ERR_NO_MEMORY);
      EXPECT_EQ(items.size(), 0u);
    }
  }
}

}  // namespace
