// Whole COSE-path tokens carry exactly the claims the options and the caller
// call for, decrypted and decoded down to the group maps.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "claims/credentials.h"
#include "claims/feature_config.h"
#include "context/options.h"
#include "context/result.h"
#include "tests/support/samples.h"
#include "token_fixture.h"

using namespace lt_test;

namespace {

using Keys = std::vector<std::string>;

// Group 1 as a map of one pair: "Time" with the simulated timestamp 1477777777 under tag 1.
const char *kSimTime = "a16454696d65c11a58151971";
using lt_test::SampleCert;
using lt_test::Sha256;

// Returns a readable marker for a missing key, so a comparison fails with a clear message instead
// of dereferencing null.
std::string Value(const Cbor &map, const std::string &key) {
  const Cbor *v = map.Find(key);
  return v == nullptr ? "<absent>" : ToHex(v->encoded);
}

class TokenClaimsTest : public TokenTest {};

TEST_F(TokenClaimsTest, SimulatedRichOsToken) {
  Open(host::rich_os_client_credentials());
  OpenedToken t = CoseToken(LUMIO_OPT_SIMULATED);
  EXPECT_EQ(ToHex(t.e1), kSimTime);
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "AndroidApp", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(Value(t.g3, "RTIC"), kSimReportDefault);
  // {"UID": 394771, "Name": "SimAppName", "Flags": 8388608, "CertHash": h'...'}
  const Bytes app = Hex("a4 63554944 1a00060613 644e616d65 6a53696d4170704e616d65 65466c616773 "
                        "1a00800000 68436572744861736858 20") +
                    Sha256(SampleCert());
  EXPECT_EQ(Value(t.g3, "AndroidApp"), ToHex(app));
  EXPECT_EQ(t.g3.Find("LicenseeSKID")->bytes, TestRecipient().skid);
  EXPECT_EQ(t.kid, TestRecipient().skid);
}

TEST_F(TokenClaimsTest, OptionsChooseTheClaims) {
  struct Case {
    uint64_t options;
    Keys g3;
    const char *rtic;
  } cases[] = {
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_NO_RTIC,
       {"AndroidApp", "LicenseeSKID", "LicenseeKey"},
       nullptr},
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL,
       {"RTIC", "LicenseeSKID", "LicenseeKey"},
       kSimReportLarge},
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL | LUMIO_OPT_LOCATION | LUMIO_OPT_APP_CERT,
       {"RTIC", "LicenseeSKID", "LicenseeKey"},
       kSimReportLarge},
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL | LUMIO_OPT_NO_RTIC,
       {"LicenseeSKID", "LicenseeKey"},
       nullptr},
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_RTIC_REQUEST,
       {"RTIC", "AndroidApp", "LicenseeSKID", "LicenseeKey"},
       kSimReportRequested},
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION,
       {"RTIC", "Loc", "AndroidApp", "LicenseeSKID", "LicenseeKey"},
       kSimReportDefault},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.options);
    Open(host::rich_os_client_credentials());
    OpenedToken t = CoseToken(c.options);
    EXPECT_EQ(ToHex(t.e1), kSimTime);
    EXPECT_EQ(t.g3.Keys(), c.g3);
    if (c.rtic != nullptr) {
      EXPECT_EQ(Value(t.g3, "RTIC"), c.rtic);
    }
  }
}

TEST_F(TokenClaimsTest, SimulatedCertificateOnRequest) {
  Open(host::rich_os_client_credentials());
  OpenedToken t = CoseToken(LUMIO_OPT_SIMULATED | LUMIO_OPT_APP_CERT);
  const Cbor *app = t.g3.Find("AndroidApp");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Keys(), (Keys{"UID", "Name", "Flags", "CertHash", "Cert"}));
  EXPECT_EQ(app->Find("Cert")->bytes, SampleCert());
}

