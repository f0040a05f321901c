// The get-trusted-location exchange against the emulated listener and engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "location/listener_message.h"
#include "location/tloc_commands.h"
#include "location/tloc_result.h"
#include "location/trusted_response.h"
#include "location_fixture.h"

namespace {

// Logged at the end of an exchange whether it succeeds or fails. A call with a null output is
// turned away earlier and does not log it.
const char kStop[] = "[D]/[TLOC] ------- stop handling Get Trusted Location request -------";

// Compares the whole structure, padding included, which is why the reference is cleared with
// memset. A position passes when it was cleared as one block.
bool IsZero(const TLocPosition &p) {
  TLocPosition zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&p, &zero, sizeof p) == 0;
}

class TrustedLocation : public LocationTest {
 protected:
  // Both outputs are filled with recognisable values first. A failure must clear the position but
  // leave the quality at 77, and neither could be told from an untouched output without this.
  uint32_t Run() {
    std::memset(&pos_, 0xA5, sizeof pos_);
    quality_ = 77;
    return TLOC_GetTrustedLocation(&pos_, &quality_);
  }
  // A failure: the given result and log line, the stop line, no position.
  void ExpectFailure(uint32_t result, const std::string &line) {
    EXPECT_EQ(Run(), result) << AllLogs();
    // An empty line means that just the result, the stop line and the outputs are checked, for
    // cases where the reason for the failure may vary.
    if (!line.empty()) {
      EXPECT_TRUE(Logged(line)) << "missing: " << line << "\n" << AllLogs();
    }
    EXPECT_TRUE(Logged(kStop));
    EXPECT_TRUE(IsZero(pos_));
    EXPECT_EQ(quality_, 77u);
  }
  TLocPosition pos_;
  uint32_t quality_ = 0;
};

TEST_F(TrustedLocation, RequestBytes) {
  // Draws the nonce in advance and then seeds again, so the exchange draws the same eight bytes.
  // This holds as long as the nonce is the first thing the exchange takes from the generator.
  host::rng().set_deterministic(42);
  uint8_t nonce[8];
  host::rng().fill(nonce, sizeof nonce);
  host::rng().set_deterministic(42);

  ASSERT_EQ(Run(), TLOC_OK) << AllLogs();
  const auto &seen = host::location_listener_observed();
  // Records as the engine opened them: transaction id 0, nonce, source 1, encryption mode 1.
  std::vector<uint8_t> want = {0, 0, 0, 1, 0, 0, 0, 9,  1, 0, 0, 0, 0,  //
                               0, 0, 0, 2, 0, 0, 0, 11, 1};
  // The nonce travels in the order it was drawn. The four records take 13 + 17 + 13 + 13 = 56
  // bytes.
  Append(want, nonce, 8);
  const uint8_t tail[] = {0, 0, 0, 3, 0, 0, 0, 9, 1, 0, 0, 0, 1,  //
                          0, 0, 0, 4, 0, 0, 0, 9, 1, 0, 0, 0, 1};
  Append(want, tail, sizeof tail);
  ASSERT_EQ(want.size(), 56u);
  EXPECT_EQ(seen.last_opened_request, want);

  // The request itself: command 3, the sealed size, 1032 bytes, zeros after the sealed part.
  const uint32_t sealed = static_cast<uint32_t>(56 + host::kScOverhead);
  // The request has a fixed length whatever was sealed: 8 header bytes and an area of 1024.
  ASSERT_EQ(seen.last_request.size(), 1032u);
  // The header words are little-endian, unlike the records inside. The sealed size of 84 fits in
  // one byte, so the three bytes after it are 0.
  const uint8_t header[] = {3, 0, 0, 0, static_cast<uint8_t>(sealed), 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(seen.last_request.data(), header, sizeof header));
  for (size_t i = 8 + sealed; i < 1032; i++) ASSERT_EQ(seen.last_request[i], 0) << i;
  // The plaintext never travels: the nonce does not appear in the listener's bytes.
  auto it = std::search(seen.last_request.begin(), seen.last_request.end(), nonce, nonce + 8);
  EXPECT_EQ(it, seen.last_request.end());

  // The log carries just the last four nonce bytes, read as a big-endian number, so the expected
  // value is built from nonce[4] to nonce[7].
  uint32_t low = 0;
  for (int i = 4; i < 8; i++) low = (low << 8) | nonce[i];
  EXPECT_TRUE(
      Logged("[D]/[TLOC] Create GetTrustedLocation request with Nonce = " + std::to_string(low)));
  EXPECT_TRUE(Logged("[D]/[TLOC] A secure request of size " + std::to_string(sealed) +
                     " created successfully. VAEL_SC_CID_TLOC=3"));
  // The dump shows the sealed bytes exactly: eight to a line, then the rest one to a line.
  const auto &lines = host::logs().lines();
  // Stops at the first dump heading, which belongs to the request because the answer is dumped
  // later. If no heading is found, at ends up as lines.size() and the assertion before the
  // comparison fails.
  size_t at = 0;
  while (at < lines.size() && lines[at] != "[D]/[TLOC] \tThe data is:") at++;
  std::vector<std::string> want_dump;
  const uint8_t *s = seen.last_request.data() + 8;
  char buf[128];
  size_t i = 0;
  // i never passes sealed, so the unsigned subtraction cannot wrap. With 84 bytes this loop makes
  // ten lines and leaves four bytes for the next one.
  for (; sealed - i >= 8; i += 8) {
    std::snprintf(buf, sizeof buf,
                  "[D]/[TLOC] \t\t0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X", s[i],
                  s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5], s[i + 6], s[i + 7]);
    want_dump.push_back(buf);
  }
  for (; i < sealed; i++) {
    std::snprintf(buf, sizeof buf, "[D]/[TLOC] \t\t0x%02X", s[i]);
    want_dump.push_back(buf);
  }
  want_dump.push_back("[D]/[TLOC] ****************************************");
  // Must come before the comparison, whose iterators would otherwise run past the end of the log.
  ASSERT_LT(at + want_dump.size(), lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(at) + 1,
                                     lines.begin() + static_cast<long>(at + 1 + want_dump.size())),
            want_dump);
  EXPECT_EQ(want_dump.size(), 10u + 4u + 1u);  // 84 sealed bytes
}

