// The feature-configuration claim over the three-row test table
// (feature_table_test.inc): fuses, the OEM's force-disable list, and every
// way the fuses, the property and the heap can fail.
#include "claims/feature_config.h"

#include <gtest/gtest.h>

#include "claims_test_util.h"
#include "context/result.h"

using namespace lt_test;

namespace {

constexpr uint32_t kRowA = 0x100, kRowB = 0x104, kRowC = 0x108;

class FeatureConfigTest : public HostTest {
 protected:
  // An OEM list that forces nothing off, unless a test installs another.
  void SetUp() override {
    HostTest::SetUp();
    OemList(host::cbor_text_array({}));
  }
  // Fuse rows: which of A, B, C are blown (each through its own mask).
  void Fuses(bool a, bool b, bool c) {
    host::FuseConfig cfg;
    cfg.rows[kRowA] = {a ? 0x1ull : 0x2ull};
    cfg.rows[kRowB] = {b ? 0x20ull : 0x1ull};
    cfg.rows[kRowC] = {c ? (0x100ull << 32) : 0x100ull};  // second word only counts
    host::install_fuses(cfg);
  }
  void OemList(const Bytes &data, uint32_t type = host::kForceDisableType) {
    host::ConfigProps props;
    props.props[host::kForceDisableProperty] = {type, data};
    host::install_config_props(props);
  }
  // The claim's bytes, or "" when none was appended.
  std::string Claim(uint32_t expected_rc = LUMIO_OK) {
    ItemList items;
    EXPECT_EQ(AddFeatureConfig(&items), expected_rc);
    if (items.size() == 0) return "";
    EXPECT_EQ(items.size(), 1u);
    const DataItem *it = items.at(0);
    EXPECT_EQ(it->group, DI_GROUP_TA);
    EXPECT_EQ(it->type, DI_TYPE_LABELLED_RAW);
    EXPECT_STREQ(it->label, "FeatureConfig");
    return ToHex(ItemData(it));
  }
};

// {"features": {...}, "fuses": n}
const char *kOnlyB = "a2686665617475726573a16546656174420165667573657302";
const char *kOnlyBDisabled = "a2686665617475726573a16546656174420065667573657300";
const char *kNone = "a2686665617475726573a065667573657300";
const char *kAll = "a2686665617475726573a365466561744101654665617442016546656174430165667573657307";

TEST(FeatureTable, TestTableIsCompiledIn) {
  ASSERT_EQ(NUM_FEATURE_CONFIGS, 3u);
  EXPECT_STREQ(FEATURE_CONFIGS[1].name, "FeatB");
}

TEST_F(FeatureConfigTest, OnlyRowOneBlown) {
  Fuses(false, true, false);
  EXPECT_EQ(Claim(), kOnlyB);
  EXPECT_EQ(host::fuse_reads(), (std::vector<uint32_t>{kRowA, kRowB, kRowC}))
      << "fuses are read once, in the first pass";
}

TEST_F(FeatureConfigTest, ForceDisabledInAnotherCase) {
  Fuses(false, true, false);
  OemList(host::cbor_text_array({"featb"}));
  EXPECT_EQ(Claim(), kOnlyBDisabled);
  ASSERT_EQ(host::config_prop_calls().size(), 1u);
  const auto &call = host::config_prop_calls()[0];
  EXPECT_EQ(call.name, "OEM_PRAX_force_disable_features");
  EXPECT_EQ(call.selector, 32u);
  EXPECT_EQ(call.flags, 0u);
  EXPECT_EQ(call.size, 3u * 50 + 50 + 8);
}

TEST_F(FeatureConfigTest, ByteStringNamesCountToo) {
  Fuses(false, true, false);
  OemList(Hex("81 45") + Text("FEATB"));
  EXPECT_EQ(Claim(), kOnlyBDisabled);
}

TEST_F(FeatureConfigTest, NothingBlownStillMakesTheClaim) {
  Fuses(false, false, false);
  EXPECT_EQ(Claim(), kNone);
}

TEST_F(FeatureConfigTest, MasksReadTheirOwnWords) {
  // Row C's second mask (0x100) set in the first word only: not blown; row
  // A's first mask set in the second word only: not blown either.
  host::FuseConfig cfg;
  cfg.rows[kRowA] = {0x1ull << 32};
  cfg.rows[kRowB] = {0x10ull};
  cfg.rows[kRowC] = {0x100ull};
  host::install_fuses(cfg);
  EXPECT_EQ(Claim(), kOnlyB);
}

// A list not read to its end might name, after the point where reading
// stopped, a feature the OEM switched off: no claim (result 0).
TEST_F(FeatureConfigTest, ListNotReadToItsEndGivesNoClaim) {
  Fuses(true, true, true);
  struct Case {
    const char *what;
    Bytes list;
    const char *log;
  } cases[] = {
      {"[\"\", 7, \"FeatA\"]", Hex("83 60 07 65") + Text("FeatA"),
       "]: unexpected CBOR type 2 at 1"},
      {"a map among the names", Hex("82 a0 65") + Text("FeatA"), "]: unexpected CBOR type 5 at 0"},
      {"cut short after one name", Hex("83 65") + Text("FeatA"), "]: Invalid CBOR at 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::logs().clear();
    OemList(c.list);
    EXPECT_EQ(Claim(LUMIO_OK), "");
    EXPECT_TRUE(host::logs().contains("get_force_disabled_features["));
    EXPECT_TRUE(host::logs().contains(c.log));
    EXPECT_TRUE(
        host::logs().contains("force-disable list unreadable (27); no FeatureConfig claim"));
  }  // Read to its end, a list naming none of the features leaves them all on.
  OemList(Hex("82 60 61 78"));
  EXPECT_EQ(Claim(), kAll);
}

// A list that cannot be read could hide a feature the OEM switched off: no
// claim at all then (result 0), with the reason logged.
TEST_F(FeatureConfigTest, UnreadableListsGiveNoClaim) {
  struct Case {
    const char *what;
    host::ConfigProperty prop;
    const char *log;
  } cases[] = {
      {"not CBOR", {17, Hex("ff")}, "]: Invalid CBOR"},
      {"empty data", {17, {}}, "]: Invalid CBOR"},
      {"not an array", {17, Hex("a1 61 61 01")}, "]: Unexpected CBOR element"},
      {"a bare string", {17, Hex("65") + Text("FeatB")}, "]: Unexpected CBOR element"},
      {"wrong type",
       {16, host::cbor_text_array({"FeatB"})},
       "]: prop OEM_PRAX_force_disable_features data-type mismatch (16 != 17)"},
      {"read fails",
       {17, host::cbor_text_array({"FeatB"}), std::nullopt, 9},
       "]: prop OEM_PRAX_force_disable_features failed (9)"},
      {"header length beyond the buffer",
       {17, host::cbor_text_array({"FeatB"}), 201},
       "]: prop OEM_PRAX_force_disable_features data length 201 exceeds 200"},
      {"too big for the buffer",
       {17, host::cbor_text_array({std::string(250, 'x')})},
       "]: prop OEM_PRAX_force_disable_features failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::logs().clear();
    Fuses(false, true, false);
    host::ConfigProps props;
    props.props[host::kForceDisableProperty] = c.prop;
    host::install_config_props(props);
    EXPECT_EQ(Claim(), "") << "no claim";
    EXPECT_TRUE(host::logs().contains(c.log));
    EXPECT_TRUE(host::logs().contains("ProcessFeatureConfigReq["));
    EXPECT_TRUE(
        host::logs().contains("]: force-disable list unreadable (27); no FeatureConfig claim"));
  }
  // No property at all: it cannot be told from one that failed to read.
  host::install_config_props();
  host::logs().clear();
  EXPECT_EQ(Claim(), "");
  EXPECT_TRUE(host::logs().contains("]: prop OEM_PRAX_force_disable_features failed (-2)"));
  // Out of memory for the list's slots: the token's failure.
  OemList(Hex("99 ffff 60"));
  EXPECT_EQ(Claim(LUMIO_ERR_NO_MEMORY), "");
  EXPECT_TRUE(
      host::logs().contains("]: force-disable list unreadable (10); no FeatureConfig claim"));
}

// A list cut short is not read to its end: the names read so far do not
// make a claim.
TEST_F(FeatureConfigTest, TruncatedListGivesNoClaim) {
  Fuses(false, true, false);
  OemList(Hex("82 65 4665"));
  host::logs().clear();
  EXPECT_EQ(Claim(), "");
  EXPECT_TRUE(host::logs().contains("]: Invalid CBOR at 0"));
  OemList(Hex("82 65") + Text("FeatB") + Hex("65 4665"));
  EXPECT_EQ(Claim(), "");
  EXPECT_TRUE(host::logs().contains("]: Invalid CBOR at 1"));
}

// Only the bytes the platform reports as written are the property: a header
// length beyond them would read whatever the buffer held before.
TEST_F(FeatureConfigTest, OnlyWrittenBytesAreRead) {
  Fuses(false, true, false);
  // The header claims 7 data bytes; the platform writes only the array head
  // 81. The rest of the buffer once held ["FeatB"].
  host::ConfigProps props;
  props.props[host::kForceDisableProperty] = {17, Hex("81"), 7};
  host::install_config_props(props);
  void *stale = _lumiot_malloc(3 * 50 + 50 + 8);
  ASSERT_NE(stale, nullptr);
  const Bytes old = Hex("1100000007000000 81 65") + Text("FeatB");
  memcpy(stale, old.data(), old.size());
  _lumiot_free(stale);
  host::logs().clear();
  EXPECT_EQ(Claim(), "") << "neither a name from stale heap nor a claim without the list";
  EXPECT_TRUE(host::logs().contains(
      "]: prop OEM_PRAX_force_disable_features data length 7 beyond the 9 bytes written"));
  uint8_t *value = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(read_property(host::kForceDisableProperty, 32, 17, 200, &value), FEATURE_ERR_PROPERTY);
  EXPECT_EQ(value, nullptr);
}

TEST_F(FeatureConfigTest, HeaderLengthBoundsTheDecoding) {
  // The header says 3 bytes of a longer list: only ["Fe" is seen, which ends
  // the input inside the first element: the list is not read to its end.
  Fuses(false, true, false);
  host::ConfigProps props;
  props.props[host::kForceDisableProperty] = {17, host::cbor_text_array({"FeatB"}), 3};
  host::install_config_props(props);
  EXPECT_EQ(Claim(), "");
  EXPECT_TRUE(host::logs().contains("]: Invalid CBOR at 0"));
}

TEST_F(FeatureConfigTest, FuseReadFailuresCountAsNotBlown) {
  host::FuseConfig cfg;
  cfg.rows[kRowA] = {0x1ull, 0, 7};    // bad status
  cfg.rows[kRowB] = {0x10ull, -5, 0};  // call fails
  // row C missing: the call fails
  host::install_fuses(cfg);
  EXPECT_EQ(Claim(), kNone);
  EXPECT_TRUE(host::logs().contains("is_fuse_blown["));
  EXPECT_TRUE(host::logs().contains("]: Failed FeatA, 0, 7; assuming not blown"));
  EXPECT_TRUE(host::logs().contains("]: Failed FeatB, -5, 0; assuming not blown"));
  EXPECT_TRUE(host::logs().contains("]: Failed FeatC, -2, 0; assuming not blown"));

  Fuses(true, true, true);
  host::faults().fail("vael_fuse_read", 2);  // row B's read
  EXPECT_EQ(Claim(), "a2686665617475726573a2654665617441016546656174430165667573657305");
}

TEST_F(FeatureConfigTest, NameLengthLimit) {
  const std::string n49(49, 'n'), n50(50, 'm');
  OemList(host::cbor_text_array({n50, n49, "FeatB"}));
  char **names = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(get_force_disabled_features(&names, &count), LUMIO_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(names[0], n49.c_str()) << "the 50-byte name is skipped, its slot reused";
  EXPECT_STREQ(names[1], "FeatB");
  EXPECT_EQ(names[2], nullptr);
  EXPECT_EQ(host::logs().count("]: FID name len is more than expected"), 1u);
  free_force_disabled_features(&names, &count);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(FeatureConfigTest, OnlyTheArraysOwnElementsAreRead) {
  // [<50 bytes>] followed by a stray "FeatB": the stray item is not a name.
  OemList(Hex("81 78 32") + Text(std::string(50, 'x')) + Hex("65") + Text("FeatB"));
  char **names = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(get_force_disabled_features(&names, &count), LUMIO_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(names[0], nullptr);
  free_force_disabled_features(&names, &count);
}

TEST_F(FeatureConfigTest, HugeElementCountRunsOutOfMemoryCleanly) {
  OemList(Hex("99 ffff 60"));
  char **names = nullptr;
  uint64_t count = 0;
  EXPECT_EQ(get_force_disabled_features(&names, &count), LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(host::logs().contains("]: out of memory allocating 524280 bytes"));
}

// Found by fuzz_oem_property: an array announcing some 20446 elements in a
// few bytes gets as many name slots (8 bytes each), which can leave the heap
// too small for the claim itself. Across the counts around the heap's size
// there are two outcomes, each clean (nothing appended, the heap back where
// it was): the slots fit, and the list, cut short after them, is not read to
// its end (no claim, result 0); or they do not fit (result 10).
TEST_F(FeatureConfigTest, SlotsThatFillTheHeapFailTheClaimCleanly) {
  Fuses(true, true, true);
  const size_t before = host::heap().current();
  size_t cutShort = 0, outOfMemory = 0;
  for (uint32_t count = 20000; count < 20480; count++) {
    SCOPED_TRACE(count);
    Bytes list = Hex("99 0000 31 0000 6110 02e4 d253 4fdf");
    list[1] = static_cast<uint8_t>(count >> 8);
    list[2] = static_cast<uint8_t>(count);
    OemList(list);
    host::logs().clear();
    ItemList items;
    const uint32_t rc = AddFeatureConfig(&items);
    EXPECT_EQ(items.size(), 0u);
    if (rc == LUMIO_OK) {
      EXPECT_TRUE(host::logs().contains("force-disable list unreadable (27)"));
      cutShort++;
    } else {
      EXPECT_EQ(rc, LUMIO_ERR_NO_MEMORY);
      EXPECT_TRUE(host::logs().contains("force-disable list unreadable (10)"));
      outOfMemory++;
    }
    DIList_Free(&items.list);
    EXPECT_EQ(host::heap().current(), before);
  }
  EXPECT_GT(cutShort, 0u);
  EXPECT_GT(outOfMemory, 0u);
}

TEST(FeatureMatch, LengthAndCaseRules) {
  const FeatureConfig row{"FeatB", 0, 0, 0};
  const FeatureConfig empty{"", 0, 0, 0};
  char featb[] = "fEATb", feat[] = "Feat", featbb[] = "FeatBB", none[] = "";
  char *list[] = {nullptr, feat, featbb};
  EXPECT_EQ(is_feature_force_disabled(&row, list, 3), 0u);
  list[0] = featb;
  EXPECT_EQ(is_feature_force_disabled(&row, list, 3), 1u);
  EXPECT_EQ(is_feature_force_disabled(&row, nullptr, 3), 0u);
  EXPECT_EQ(is_feature_force_disabled(&row, list, 0), 0u);
  char *empties[] = {none};
  EXPECT_EQ(is_feature_force_disabled(&empty, empties, 1), 1u) << "two empty names match";
  EXPECT_EQ(is_feature_force_disabled(&row, empties, 1), 0u);
}

TEST_F(FeatureConfigTest, ReadPropertyOwnership) {
  OemList(host::cbor_text_array({"a"}));
  uint8_t *value = reinterpret_cast<uint8_t *>(1);
  ASSERT_EQ(read_property(host::kForceDisableProperty, 32, 17, 10, &value), LUMIO_OK);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(ToHex(Bytes(value, value + 11)), "1100000003000000816161");
  _lumiot_free(value);
  value = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(read_property(host::kForceDisableProperty, 32, 18, 10, &value), FEATURE_ERR_PROPERTY);
  EXPECT_EQ(value, nullptr);
  host::faults().fail_alloc_after(1);
  EXPECT_EQ(read_property(host::kForceDisableProperty, 32, 17, 10, &value), LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(value, nullptr);
  EXPECT_TRUE(host::logs().contains("read_property["));
  EXPECT_TRUE(host::logs().contains("]: allocation for 18 bytes failed"));
}

TEST_F(FeatureConfigTest, EveryAllocationFailureIsClean) {
  Fuses(true, true, false);
  OemList(host::cbor_text_array({"FeatA", "other"}));
  const std::string full =
      "a2686665617475726573a26546656174410065466561744201656675736573"
      "02";
  ASSERT_EQ(Claim(), full);
  // Allocations: the per-row state; the property buffer, the name slots and
  // the two names; the claim buffer; the appended item's one block (record,
  // label and data copy). Every one is out of memory, the token's failure.
  const uint32_t want[] = {LUMIO_ERR_NO_MEMORY, LUMIO_ERR_NO_MEMORY, LUMIO_ERR_NO_MEMORY,
                           LUMIO_ERR_NO_MEMORY, LUMIO_ERR_NO_MEMORY, LUMIO_ERR_NO_MEMORY,
                           LUMIO_ERR_NO_MEMORY};
  for (lt_test::AllocationFailures f;;) {
    host::logs().clear();
    SCOPED_TRACE(f.Arm());
    ItemList items;
    uint32_t rc = AddFeatureConfig(&items);
    if (!f.Hit()) {
      EXPECT_EQ(rc, LUMIO_OK);
      EXPECT_EQ(f.nth(), 8u) << "every allocation was failed once";
      break;
    }
    ASSERT_LE(f.nth(), sizeof want / sizeof want[0]);
    EXPECT_EQ(rc, want[f.nth() - 1]);
    EXPECT_EQ(items.size(), 0u);
  }
}

TEST_F(FeatureConfigTest, OutOfMemoryResults) {
  Fuses(false, true, false);
  host::faults().fail_alloc_after(1);  // the per-row state
  EXPECT_EQ(Claim(LUMIO_ERR_NO_MEMORY), "");
  EXPECT_TRUE(host::logs().contains("ProcessFeatureConfigReq["));
  EXPECT_TRUE(host::logs().contains("]: malloc failed for 6"));
  host::logs().clear();
  // An empty list: allocations are the state, the property buffer, the claim buffer.
  host::faults().fail_alloc_after(3);
  EXPECT_EQ(Claim(LUMIO_ERR_NO_MEMORY), "");
  EXPECT_TRUE(host::logs().contains("]: malloc failed for 25"));
  host::logs().clear();
  host::faults().fail_alloc_after(4);  // the append
  EXPECT_EQ(Claim(LUMIO_ERR_NO_MEMORY), "");
  EXPECT_TRUE(host::logs().contains("]: add to list failed 10"));
}

}  // namespace