TEST_F(TokenClaimsTest, RichOsCallerRealCredentials) {
  host::RichOsClient client;
  client.uid = 10234;
  client.name = "com.example.pay";
  client.flags = 3;
  client.certs = {SampleCert()};
  client.time_ms = 1700000000123ull;
  Open(host::rich_os_client_credentials(client));
  OpenedToken t = CoseToken(LUMIO_OPT_APP_CERT);
  EXPECT_EQ(ToHex(t.e1), "a16454696d65c11a6553f100") << "the client's time, in seconds";
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "AndroidApp", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(Value(t.g3, "RTIC"), ToHex(host::rtic_report_for_request(0x222)));
  const Bytes app = Hex("a5 63554944 1927fa 644e616d65 6f") + Text(client.name) +
                    Hex("65466c616773 03 68436572744861736858 20") + Sha256(SampleCert()) +
                    Hex("6443657274 59041b") + SampleCert();
  EXPECT_EQ(Value(t.g3, "AndroidApp"), ToHex(app));
}

TEST_F(TokenClaimsTest, TACallerGetsTAClaimNeverAndroidApp) {
  Open(host::trusted_app_credentials("sample_ta"));
  OpenedToken t = CoseToken(0);
  EXPECT_TRUE(t.e1.empty()) << "no trusted time, no client items: no key 1";
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "TA", "LicenseeSKID", "LicenseeKey"}));
  Bytes uuid, did;
  for (int i = 0; i < 16; i++) uuid.push_back(static_cast<uint8_t>(0xA0 + i));
  for (int i = 0; i < 32; i++) did.push_back(static_cast<uint8_t>(0x40 + i));
  const Bytes ta = Hex("a3 644e616d65 69") + Text("sample_ta") + Hex("6455554944 50") + uuid +
                   Hex("63444944 5820") + did;
  EXPECT_EQ(Value(t.g3, "TA"), ToHex(ta));

  Open(host::trusted_app_credentials("sample_ta"));
  t = CoseToken(LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION);
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "Loc", "TA", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(Value(t.g3, "TA"), kSimTA);
}

TEST_F(TokenClaimsTest, ClientItemsComeFirst) {
  Open(host::trusted_app_credentials());
  ASSERT_EQ(Start(LUMIO_OPT_SIMULATED | LUMIO_OPT_COSE_BIT, 1), LUMIO_OK);
  // Only the TA writes "Time": a client's is refused, nothing added.
  ASSERT_EQ(AddItem(DI_TYPE_INT, DI_GROUP_CLIENT, "Time", 5), LUMIO_ERR_ITEM_DESCRIPTOR);
  ASSERT_EQ(AddItem(DI_TYPE_INT, DI_GROUP_CLIENT, "T", 5), LUMIO_OK);
  ASSERT_EQ(AddItem(DI_TYPE_TEXT, DI_GROUP_TA, "Mine", 0, Text("x")), LUMIO_OK);
  OpenedToken t = Finish();
  EXPECT_EQ(ToHex(t.e1), "a26154056454696d65c11a58151971")
      << "the client's item first, then the time claim";
  EXPECT_EQ(t.g3.Keys(), (Keys{"Mine", "RTIC", "TA", "LicenseeSKID", "LicenseeKey"}));
}

TEST_F(TokenClaimsTest, LocationWithoutPermissionMakesNoToken) {
  host::RichOsClient client;  // no permissions
  Open(host::rich_os_client_credentials(client));
  ASSERT_EQ(Start(LUMIO_OPT_LOCATION | LUMIO_OPT_COSE_BIT, 1), LUMIO_OK);
  Bytes token;
  EXPECT_EQ(Produce(&token), static_cast<int32_t>(LUMIO_ERR_LOCATION_PERMISSION));
  EXPECT_TRUE(token.empty());
  uint64_t offset = 0;
  uint8_t out[8];
  VaelArg a[2];
  a[0].b = VaelBuf{&offset, sizeof offset};
  a[1].b = VaelBuf{out, sizeof out};
  EXPECT_EQ(Call(LUMIO_OP_GET_BYTES, a, VaelCounts(1, 1)),
            static_cast<int32_t>(LUMIO_ERR_NO_TOKEN));
}