TEST_F(TrustedLocation, FullFixRoundTrip) {
  ASSERT_EQ(Run(), TLOC_OK) << AllLogs();
  EXPECT_EQ(quality_, TLOC_QUALITY_GOOD);
  // The values are compared exactly, without a tolerance, because the records carry the bits of
  // each number unchanged.
  const host::LocationFix f = FullFix();
  EXPECT_EQ(pos_.latitudeValid, 1);
  EXPECT_EQ(pos_.latitude, *f.latitude);
  EXPECT_EQ(pos_.longitudeValid, 1);
  EXPECT_EQ(pos_.longitude, *f.longitude);
  EXPECT_EQ(pos_.accuracyValid, 1);
  EXPECT_EQ(pos_.accuracy, *f.accuracy);
  EXPECT_EQ(pos_.technologyValid, 1);
  EXPECT_EQ(pos_.technology, *f.technology);
  EXPECT_EQ(pos_.utcTimeValid, 1);
  EXPECT_EQ(pos_.utcTimeMs, *f.utc_ms);
  EXPECT_EQ(pos_.altitudeValid, 1);
  EXPECT_EQ(pos_.altitude, *f.altitude);
  EXPECT_EQ(pos_.bearingValid, 1);
  EXPECT_EQ(pos_.bearing, *f.bearing);
  EXPECT_EQ(pos_.speedValid, 1);
  EXPECT_EQ(pos_.speed, *f.speed);

  for (const char *line : {"[D]/[TLOC] ------- start handling Get Trusted Location request -------",
                           "[D]/[TLOC] Sending the request to the listener",
                           "[D]/[TLOC] The Command was send to the listener successfully",
                           "[D]/[TLOC] *********** Secure Request: ***********",
                           "[D]/[TLOC]  \tThe transactionId is 0", "[D]/[TLOC] \tThe source is 1",
                           "[D]/[TLOC] \tThe encryption mode is 1", "[D]/[TLOC] \tThe status is: 0",
                           "[D]/[TLOC] -> Received transaction id", "[D]/[TLOC] -> Received nonce",
                           "[D]/[TLOC] -> Received Accuracy with value 12",
                           "[D]/[TLOC] -> Received UTC Time with value 1700000000123",
                           "[D]/[TLOC] -> Received Technology with value 1",
                           "[D]/[TLOC] *********** Position Report: ***********",
                           "[D]/[TLOC] \tAccuracy: \t12", "[D]/[TLOC] \tTechnology: \t1", kStop})
    EXPECT_TRUE(Logged(line)) << "missing: " << line << "\n" << AllLogs();
  // Coordinates, altitude and motion stay out of the log.
  for (const char *hidden :
       {"Latitude with value", "Longitude with value", "Altitude with value", "Bearing with value",
        "Speed with value", "\tLatitude: \t4", "\tLongitude: \t2", "\tAltitude: \t3",
        "\tBearing: \t9", "\tSpeed: \t\t1"})
    EXPECT_FALSE(Logged(hidden)) << hidden;
  for (const char *shown :
       {"[D]/[TLOC] -> Received Latitude (value not logged)",
        "[D]/[TLOC] \tLatitude: \t(not logged)", "[D]/[TLOC] \tSpeed: \t\t(not logged)"})
    EXPECT_TRUE(Logged(shown)) << shown;
  // The opened records are not dumped: exactly the sealed request and the sealed answer are.
  const std::string dump = "[D]/[TLOC] \tThe data is:";
  // A third dump would mean that opened content had reached the log.
  EXPECT_EQ(host::logs().count(dump), 2u);
}

