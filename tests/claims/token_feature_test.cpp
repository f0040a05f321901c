// Whole tokens with the three-row test table: the feature-configuration
// claim comes with bit 7 or signing key IDs 9-11, never with bit 31.
#include <gtest/gtest.h>

#include "claims/feature_config.h"
#include "context/options.h"
#include "context/result.h"
#include "tests/support/feature_table.h"
#include "token_fixture.h"

using namespace lt_test;

namespace {

using Keys = std::vector<std::string>;

class TokenFeatureTest : public TokenTest {
 protected:
  // The base class must install the emulated device first; the settings for the test table are
  // then applied on top of it.
  void SetUp() override {
    TokenTest::SetUp();
    lt_test::InstallTestTableDevice();
  }
};

// {"features": {"FeatA": 1, "FeatC": 0}, "fuses": 4}
const char *kClaim = "a2686665617475726573a2654665617441016546656174430065667573657304";

TEST_F(TokenFeatureTest, KeyIdNineBringsTheClaim) {
  Open(host::rich_os_client_credentials());
  OpenedToken t = CoseToken(LUMIO_OPT_SIMULATED, 9);
  EXPECT_EQ(t.g3.Keys(),
            (Keys{"RTIC", "FeatureConfig", "AndroidApp", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(ToHex(t.g3.Find("FeatureConfig")->encoded), kClaim);
}

TEST_F(TokenFeatureTest, BitSevenBringsTheClaim) {
  Open(host::trusted_app_credentials());
  OpenedToken t = CoseToken(LUMIO_OPT_FEATURE_CONFIG | LUMIO_OPT_NO_RTIC, 1);
  EXPECT_EQ(t.g3.Keys(), (Keys{"FeatureConfig", "TA", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(ToHex(t.g3.Find("FeatureConfig")->encoded), kClaim);
}

TEST_F(TokenFeatureTest, NoRequestNoClaim) {
  Open(host::rich_os_client_credentials());
  OpenedToken t = CoseToken(LUMIO_OPT_SIMULATED, 1);
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "AndroidApp", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(host::faults().calls("vael_fuse_read"), 0u);
}

TEST_F(TokenFeatureTest, BitThirtyOneExcludesTheClaim) {
  Open(host::rich_os_client_credentials());
  EXPECT_EQ(Start(LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL | LUMIO_OPT_COSE_BIT, 9),
            static_cast<int32_t>(LUMIO_ERR_GENERAL));
  OpenedToken t = CoseToken(LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL, 1);
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(host::faults().calls("vael_fuse_read"), 0u);
}

}  // namespace
