// This build's feature table is empty: the collector adds nothing and
// touches neither fuses nor configuration.
#include <gtest/gtest.h>

#include "claims/feature_config.h"
#include "claims_test_util.h"
#include "context/result.h"

using namespace lt_test;

namespace {

// Plants fuse and property data that a table with rows would consult, then shows by call counts
// that neither is read, first through the collector and then through the two force-disable getters
// called directly.
class FeatureConfigEmptyTest : public HostTest {};

TEST_F(FeatureConfigEmptyTest, CollectorDoesNothing) {
  // Stops the test if the table has rows, since the zero counts below are expected only of an
  // empty one.
  ASSERT_EQ(NUM_FEATURE_CONFIGS, 0u);
  host::FuseConfig fuses;
  fuses.rows[0x100] = {~0ull};
  host::install_fuses(fuses);
  host::ConfigProps props;
  props.props[host::kForceDisableProperty] = {17, host::cbor_text_array({"x"})};
  host::install_config_props(props);

  ItemList items;
  EXPECT_EQ(AddFeatureConfig(&items), LUMIO_OK);
  EXPECT_EQ(items.size(), 0u);
  EXPECT_EQ(host::faults().calls("vael_fuse_read"), 0u);
  EXPECT_EQ(host::faults().calls("vael_cfg_getpropval"), 0u);
  EXPECT_EQ(host::faults().calls("vael_malloc"), 0u);

  // Starts non-null so that nullptr afterwards proves the getter wrote its output; names and count
  // are seeded likewise.
  uint8_t *value = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(get_force_disabled_config(&value), LUMIO_OK);
  EXPECT_EQ(value, nullptr);
  char **names = reinterpret_cast<char **>(1);
  uint64_t count = 9;
  EXPECT_EQ(get_force_disabled_features(&names, &count), LUMIO_OK);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(count, 0u);
  // Checked again because both getters ran after the first count.
  EXPECT_EQ(host::faults().calls("vael_cfg_getpropval"), 0u);
}

}  // namespace