// A null output is refused before anything else happens: no stop line is logged and the listener
// receives no request.
TEST_F(TrustedLocation, MissingOutputIsBadInput) {
  uint32_t q = 0;
  TLocPosition p;
  EXPECT_EQ(TLOC_GetTrustedLocation(nullptr, &q), TLOC_ERR_BAD_INPUT);
  EXPECT_EQ(TLOC_GetTrustedLocation(&p, nullptr), TLOC_ERR_BAD_INPUT);
  EXPECT_EQ(host::logs().count("[E]/[TLOC] Received bad input"), 2u);
  EXPECT_FALSE(Logged(kStop));
  EXPECT_EQ(host::location_listener_observed().requests, 0u);
}

TEST_F(TrustedLocation, PlatformFailures) {
  // The points are listed in the order an exchange reaches them: draw the nonce, seal the request,
  // send it, open the answer.
  const struct {
    const char *point;
    const char *line;
  } cases[] = {
      {"vael_prng_getdata", "[E]/[TLOC] Failed to randomizing the Nonce"},
      {"vael_secure_message", "[E]/[TLOC] Failed to encrypt the request"},
      {"vael_request_service:20480",
       "[E]/[TLOC] Error in sending this command to the listener, vael_request_service failed."},
      {"vael_authenticate_decrypt_message",
       "[E]/[TLOC] Failed to authenticate & decrypt the response"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.point);
    // The log is emptied for each case, so a line left by the previous one cannot satisfy the
    // check.
    host::logs().clear();
    host::faults().fail(c.point);
    ExpectFailure(TLOC_ERR_FAILURE, c.line);
    // The fault has to be lifted before the second run, which shows that a failed exchange leaves
    // nothing behind that blocks the next.
    host::faults().reset();
    // The next exchange works again.
    EXPECT_EQ(Run(), TLOC_OK);
  }
}

TEST_F(TrustedLocation, NoSecureChannelNoFix) {
  host::remove_secure_channel();
  ExpectFailure(TLOC_ERR_FAILURE, "[E]/[TLOC] Failed to encrypt the request");
  // Sealing comes before sending, so without a channel nothing reaches the listener, not even an
  // unsealed request.
  EXPECT_EQ(host::location_listener_observed().requests, 0u);
}

