// Operation 5 and the trusted time it sets, through the token object.
#include "context/options.h"
#include "tests/support/token_object_fixture.h"

namespace {

class SetTimeOp : public lt_test::TokenFixture {
 protected:
  void SetUp() override {
    TokenFixture::SetUp();
    host::clock().set_uptime_ms(10000);
  }
  uint64_t Now() {
    uint64_t t = 0;
    GetTime(&t);
    return t;
  }
};

TEST_F(SetTimeOp, SourcesByCaller) {
  host::RichOsClient mapClient;
  mapClient.time_ms = 1700000000123ull;
  host::RichOsClient fixedClient = mapClient;
  host::RichOsClient timeless = mapClient;
  timeless.time_ms = 0;
  auto failing = host::rich_os_client_credentials(mapClient);
  failing.failing_keys.insert("ccrd");
  struct Case {
    const char *what;
    host::CredentialsConfig config;
    bool utcFails;
    int32_t want;
    uint64_t time;  // trusted time afterwards (starting from 42)
    const char *log;
  };
  const std::vector<Case> cases = {
      {"another TA: UTC clock", host::trusted_app_credentials(), false, LUMIO_OK, 1600000000,
       "Time is 1600000000 secs and 250 nsecs"},
      {"the kernel: UTC clock", host::kernel_credentials(), false, LUMIO_OK, 1600000000,
       "Time is 1600000000 secs and 250 nsecs"},
      {"TA while the clock fails", host::trusted_app_credentials(), true, LUMIO_OK, 42,
       "Failed to get system time!, "},
      {"rich-OS map: its time", host::rich_os_client_credentials(mapClient), false, LUMIO_OK,
       1700000000, ""},
      // Neither clears the time another client's Start set.
      {"rich-OS fixed record: left alone",
       host::rich_os_client_credentials(fixedClient, host::CcrdForm::FixedRecord), false, LUMIO_OK,
       42, ""},
      {"rich-OS map without a time: left alone", host::rich_os_client_credentials(timeless), false,
       LUMIO_OK, 42, ""},
      {"rich-OS, credentials refused", failing, false, LUMIO_ERR_GENERAL, 42, ""},
      {"rich-OS, unreadable blob", host::raw_ccrd_credentials(lt_test::B("x")), false,
       LUMIO_ERR_GENERAL, 42, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.config);
    host::faults().reset();
    host::logs().clear();
    host::clock().set_utc(1600000000, 250);
    if (c.utcFails) host::faults().fail("time_getutcsec");
    SetTime(42);
    EXPECT_EQ(SetTimeOpCall(), c.want);
    EXPECT_EQ(Now(), c.time);
    if (c.log[0] != 0) {
      EXPECT_TRUE(host::logs().contains(c.log));
    }
    EXPECT_EQ(host::heap().current(), host::Heap::charge(LUMIO_TOKEN_OBJECT_SIZE));
  }
}

TEST_F(SetTimeOp, AlwaysRealCredentialsAndValueIgnored) {
  host::RichOsClient client;
  client.time_ms = 1690000000999ull;
  Open(host::rich_os_client_credentials(client));
  // The token runs in simulated mode; operation 5 still asks the real object.
  ASSERT_EQ(Start(LUMIO_OPT_SIMULATED), LUMIO_OK);
  SetTime(1);
  EXPECT_EQ(SetTimeOpCall(0xFFFFFFFFFFFFFFFFull), LUMIO_OK);
  EXPECT_EQ(Now(), 1690000000u);
  EXPECT_EQ(creds().queried_keys().back(), "ccrd");
  // Shape: an input of 4 bytes is refused before the handler.
  uint8_t in4[4] = {};
  EXPECT_EQ(
      Invoke(LUMIO_OP_GET_CLIENT_INFO_AND_SET_TIME, {lt_test::InBuf(in4, 4)}, VaelCounts(1, 0)),
      LUMIO_ERR_BAD_REQUEST);
}

}  // namespace