TEST_F(TokenClaimsTest, RuntimeIntegrityServiceTrouble) {
  host::install_rtic({.open_failures = host::kRticOpenAlways});
  Open(host::trusted_app_credentials());
  OpenedToken t = CoseToken(0);
  EXPECT_EQ(t.g3.Keys(), (Keys{"TA", "LicenseeSKID", "LicenseeKey"}))
      << "no report, the token is still made";

  host::install_rtic({.report = Hex("a1 64 6d696e65 f5"), .open_failures = 1});
  Open(host::trusted_app_credentials());
  t = CoseToken(0);
  EXPECT_EQ(Value(t.g3, "RTIC"), "a1646d696e65f5");
}

TEST_F(TokenClaimsTest, FeatureRequestWithThisBuildsEmptyTable) {
  ASSERT_EQ(NUM_FEATURE_CONFIGS, 0u);
  host::FuseConfig fuses;
  fuses.rows[0x100] = {~0ull};
  host::install_fuses(fuses);
  Open(host::rich_os_client_credentials());
  OpenedToken t = CoseToken(LUMIO_OPT_SIMULATED, 9);
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "AndroidApp", "LicenseeSKID", "LicenseeKey"}));
  EXPECT_EQ(host::faults().calls("vael_fuse_read"), 0u);
  EXPECT_EQ(host::faults().calls("vael_cfg_getpropval"), 0u);
}

}  // namespace

namespace {

TEST_F(TokenClaimsTest, CmsPathCarriesTheSameClaims) {
  Open(host::rich_os_client_credentials());
  OpenedToken t = CmsToken(LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION);
  EXPECT_EQ(ToHex(t.e1), kSimTime);
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "Loc", "AndroidApp", "LicenseeKey"}))
      << "no LicenseeSKID on this path";
  EXPECT_EQ(Value(t.g3, "RTIC"), kSimReportDefault);
  EXPECT_FALSE(t.e4.empty()) << "the service's device claims";

  Open(host::trusted_app_credentials());
  t = CmsToken(LUMIO_OPT_SIMULATED | LUMIO_OPT_NO_RTIC);
  EXPECT_EQ(t.g3.Keys(), (Keys{"TA", "LicenseeKey"}));
  EXPECT_EQ(Value(t.g3, "TA"), kSimTA);

  Open(host::trusted_app_credentials());
  t = CmsToken(LUMIO_OPT_SIMULATED | LUMIO_OPT_MINIMAL);
  EXPECT_EQ(t.g3.Keys(), (Keys{"RTIC", "LicenseeKey"}));
  EXPECT_EQ(Value(t.g3, "RTIC"), kSimReportLarge);
}

}  // namespace

namespace {

// SHA-256 of the SubjectPublicKeyInfo as OpenSSL writes it from the key alone.
Bytes SpkiHash(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  Bytes spki(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return Sha256(spki);
}

TEST_F(TokenClaimsTest, BothPathsNameTheRecipientKeyLast) {
  const Bytes want = SpkiHash(TestRecipient().key);
  ASSERT_EQ(want.size(), 32u);
  for (const bool cms : {false, true}) {
    SCOPED_TRACE(cms ? "CMS" : "COSE");
    Open(host::rich_os_client_credentials());
    OpenedToken t = cms ? CmsToken(LUMIO_OPT_SIMULATED) : CoseToken(LUMIO_OPT_SIMULATED);
    // 6b "LicenseeKey" 58 20 <32 bytes>, the last entry of the group map.
    const Bytes tail = Hex("6b 4c6963656e7365654b6579 5820") + want;
    ASSERT_GE(t.e3.size(), tail.size());
    EXPECT_EQ(ToHex(Bytes(t.e3.end() - static_cast<long>(tail.size()), t.e3.end())), ToHex(tail));
    EXPECT_EQ(t.g3.Keys().back(), "LicenseeKey");
  }
}

}  // namespace