TEST_F(TrustedLocation, ListenerHeaderFaults) {
  struct Case {
    const char *name;
    bool ready;
    // An empty optional leaves the listener's own value in place, so each case disturbs one header
    // field.
    std::optional<uint32_t> command, size;
    uint32_t result;
    std::string line;
  };
  // The answer size counts the 4-byte status and the sealed part, and 4 to 1024 is accepted. 3 and
  // 1025 lie just outside, while 4 and 1024 pass the size check and fail later, when the sealed
  // part is opened.
  const Case cases[] = {
      {"not ready",
       false,
       {},
       {},
       TLOC_ERR_NOT_READY,
       "[E]/[TLOC] TLOCD is not ready yet. Received command ID - TLOC_NOT_VALID_CMD"},
      {"other command",
       true,
       2u,
       {},
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] The Listener did not handle this command successfully. Received cmdID 2 instead "
       "of 3"},
      {"size 3",
       true,
       {},
       3u,
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 3"},
      {"size 1025",
       true,
       {},
       1025u,
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 1025"},
      {"size 0xFFFFFFFF",
       true,
       {},
       0xFFFFFFFFu,
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] Response size is incorrect. Received size is 4294967295"},
      // Status only: the size check passes, the empty sealed part does not open.
      {"size 4",
       true,
       {},
       4u,
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] Failed to authenticate & decrypt the response"},
      // A size beyond the sealed bytes takes trailing zeros in: the tag no longer matches.
      {"size 1024",
       true,
       {},
       1024u,
       TLOC_ERR_FAILURE,
       "[E]/[TLOC] Failed to authenticate & decrypt the response"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    // The three settings are written in each round, empty ones included, so no override from an
    // earlier case stays active.
    Cfg().ready = c.ready;
    Cfg().answer_command = c.command;
    Cfg().answer_size = c.size;
    ExpectFailure(c.result, c.line);
  }
}

TEST_F(TrustedLocation, FarSideStatus) {
  const struct {
    // Statuses 1 to 3 are returned as they are, and the larger ones tried here become 3.
    uint32_t status, result;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {7, 3}, {0xFFFFFFFFu, 3}};
  // 4 is not passed on: it would read as the TA's own TLOC_ERR_BAD_INPUT.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    host::logs().clear();
    Cfg().status = c.status;
    // The status is logged as a signed number, so 0xFFFFFFFF appears as -1.
    ExpectFailure(c.result, "[E]/[TLOC] Received Status is not SUCCESS. Status = " +
                                std::to_string(static_cast<int>(c.status)));
  }
}

TEST_F(TrustedLocation, TamperedAnswersAreRefused) {
  const struct {
    const char *name;
    host::LocationTamper tamper;
    const char *line;
  } cases[] = {
      {"garbled", host::LocationTamper::kGarble,
       "[E]/[TLOC] Failed to authenticate & decrypt the response"},
      {"truncated", host::LocationTamper::kTruncate,
       "[E]/[TLOC] Failed to authenticate & decrypt the response"},
      {"forged", host::LocationTamper::kForge,
       "[E]/[TLOC] Failed to authenticate & decrypt the response"},
      {"unsealed", host::LocationTamper::kPlaintext,
       "[E]/[TLOC] Failed to authenticate & decrypt the response"},
      // Authentic, but an answer to an earlier request.
      {"replayed", host::LocationTamper::kReplay,
       "[E]/[TLOC] The received nonce is not the request's nonce"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each round begins with an undisturbed exchange, so the tamper mode of the previous round has
    // to be cleared first. That exchange also gives kReplay an answer with an older nonce, which
    // opens correctly and is caught by the nonce comparison alone.
    Cfg().tamper = host::LocationTamper::kNone;
    ASSERT_EQ(Run(), TLOC_OK);  // an earlier answer for the replay
    host::logs().clear();
    Cfg().tamper = c.tamper;
    ExpectFailure(TLOC_ERR_FAILURE, c.line);
  }
}

TEST_F(TrustedLocation, NonceMustComeBack) {
  // One flipped bit is enough for a refusal. A wrong nonce and a missing one are told apart by
  // their log lines.
  Cfg().nonce_xor = 1;
  ExpectFailure(TLOC_ERR_FAILURE, "[E]/[TLOC] The received nonce is not the request's nonce");
  host::logs().clear();
  Cfg().nonce_xor = 0;
  Cfg().omit_nonce = true;
  ExpectFailure(TLOC_ERR_FAILURE, "[E]/[TLOC] The response carries no nonce");
}

TEST_F(TrustedLocation, NonceOfTheWrongSizeIsRefused) {
  // A matching low half in a 4-byte record is no nonce.
  host::rng().set_deterministic(7);
  uint8_t nonce[8];
  host::rng().fill(nonce, 8);
  // Seeding again makes the exchange draw the nonce that was just read, as in RequestBytes.
  host::rng().set_deterministic(7);
  // The record holds the last four nonce bytes as a 4-byte value. Its number equals the low half
  // of the real nonce, so a comparison cut to 32 bits would accept it. The length has to be
  // checked as well as the value.
  Cfg().records = host::tlnv_record(2, 9, 1, std::vector<uint8_t>(nonce + 4, nonce + 8));
  ExpectFailure(TLOC_ERR_FAILURE, "[E]/[TLOC] The received nonce is not the request's nonce");
}

TEST_F(TrustedLocation, TransactionIdMustBeZero) {
  const struct {
    const char *name;
    // The last two cases carry nothing but zeros as values. They are refused for their shape:
    // value type 8 is also 4 bytes long but is not the expected 9, and the count must be one.
    std::vector<uint8_t> record;
  } cases[] = {
      {"value 1", host::tlnv_value(1, 9, 1, 4)},
      {"value type 8", host::tlnv_value(1, 8, 0, 4)},
      {"two values", host::tlnv_record(1, 9, 2, std::vector<uint8_t>(8, 0))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    // These records are added to the listener's own valid transaction id, so a second record of
    // the same type is checked just like the first.
    Cfg().extra_records = c.record;
    ExpectFailure(TLOC_ERR_FAILURE, "[D]/[TLOC] The received transaction ID isn't valid");
  }
  host::logs().clear();
  // The extra record has to go, or the last failure could come from it and not from the listener's
  // own transaction id of 1.
  Cfg().extra_records.clear();
  Cfg().transaction_id = 1;
  ExpectFailure(TLOC_ERR_FAILURE, "[D]/[TLOC] The received transaction ID isn't valid");
}

TEST_F(TrustedLocation, FieldRecordsOfTheWrongShape) {
  const struct {
    const char *name;
    // These records are well formed and get through the reader. They fail when the value is copied
    // into its field, because the length or the count does not suit it. Value type 13 means 8
    // bytes and 9 means 4, so a latitude of type 9 has the wrong size.
    std::vector<uint8_t> record;
    std::string line;
  } cases[] = {
      {"latitude of 4 bytes", host::tlnv_value(3, 9, 1, 4),
       "[E]/[TLOC] Received bad TLV length - 4, type - 0x3"},
      {"latitude without value type", host::tlnv_record(3, 0, 1, {}),
       "[E]/[TLOC] Received bad TLV length - 0, type - 0x3"},
      {"latitude value type 15", host::tlnv_record(3, 15, 1, {}),
       "[E]/[TLOC] Received bad TLV length - 0, type - 0x3"},
      {"accuracy of 8 bytes", host::tlnv_value(5, 13, 1, 8),
       "[E]/[TLOC] Received bad TLV length - 8, type - 0x5"},
      {"technology of 1 byte", host::tlnv_value(26, 1, 1, 1),
       "[E]/[TLOC] Received bad TLV length - 1, type - 0x1A"},
      {"time of 4 bytes", host::tlnv_value(8, 9, 1, 4),
       "[E]/[TLOC] Received bad TLV length - 4, type - 0x8"},
      {"latitude with two values", host::tlnv_record(3, 13, 2, std::vector<uint8_t>(16, 0)),
       "[E]/[TLOC] Received 2 values in TLNV type 0x3, expected one"},
      {"latitude with no value", host::tlnv_record(3, 13, 0, std::vector<uint8_t>(8, 0)),
       "[E]/[TLOC] Received 0 values in TLNV type 0x3, expected one"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    // The bad record comes after a complete good fix. Fields already taken from that fix must be
    // cleared again, or the zero position that ExpectFailure asks for would not hold.
    Cfg().extra_records = c.record;
    ExpectFailure(TLOC_ERR_FAILURE, c.line);
  }
}

TEST_F(TrustedLocation, RecordsThatOverrunTheAnswer) {
  const std::vector<uint8_t> lat = host::tlnv_double(3, 1.0);
  const struct {
    const char *name;
    // The logged bufferSize is what is left where the bad record starts, and so equals the length
    // of the tail: 8, 17 - 1 = 16, 9 + 64 = 73 and 9 + 3 = 12. In the first case the header itself
    // does not fit, so its fields are logged as 0.
    std::vector<uint8_t> tail;
    std::string line;
  } cases[] = {
      {"8-byte tail", std::vector<uint8_t>(8, 0),
       "[E]/[TLOC] bufferSize=8, MIN_TLNV_SIZE=9, tlnv->lengthInBytes=0, tlnv->numOfValues=0, "
       "tlnv->lengthInBytes=0"},
      {"value cut short", std::vector<uint8_t>(lat.begin(), lat.end() - 1),
       "[E]/[TLOC] bufferSize=16, MIN_TLNV_SIZE=9, tlnv->lengthInBytes=8, tlnv->numOfValues=1, "
       "tlnv->lengthInBytes=8"},
      {"255 values announced", host::tlnv_record(20, 11, 255, std::vector<uint8_t>(64, 0)),
       "[E]/[TLOC] bufferSize=73, MIN_TLNV_SIZE=9, tlnv->lengthInBytes=8, tlnv->numOfValues=255, "
       "tlnv->lengthInBytes=8"},
      {"no values, less than one value left", host::tlnv_record(20, 13, 0, {0, 0, 0}),
       "[E]/[TLOC] bufferSize=12, MIN_TLNV_SIZE=9, tlnv->lengthInBytes=8, tlnv->numOfValues=0, "
       "tlnv->lengthInBytes=8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    Cfg().extra_records = c.tail;
    ExpectFailure(TLOC_ERR_FAILURE, c.line);
    EXPECT_TRUE(Logged("[E]/[TLOC] Failed to extract data"));
  }
}

TEST_F(TrustedLocation, UnusedRecordsAreSkipped) {
  std::vector<uint8_t> extra;
  // Skipping has to advance by the exact record size, or the next record would be read from the
  // wrong place. The sizes are 9, 9, 13 and 21: value type 15 has no known length, so its count of
  // 3 adds nothing, while three 4-byte values add 12.
  for (const auto &r :
       {host::tlnv_record(6, 0, 1, {}), host::tlnv_record(20, 15, 3, {}),
        host::tlnv_value(6, 9, 5, 4), host::tlnv_record(7, 9, 3, std::vector<uint8_t>(12, 1))})
    Append(extra, r);
  Cfg().extra_records = extra;
  ASSERT_EQ(Run(), TLOC_OK) << AllLogs();
  EXPECT_EQ(host::logs().count("[D]/[TLOC] -> Received unused TLNV. TLNV type = 6"), 2u);
  EXPECT_TRUE(Logged("[D]/[TLOC] -> Received unused TLNV. TLNV type = 20"));
  EXPECT_TRUE(Logged("[D]/[TLOC] -> Received unused TLNV. TLNV type = 7"));
  // Skipped records leave the fix as it was, so both the technology and the grade are those of a
  // normal run.
  EXPECT_EQ(pos_.technology, 1u);
  EXPECT_EQ(quality_, TLOC_QUALITY_GOOD);
}

TEST_F(TrustedLocation, QualityGrading) {
  // GOOD needs accuracy, latitude, longitude and technology, with an accuracy of at most 1000. NaN
  // compares false with every number, so the test must be one that NaN fails. 1e30 does not fit an
  // int and is logged as the largest one, 2147483647. A missing field lowers the grade but the
  // exchange still returns TLOC_OK.
  const struct {
    const char *name;
    std::optional<float> accuracy;
    bool tech;
    uint32_t quality;
    const char *line;
  } cases[] = {
      {"1000.0", 1000.0f, true, TLOC_QUALITY_GOOD, nullptr},
      {"1000.5", 1000.5f, true, TLOC_QUALITY_POOR, nullptr},
      {"NaN", std::nanf(""), true, TLOC_QUALITY_POOR, nullptr},
      {"huge", 1e30f, true, TLOC_QUALITY_POOR, "[D]/[TLOC] \tAccuracy: \t2147483647"},
      {"no accuracy", std::nullopt, true, TLOC_QUALITY_POOR,
       "[E]/[TLOC] Not all Mandatory fields exist - accuracy:X, latitude:V, longitude:V, "
       "technology:V"},
      {"no technology", 3.0f, false, TLOC_QUALITY_POOR,
       "[E]/[TLOC] Not all Mandatory fields exist - accuracy:V, latitude:V, longitude:V, "
       "technology:X"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    // Starts again from the full fix, because an earlier case may have changed the accuracy or
    // removed the technology.
    Cfg().fix = FullFix();
    Cfg().fix.accuracy = c.accuracy;
    if (!c.tech) Cfg().fix.technology.reset();
    ASSERT_EQ(Run(), TLOC_OK) << AllLogs();
    EXPECT_EQ(quality_, c.quality);
    if (c.line != nullptr) {
      EXPECT_TRUE(Logged(c.line)) << AllLogs();
    }
  }
}

TEST_F(TrustedLocation, OnlyLatitude) {
  Cfg().fix = {};
  Cfg().fix.latitude = -12.5;
  ASSERT_EQ(Run(), TLOC_OK);
  EXPECT_EQ(quality_, TLOC_QUALITY_POOR);
  // The expected position is cleared with memset and compared as raw bytes, so a flag or value set
  // for a field that was not received would show up, as would padding that was not cleared.
  TLocPosition want;
  std::memset(&want, 0, sizeof want);
  want.latitudeValid = 1;
  want.latitude = -12.5;
  EXPECT_EQ(0, std::memcmp(&pos_, &want, sizeof want));
}

TEST_F(TrustedLocation, HostileListenerMessages) {
  const struct {
    const char *name;
    // These bytes replace the listener's whole answer, header included. The big size is 65535,
    // above the limit of 1024. The garbage case announces 40 bytes, 4 of status and 36 sealed, but
    // supplies just three sealed ones. The over-long answer begins with the word 0x03030303, which
    // is not command 3.
    std::vector<uint8_t> raw;
    uint32_t result;
  } cases[] = {
      {"empty", {}, TLOC_ERR_NOT_READY},  // the cleared command ID stays 0
      {"header only, big size", {3, 0, 0, 0, 0xFF, 0xFF, 0, 0}, TLOC_ERR_FAILURE},
      {"status only", {3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, TLOC_ERR_FAILURE},
      {"garbage sealed part", {3, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, TLOC_ERR_FAILURE},
      {"over-long answer", std::vector<uint8_t>(5000, 3), TLOC_ERR_FAILURE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host::logs().clear();
    Cfg().raw_response = c.raw;
    // Just the result is fixed here, since the cases fail at different stages and so log different
    // lines.
    ExpectFailure(c.result, "");
  }
}

TEST_F(TrustedLocation, OpenedContentShorterThanItsHeader) {
  TLocPosition p;
  std::memset(&p, 0xA5, sizeof p);
  const uint8_t three[3] = {0, 0, 0};
  // Calls the parser directly with content that is already open. Three bytes are less than the
  // 4-byte word in front of the records, so parsing stops before the first record, and the 0xA5
  // filler must still be cleared.
  EXPECT_EQ(TLOC_ParseTrustedResponse(three, sizeof three, 0, &p), TLOC_ERR_FAILURE);
  EXPECT_TRUE(Logged("[E]/[TLOC] Failed to extract data"));
  EXPECT_TRUE(IsZero(p));
  // Header word alone: no nonce.
  EXPECT_EQ(TLOC_ParseTrustedResponse(three, 0, 0, &p), TLOC_ERR_FAILURE);
  // The value of the leading word is not what is refused. Parsing gets past it, finds no records
  // and fails for the lack of a nonce.
  const uint8_t four[4] = {9, 9, 9, 9};
  EXPECT_EQ(TLOC_ParseTrustedResponse(four, sizeof four, 0, &p), TLOC_ERR_FAILURE);
  EXPECT_TRUE(Logged("[E]/[TLOC] The response carries no nonce"));
}

TEST_F(TrustedLocation, FitsTheTaStack) {
  // The 99 shows that the exchange really ran on the other stack, since the lambda is what
  // replaces it with a result.
  uint32_t result = 99;
  const size_t used = host::run_on_ta_stack([&] { result = Run(); });
  EXPECT_EQ(result, TLOC_OK);
  RecordProperty("stack_bytes", static_cast<int>(used));
  // The exchange may use less than half of the stack, which leaves the rest for the code that
  // calls it.
  EXPECT_LT(used, host::kTaStackSize / 2);
}

}  // namespace
