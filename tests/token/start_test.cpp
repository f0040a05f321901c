// Start through the token object: option derivation and checks, context
// flags, caller classification, the credential fetch and the trusted time,
// the recipient set-up, failure clean-up and reuse of the context.
#include <algorithm>
#include <fstream>

#include "context/options.h"
#include "tests/support/token_object_fixture.h"

namespace {

using lt_test::B;
using lt_test::Bytes;

constexpr uint64_t kBit31 = 1ull << 31;

class StartOp : public lt_test::TokenFixture {
 protected:
  uint64_t Now() {
    uint64_t t = 0;
    GetTime(&t);
    return t;
  }
  bool CredsEmpty() {
    const InvokerCreds &c = ctx().creds;
    return c.name.ptr == nullptr && c.cert.ptr == nullptr && c.perms == nullptr && c.permCount == 0;
  }
};

TEST_F(StartOp, OptionDerivationAndFeatureFlag) {
  struct Case {
    uint64_t options;
    uint32_t keyId;
    int32_t want;
    uint64_t stored;  // checked on success
    bool flag4;
  };
  const Case cases[] = {
      {0, 0, LUMIO_OK, 256, false},
      {512, 0, LUMIO_OK, 512, false},
      {768, 0, LUMIO_OK, 768, false},
      {1024, 0, LUMIO_ERR_GENERAL, 0, false},
      {1024 | 512 | 1, 0, LUMIO_ERR_GENERAL, 0, false},
      {512, 10, LUMIO_OK, 512, true},
      {512 | kBit31, 10, LUMIO_ERR_GENERAL, 0, false},
      {kBit31, 3, LUMIO_OK, kBit31 | 256, false},
      {LUMIO_OPT_FEATURE_CONFIG, 0, LUMIO_OK, 128 | 256, true},
      {LUMIO_OPT_FEATURE_CONFIG | kBit31, 0, LUMIO_ERR_GENERAL, 0, false},
      {0, 9, LUMIO_OK, 256, true},
      {0, 11, LUMIO_OK, 256, true},
      {0, 8, LUMIO_OK, 256, false},
      {0, 12, LUMIO_OK, 256, false},
      {LUMIO_OPT_NO_RTIC | LUMIO_OPT_TEST_KEYS | 4 | 2, 0, LUMIO_OK,
       LUMIO_OPT_NO_RTIC | LUMIO_OPT_TEST_KEYS | 256 | 4 | 2, false},
  };
  Open(host::rich_os_client_credentials());
  for (const Case &c : cases) {
    SCOPED_TRACE("options " + std::to_string(c.options) + " key " + std::to_string(c.keyId));
    host::logs().clear();
    const int32_t r = Start(c.options, c.keyId);
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(ctx().signingKeyId, c.keyId);
    if (r == 0) {
      EXPECT_EQ(ctx().options, c.stored);
      EXPECT_EQ((ctx().flags & SVC_FLAG_FEATURE_CONFIG) != 0, c.flag4);
      EXPECT_NE(ctx().recipientKey, nullptr);
    } else {
      EXPECT_TRUE(host::logs().contains("SvcCtxInit_AND_SetOpts - Fail, nReturn = 1"));
      EXPECT_EQ(ctx().recipientKey, nullptr);
      EXPECT_TRUE(CredsEmpty());
    }
    EXPECT_EQ(ctx().flags & SVC_FLAG_CALLER_IS_TA, 0u);
  }
}

TEST_F(StartOp, FeatureFlagIsClearedByTheNextStart) {
  Open(host::rich_os_client_credentials());
  ASSERT_EQ(Start(512, 10), LUMIO_OK);
  EXPECT_NE(ctx().flags & SVC_FLAG_FEATURE_CONFIG, 0u);
  ASSERT_EQ(Start(kBit31, 3), LUMIO_OK);
  EXPECT_EQ(ctx().flags & SVC_FLAG_FEATURE_CONFIG, 0u);
}

TEST_F(StartOp, RecipientDetailsAndSkidPerPath) {
  const Bytes withSkid = lt_test::MakeCertDER();
  const Bytes noSkid = lt_test::MakeCertDER({.skid = false});
  const lt_test::CertFacts facts = lt_test::Facts(withSkid);
  ASSERT_EQ(facts.skid.size(), 20u);
  Open(host::rich_os_client_credentials());

  ASSERT_EQ(Start(512, 0, &withSkid), LUMIO_OK);  // COSE path: SKID taken
  auto view = [](const UsefulBuf &b) { return Bytes(b.ptr, b.ptr + b.len); };
  EXPECT_EQ(view(ctx().subject), facts.subject);
  EXPECT_EQ(view(ctx().issuer), facts.issuer);
  EXPECT_EQ(view(ctx().serial), facts.serial);
  EXPECT_EQ(view(ctx().skid), facts.skid);
  EXPECT_EQ(ctx().subject.ptr, ctx().subjectArea);
  EXPECT_EQ(ctx().skid.ptr, ctx().skidArea);
  ASSERT_NE(ctx().recipientKey, nullptr);
  EXPECT_EQ(ctx().recipientKey->bits, 2048u);

  ASSERT_EQ(Start(0, 0, &withSkid), LUMIO_OK);  // CMS path: no SKID
  EXPECT_EQ(ctx().skid.len, 0u);
  EXPECT_EQ(view(ctx().subject), facts.subject);

  EXPECT_EQ(Start(512, 0, &noSkid), LUMIO_ERR_CERT_MALFORMED)
      << "COSE path needs a subject key identifier";
  EXPECT_EQ(ctx().recipientKey, nullptr);
  EXPECT_TRUE(CredsEmpty());
  EXPECT_EQ(Start(256, 0, &noSkid), LUMIO_OK);
  EXPECT_EQ(ctx().skid.len, 0u);

  const std::string pem = lt_test::DerToPem(withSkid);
  const Bytes pemBundle(pem.begin(), pem.end());
  EXPECT_EQ(Start(512, 0, &pemBundle), LUMIO_OK);
  EXPECT_EQ(view(ctx().skid), facts.skid);
}

TEST_F(StartOp, RichOsCallerSetsTheTrustedTime) {
  host::clock().set_uptime_ms(5000);
  host::RichOsClient client;
  client.time_ms = 1700000000123ull;
  client.permissions = {"android.permission.ACCESS_FINE_LOCATION"};
  Open(host::rich_os_client_credentials(client));
  ASSERT_EQ(Start(0), LUMIO_OK);
  EXPECT_EQ(Now(), 1700000000u);
  EXPECT_EQ(ctx().creds.isLegacy, 0);
  EXPECT_EQ(ctx().creds.timeMs, 1700000000123ull);
  EXPECT_EQ(ctx().creds.permCount, 1u);
  host::clock().advance_ms(3999);
  EXPECT_EQ(Now(), 1700000003u);
  EXPECT_EQ(creds().queried_keys(), (std::vector<std::string>{"did", "ccrd"}));
}

TEST_F(StartOp, FixedRecordCallerLeavesTheTimeAlone) {
  host::clock().set_uptime_ms(0);
  SetTime(1234);
  host::RichOsClient client;
  client.time_ms = 1700000000123ull;
  Open(host::rich_os_client_credentials(client, host::CcrdForm::FixedRecord));
  ASSERT_EQ(Start(0), LUMIO_OK);
  EXPECT_EQ(ctx().creds.isLegacy, 1);
  EXPECT_EQ(Now(), 1234u);
}

// Only a real credential map carrying a time sets the trusted time; nothing
// else a Start sees may clear what another client's Start or op 5 set.
TEST_F(StartOp, OnlyARealCredentialTimeSetsTheTrustedTime) {
  struct Case {
    const char *what;
    uint64_t options;
    uint64_t timeMs;
    uint64_t want;  // the trusted time afterwards
  } cases[] = {
      {"simulated map (no time)", LUMIO_OPT_SIMULATED, 1700000000123ull, 1234},
      {"simulated fixed record", LUMIO_OPT_SIMULATED | LUMIO_OPT_SIM_FIXED_RECORD, 0, 1234},
      {"real map without a time", 0, 0, 1234},
      {"real map, under a second", 0, 999, 1234},
      {"real map with a time", 0, 1700000000123ull, 1700000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::clock().set_uptime_ms(0);
    SetTime(1234);
    host::RichOsClient client;
    client.time_ms = c.timeMs;
    Open(host::rich_os_client_credentials(client));
    ASSERT_EQ(Start(c.options), LUMIO_OK);
    EXPECT_EQ(Now(), c.want);
  }
}

// Start's failure lines name the function and the line they are logged
// from: LumioSvc_Start's own in token/start.cpp, GetCertDetails' own in
// token/recipient.cpp.
TEST_F(StartOp, FailureLinesNameTheirFunctionAndLine) {
  auto source = [](const char *file) {
    std::vector<std::string> lines;
    std::ifstream in(lt_test::SourceDir() + "/" + file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto failing = host::rich_os_client_credentials();
  failing.failing_keys.insert("ccrd");
  const Bytes noCert = B("no certificate\n");
  const Bytes noSkid = lt_test::MakeCertDER({.skid = false, .rsa_bits = 1024});
  struct Case {
    const char *what;
    host::CredentialsConfig config;
    uint64_t options;
    uint32_t keyId;
    const Bytes *bundle;
    const char *func, *file, *message;
  } cases[] = {
      {"options bit 10", host::rich_os_client_credentials(), 1024, 0, nullptr, "LumioSvc_Start",
       "token/start.cpp", "SvcCtxInit_AND_SetOpts - Fail, nReturn = 1"},
      {"bit 31 with a feature request", host::rich_os_client_credentials(), kBit31, 10, nullptr,
       "LumioSvc_Start", "token/start.cpp", "SvcCtxInit_AND_SetOpts - Fail, nReturn = 1"},
      {"ccrd refused", failing, 0, 0, nullptr, "LumioSvc_Start", "token/start.cpp",
       "GetISVCertHash - Fail, nReturn = 1"},
      {"no certificate", host::rich_os_client_credentials(), 0, 0, &noCert, "LumioSvc_Start",
       "token/start.cpp", "GetCertDetails - Fail, nReturn = 14"},
      {"no certificate, the reader's line", host::rich_os_client_credentials(), 0, 0, &noCert,
       "GetCertDetails", "token/recipient.cpp",
       "XCertFormat_ParseChainBundle - Fail, nReturn = 14"},
      {"no SKID on the COSE path", host::rich_os_client_credentials(), 512, 0, &noSkid,
       "GetCertDetails", "token/recipient.cpp", "XCert_GetSubjectKeyID - Fail, nReturn = 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> lines = source(c.file);
    ASSERT_FALSE(lines.empty()) << c.file;
    Open(c.config);
    host::logs().clear();
    EXPECT_NE(Start(c.options, c.keyId, c.bundle), LUMIO_OK);
    const std::string *found = nullptr;
    for (const std::string &l : host::logs().lines())
      if (l.find(c.message) != std::string::npos) found = &l;
    ASSERT_NE(found, nullptr);
    const std::string prefix = std::string(c.func) + "[";
    ASSERT_EQ(found->rfind(prefix, 0), 0u) << *found;
    const size_t line = std::stoul(found->substr(prefix.size()));
    ASSERT_GE(line, 1u);
    ASSERT_LE(line, lines.size()) << *found;
    const std::string text = std::string(c.message).substr(0, std::string(c.message).find(','));
    EXPECT_NE(lines[line - 1].find(text), std::string::npos)
        << "line " << line << " of " << c.file << " logs " << text << ": " << lines[line - 1];
  }
}

// A serial number is positive: every negative one is refused at Start, the
// one-octet forms 02 01 80 .. 02 01 FF included (the envelope would name +255).
TEST_F(StartOp, EveryNegativeSerialIsRefused) {
  lt_test::CertParams params;
  params.serial = {0x7F};
  const Bytes der = lt_test::MakeCertDer(lt_test::RsaKey(1024), params);  // quick to make
  const Bytes marker = lt_test::Hex("a003020102 02017f");  // version 3, then the serial
  auto at = std::search(der.begin(), der.end(), marker.begin(), marker.end());
  ASSERT_NE(at, der.end());
  const size_t serialOctet = static_cast<size_t>(at - der.begin()) + marker.size() - 1;
  Open(host::rich_os_client_credentials());
  for (const uint8_t octet : {0x7F, 0x80, 0xC0, 0xFF, 0x01, 0x00}) {
    SCOPED_TRACE(static_cast<int>(octet));
    Bytes cert = der;
    cert[serialOctet] = octet;
    const int32_t want = octet >= 0x80 ? LUMIO_ERR_CERT_MALFORMED : LUMIO_OK;
    EXPECT_EQ(Start(0, 0, &cert), want);
    if (want == LUMIO_OK) {
      EXPECT_EQ(lt_test::ToHex(Bytes(ctx().serial.ptr, ctx().serial.ptr + ctx().serial.len)),
                lt_test::ToHex(Bytes{octet}));
    }
  }
}

TEST_F(StartOp, TACallerGetsFlagOneAndNoCredentials) {
  host::clock().set_uptime_ms(0);
  SetTime(777);
  Open(host::trusted_app_credentials());
  ASSERT_EQ(Start(0), LUMIO_OK);
  EXPECT_NE(ctx().flags & SVC_FLAG_CALLER_IS_TA, 0u);
  EXPECT_TRUE(CredsEmpty());
  EXPECT_EQ(ctx().creds.uid, 0u);
  EXPECT_EQ(Now(), 777u);
  EXPECT_EQ(creds().queried_keys(), std::vector<std::string>{"did"});
  // Flag 1 stays over later Starts, including failed ones.
  EXPECT_EQ(Start(1024), LUMIO_ERR_GENERAL);
  EXPECT_NE(ctx().flags & SVC_FLAG_CALLER_IS_TA, 0u);
}

TEST_F(StartOp, SimulatedModeUsesTheSampleCredentials) {
  Open(host::rich_os_client_credentials());
  ASSERT_EQ(Start(LUMIO_OPT_SIMULATED), LUMIO_OK);
  EXPECT_EQ(ctx().creds.uid, 394771u);
  EXPECT_EQ(ctx().creds.isLegacy, 0);
  EXPECT_EQ(creds().queried_keys(), std::vector<std::string>{"did"})
      << "classification is always real";
  ASSERT_EQ(Start(LUMIO_OPT_SIMULATED | LUMIO_OPT_SIM_FIXED_RECORD), LUMIO_OK);
  EXPECT_EQ(ctx().creds.isLegacy, 1);
  EXPECT_EQ(ctx().creds.cert.len, 1051u);
}

TEST_F(StartOp, FailuresReleaseKeyAndCredentials) {
  struct Case {
    const char *what;
    host::CredentialsConfig config;
    Bytes bundle;
    int32_t want;
    const char *log;
  };
  auto failing = host::rich_os_client_credentials();
  failing.failing_keys.insert("ccrd");
  const std::vector<Case> cases = {
      {"ccrd refused", failing, lt_test::SampleCert(), LUMIO_ERR_GENERAL,
       "GetISVCertHash - Fail, nReturn = 1"},
      {"credential blob unreadable", host::raw_ccrd_credentials(B("junk")), lt_test::SampleCert(),
       LUMIO_ERR_GENERAL, "GetISVCertHash - Fail, nReturn = 1"},
      {"no certificate in the bundle", host::rich_os_client_credentials(), B("just some text\n"),
       LUMIO_ERR_CERT_MALFORMED, "GetCertDetails - Fail"},
      {"empty bundle",
       host::rich_os_client_credentials(),
       {},
       LUMIO_ERR_CERT_MALFORMED,
       "GetCertDetails - Fail"},
      {"TA caller, bad bundle", host::trusted_app_credentials(),
       B("-----BEGIN CERTIFICATE-----\n!!\n"), LUMIO_OK, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.config);
    host::logs().clear();
    const size_t baseline = host::heap().current();
    const int32_t r = Start(0, 0, &c.bundle);
    if (c.want != LUMIO_OK) {
      EXPECT_EQ(r, c.want);
    } else {
      EXPECT_NE(r, LUMIO_OK);  // whichever certificate result
    }
    if (c.log[0] != 0) {
      EXPECT_TRUE(host::logs().contains(c.log));
    }
    EXPECT_EQ(ctx().recipientKey, nullptr);
    EXPECT_TRUE(CredsEmpty());
    EXPECT_EQ(host::heap().current(), baseline);
    // The context is still usable: the same token object starts once the
    // caller's credentials and the bundle are sound.
    creds().config() =
        c.config.did ? host::trusted_app_credentials() : host::rich_os_client_credentials();
    EXPECT_EQ(Start(0), LUMIO_OK);
  }
}

TEST_F(StartOp, StartAgainWithoutFinishLeaksNothing) {
  Open(host::rich_os_client_credentials());
  const size_t opened = host::heap().current();
  ASSERT_EQ(Start(512), LUMIO_OK);
  const size_t started = host::heap().current();
  ASSERT_EQ(Add(lt_test::Descriptor(1, 1), lt_test::Label("k"), B("v")), LUMIO_OK);
  ASSERT_GT(host::heap().current(), started);
  ASSERT_EQ(Start(512), LUMIO_OK);
  EXPECT_EQ(host::heap().current(), started);
  EXPECT_EQ(ClientItems(), nullptr);
  lt_test::ReleaseContext(ctx());
  EXPECT_EQ(host::heap().current(), opened);
}

TEST_F(StartOp, FinishThenStartAgainOnTheSameObject) {
  Open(host::rich_os_client_credentials());
  const size_t opened = host::heap().current();
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(Start(512), LUMIO_OK);
    ASSERT_EQ(Add(lt_test::Descriptor(2, 1), lt_test::Label("k"), Bytes(64, 1)), LUMIO_OK);
    EXPECT_EQ(Invoke(LUMIO_OP_FINISH, {}, 0), LUMIO_OK);
    EXPECT_EQ(host::heap().current(), opened) << "round " << round;
    EXPECT_EQ(ctx().recipientKey, nullptr);
    EXPECT_TRUE(CredsEmpty());
  }
}

TEST_F(StartOp, EveryAllocationFailureEndsCleanly) {
  for (const bool ta : {false, true}) {
    Open(ta ? host::trusted_app_credentials() : host::rich_os_client_credentials());
    const size_t opened = host::heap().current();
    for (lt_test::AllocationFailures f;;) {
      SCOPED_TRACE(std::string(ta ? "TA" : "rich OS") + ", allocation " + std::to_string(f.Arm()));
      const int32_t r = Start(512);
      if (!f.Hit()) {
        EXPECT_EQ(r, LUMIO_OK);
        break;
      }
      EXPECT_EQ(r, LUMIO_ERR_NO_MEMORY) << "out of memory is 10 at every allocation";
      EXPECT_EQ(ctx().recipientKey, nullptr);
      EXPECT_TRUE(CredsEmpty());
      EXPECT_EQ(host::heap().current(), opened);
      ASSERT_EQ(Start(512), LUMIO_OK) << "usable after the failure";
      lt_test::ReleaseContext(ctx());
    }
  }
}

TEST_F(StartOp, DispatcherShapeChecksLeaveTheContextAlone) {
  Open(host::rich_os_client_credentials());
  const Bytes in13(13, 0);
  const Bytes &cert = recipient_;
  EXPECT_EQ(Invoke(LUMIO_OP_START,
                   {lt_test::InBuf(in13.data(), 13), lt_test::InBuf(cert.data(), cert.size())},
                   VaelCounts(2, 0)),
            LUMIO_ERR_BAD_REQUEST);
  EXPECT_EQ(Invoke(LUMIO_OP_START,
                   {lt_test::InBuf(in13.data(), 12), lt_test::InBuf(cert.data(), cert.size()),
                    lt_test::InBuf(nullptr, 0)},
                   3),
            LUMIO_ERR_BAD_REQUEST);
  EXPECT_EQ(ctx().options, 0u);
  EXPECT_EQ(creds().queries(), 0);
  // Byte order of the 12-byte input: options at 0-7, key ID at 8-11.
  const Bytes in = lt_test::StartInput(0x0000000000000200ull, 0x0000000Au);
  EXPECT_EQ(lt_test::ToHex(in), "00020000000000000a000000");
  EXPECT_EQ(Invoke(LUMIO_OP_START,
                   {lt_test::InBuf(in.data(), 12), lt_test::InBuf(cert.data(), cert.size())},
                   VaelCounts(2, 0)),
            LUMIO_OK);
  EXPECT_EQ(ctx().options, 512u);
  EXPECT_EQ(ctx().signingKeyId, 10u);
}

TEST_F(StartOp, FitsTheTAStack) {
  Open(host::rich_os_client_credentials());
  int32_t r = -1;
  const size_t used = host::run_on_ta_stack([&] {
    r = Start(512);
    if (r == 0) r = Add(lt_test::Descriptor(2, 1), lt_test::Label("k"), Bytes(100, 1));
  });
  EXPECT_EQ(r, LUMIO_OK);
  EXPECT_LT(used, host::kTaStackSize);
  RecordProperty("start_stack_bytes", static_cast<int>(used));
  std::printf("Start + AddDataItem stack: %zu bytes\n", used);
}

}  // namespace
