// Warm-up and get-available-location, and the shared send step.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "location/listener_message.h"
#include "location/tloc_commands.h"
#include "location/tloc_result.h"
#include "location_fixture.h"

namespace {

// Runs the warm-up and available-location commands against an emulated listener and checks the
// result code, the log line and the request it recorded. Cfg() shapes the answer before each call,
// either field by field or as a raw message built by Message. Message writes an 8-byte header, the
// command and then the size in host byte order, and appends the content. The size is a separate
// argument, so a test can declare 91 or 2000 bytes over unchanged content. The last tests call
// TLOC_SendCommand directly.
std::vector<uint8_t> Message(uint32_t cmd, uint32_t size, const std::vector<uint8_t> &content) {
  std::vector<uint8_t> m(8);
  std::memcpy(m.data(), &cmd, 4);
  std::memcpy(m.data() + 4, &size, 4);
  Append(m, content);
  return m;
}

using WarmUp = LocationTest;

TEST_F(WarmUp, RequestAndStatuses) {
  const struct {
    uint32_t status, result;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {0x80000000u, 3}};
  // Statuses 0 to 3 come back unchanged and anything larger becomes 3, including a value with the
  // top bit set.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    host::logs().clear();
    Cfg().status = c.status;
    EXPECT_EQ(TLOC_WarmUp(), c.result);
    EXPECT_TRUE(Logged("[D]/[TLOC] 'Warm Up' command received"));
    // The log shows the status before it is reduced to 3, printed as a signed number: 0x80000000
    // appears as -2147483648.
    EXPECT_TRUE(Logged("[D]/[TLOC] Warm-Up response status is " +
                       std::to_string(static_cast<int>(c.status))));
  }
  // The request: command 1, nothing else, 108 bytes.
  std::vector<uint8_t> want(108, 0);
  want[0] = 1;
  // Compares all 108 bytes of the last round's request, so leftover memory sent along with the
  // command would show up here.
  EXPECT_EQ(host::location_listener_observed().last_request, want);
}

TEST_F(WarmUp, Failures) {
  struct Case {
    const char *name;
    bool ready;
    // An empty optional leaves that header field of the answer as the listener would normally send
    // it.
    std::optional<uint32_t> command, size;
    uint32_t result;
    std::string line;
  };
  const Case cases[] = {
      {"not ready", false, {}, {}, TLOC_ERR_NOT_READY, "TLOCD is not ready yet"},
      {"other command", true, 3u, {}, TLOC_ERR_FAILURE, "Received cmdID 3 instead of 1"},
      {"size 0",
       true,
       {},
       0u,
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 0"},
      {"size 100",
       true,
       {},
       100u,
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 100"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    // All three settings are written in each round, so an override from one row does not carry
    // over into the next.
    Cfg().ready = c.ready;
    Cfg().answer_command = c.command;
    Cfg().answer_size = c.size;
    EXPECT_EQ(TLOC_WarmUp(), c.result);
    EXPECT_TRUE(Logged(c.line)) << AllLogs();
  }
  host::logs().clear();
  // Back to a normal answer, so that the injected service fault is the only cause of the failure.
  Cfg() = {};
  host::faults().fail("vael_request_service");
  EXPECT_EQ(TLOC_WarmUp(), TLOC_ERR_FAILURE);
  EXPECT_TRUE(Logged("vael_request_service failed."));
}

class AvailableLocation : public LocationTest {
 protected:
  // Fills both outputs with recognisable values before the call. A zeroed position must then have
  // been written by the call, and a quality of 77 means it was left alone.
  uint32_t Run() {
    std::memset(&pos_, 0xA5, sizeof pos_);
    quality_ = 77;
    return TLOC_GetAvailableLocation(&pos_, &quality_);
  }
  TLocPosition pos_;
  uint32_t quality_ = 0;
};

TEST_F(AvailableLocation, RecordTravelsAsItIs) {
  ASSERT_EQ(Run(), TLOC_OK) << AllLogs();
  EXPECT_EQ(quality_, TLOC_QUALITY_GOOD);
  const std::vector<uint8_t> want = host::location_position_record(FullFix());
  // Compares the whole struct including its padding, which the prefill with 0xA5 would otherwise
  // reveal.
  EXPECT_EQ(0, std::memcmp(&pos_, want.data(), sizeof pos_));
  // The request: command 2 with a 4-byte (zero) content.
  std::vector<uint8_t> req(1032, 0);
  req[0] = 2;
  // The header declares 4 content bytes although the full 1032-byte message is sent: 8 for the
  // header and 1024 for the content area.
  req[4] = 4;
  EXPECT_EQ(host::location_listener_observed().last_request, req);
  EXPECT_TRUE(Logged("[D]/[TLOC] ------- start handling Get Available Location request -------"));
  EXPECT_TRUE(Logged("[D]/[TLOC] ------- stop handling Get Available Location request -------"));
}

TEST_F(AvailableLocation, FlagsAndPaddingAreCleaned) {
  std::vector<uint8_t> rec = host::location_position_record(FullFix());
  rec[0] = 7;                            // latitude "valid" as 7
  std::memset(rec.data() + 1, 0xCC, 7);  // padding after it
  rec[72] = 0;                           // bearing not valid
  std::vector<uint8_t> content(4, 0);
  Append(content, rec);
  // The declared 92 bytes cover the 4-byte status, here 0 for success, and the position record
  // after it.
  Cfg().raw_response = Message(2, 92, content);
  ASSERT_EQ(Run(), TLOC_OK);
  // A flag is reduced to 0 or 1: the 7 sent above arrives as 1.
  EXPECT_EQ(pos_.latitudeValid, 1);
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&pos_);
  // Bytes 1 to 7 lie between the one-byte flag and the latitude. They were 0xCC in the answer and
  // 0xA5 in the output, so zeros here were written on purpose.
  for (int i = 1; i < 8; i++) EXPECT_EQ(raw[i], 0) << i;
  EXPECT_EQ(pos_.bearingValid, 0);
  EXPECT_EQ(pos_.latitude, *FullFix().latitude);
}

TEST_F(AvailableLocation, Failures) {
  const std::vector<uint8_t> rec = host::location_position_record(FullFix());
  std::vector<uint8_t> ok(4, 0);
  Append(ok, rec);
  std::vector<uint8_t> status2 = ok;
  // The status is the first word of the content. A 2 is passed on as the result, while the unknown
  // 9 turns into the general failure.
  status2[0] = 2;
  std::vector<uint8_t> status9 = ok;
  status9[0] = 9;
  const struct {
    const char *name;
    std::vector<uint8_t> raw;
    uint32_t result;
    std::string line;
  } cases[] = {
      {"size 3", Message(2, 3, ok), TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 3 insteaad of 92"},
      {"size 91", Message(2, 91, ok), TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 91 insteaad of 92"},
      {"size 2000", Message(2, 2000, ok), TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 2000 insteaad of 92"},
      {"status 2", Message(2, 92, status2), 2, "[E]/[TLOC] Response status is not success"},
      {"status 9", Message(2, 92, status9), TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response status is not success"},
      {"not ready", Message(0, 92, ok), TLOC_ERR_NOT_READY, "TLOCD is not ready yet"},
      {"other command", Message(3, 92, ok), TLOC_ERR_FAILURE, "Received cmdID 3 instead of 2"},
  };
  // An answer whose command is 0 is reported as not ready; any other mismatch, such as 3, is a
  // plain failure.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    Cfg().raw_response = c.raw;
    EXPECT_EQ(Run(), c.result);
    EXPECT_TRUE(Logged(c.line)) << AllLogs();
    // The closing log line is expected on every failing path as well.
    EXPECT_TRUE(Logged("[D]/[TLOC] ------- stop handling Get Available Location request -------"));
    const TLocPosition zero{};
    // A failed call clears the position but does not touch the quality.
    EXPECT_EQ(0, std::memcmp(&pos_, &zero, sizeof pos_));
    EXPECT_EQ(quality_, 77u);
  }
}

TEST_F(AvailableLocation, MissingOutputIsBadInput) {
  uint32_t q;
  EXPECT_EQ(TLOC_GetAvailableLocation(nullptr, &q), TLOC_ERR_BAD_INPUT);
  EXPECT_TRUE(Logged("[E]/[TLOC] Received bad input"));
  // The missing pointer is caught before anything is sent to the listener.
  EXPECT_EQ(host::location_listener_observed().requests, 0u);
}

TEST(SendCommand, MessagesTooShortForAHeader) {
  host::reset_all();
  uint8_t a[8] = {}, b[8] = {};
  // The header takes 8 bytes, so 7 is one too few, whether for the request or for the response.
  EXPECT_EQ(TLOC_SendCommand(a, 7, b, 8, 1), TLOC_ERR_FAILURE);
  EXPECT_EQ(TLOC_SendCommand(a, 8, b, 7, 1), TLOC_ERR_FAILURE);
  EXPECT_EQ(TLOC_SendCommand(nullptr, 8, b, 8, 1), TLOC_ERR_FAILURE);
}

TEST(SendCommand, NoListenerInstalled) {
  host::reset_all();
  host::remove_location_listener();
  TLocWarmUpMessage req{}, rsp{};
  req.cmdId = 1;
  EXPECT_EQ(TLOC_SendCommand(&req, sizeof req, &rsp, sizeof rsp, 1), TLOC_ERR_FAILURE);
  // A missing listener gives the same log line and result as the injected service fault in the
  // warm-up test.
  EXPECT_TRUE(host::logs().contains("vael_request_service failed."));
}

}  // namespace
