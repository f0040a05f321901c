// AddTLocInfo: who may have the claim, where the position comes from, and the
// "Loc" map it appends.
#include "location/location_claim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "location/claim_map.h"
#include "location/tloc_commands.h"
#include "location_fixture.h"

namespace {

// Follows AddTLocInfo from the check of the caller, through the exchange with the emulated
// listener, to the CBOR map stored as a "Loc" item in a list. Creds builds the caller's record,
// Cfg() shapes the listener's answer, and LocBytes reads the stored map for comparison with bytes
// written out by hand. There are three outcomes to tell apart: an error with no item, success with
// no item, and success with one item. One test calls the map encoder directly to check its size
// limits.
const char kFine[] = "android.permission.ACCESS_FINE_LOCATION";

// A rich-OS caller's record over permission strings the test owns.
struct Creds {
  // Builds a record that points into this object: rec.perms into bufs, and each entry of bufs into
  // a string in perms. The object must therefore outlive the call that uses rec, and a copy would
  // still point into the original.
  explicit Creds(std::vector<std::string> p, uint8_t legacy = 0) : perms(std::move(p)) {
    std::memset(&rec, 0, sizeof rec);
    rec.isLegacy = legacy;
    for (auto &s : perms)
      bufs.push_back(UsefulBuf{reinterpret_cast<uint8_t *>(s.data()), s.size()});
    rec.permCount = static_cast<uint32_t>(bufs.size());
    // Set after the loop because push_back may move the array while it grows. An empty list is
    // passed as null with a count of 0.
    rec.perms = bufs.empty() ? nullptr : bufs.data();
  }
  std::vector<std::string> perms;
  std::vector<UsefulBuf> bufs;
  InvokerCreds rec;
};

// The simulated claim map, byte by byte.
const std::vector<uint8_t> kSimulatedMap = {
    0xA7,                                                                             // map of 7
    0x63, 'L', 'a', 't', 0xFB, 0x40, 0x4C, 0x1D, 0xBC, 0x01, 0xA3, 0x6E, 0x2F,        // 56.2323
    0x64, 'L', 'o', 'n', 'g',  0xFB, 0xC0, 0x45, 0xAB, 0xD0, 0x7C, 0x84, 0xB5, 0xDD,  // -43.3423
    0x65, 'A', 'c', 'r', 'c',  'y',  0xFB, 0x3F, 0x6A, 0x36, 0xE2, 0xE0, 0,    0,
    0,  // single 0x3B51B717 widened
    0x63, 'A', 'l', 't', 0xFB, 0x40, 0x74, 0xA0, 0,    0,    0,    0,    0,  // 330.0
    0x64, 'T', 'e', 'c', 'h',  0x01,                                         //
    0x69, 'S', 'p', 'e', 'e',  'd',  '_',  'V',  'l',  'd',  0xF5,           // speed present
    0x64, 'T', 'i', 'm', 'e',  0xC1, 0x1A, 0x4E, 0xCF, 0xD5, 0x02,           // 1(1322243330)
};

class LocationClaim : public LocationTest {
 protected:
  void TearDown() override {
    DIList_Free(&list_);
    LocationTest::TearDown();
  }
  size_t Items() const {
    size_t n = 0;
    for (const DataItem *i = list_.first; i != nullptr; i = i->next) n++;
    return n;
  }
  // Checks the item's group, type and label before it returns a copy of the data. With an empty
  // list it records a failure and returns no bytes instead of following a null pointer.
  std::vector<uint8_t> LocBytes() const {
    EXPECT_EQ(Items(), 1u);
    const DataItem *i = list_.first;
    if (i == nullptr) return {};
    EXPECT_EQ(i->group, DI_GROUP_TA);
    EXPECT_EQ(i->type, DI_TYPE_LABELLED_RAW);
    EXPECT_STREQ(i->label, "Loc");
    return std::vector<uint8_t>(i->data, i->data + i->length);
  }
  DIList list_{nullptr, nullptr};
};

TEST_F(LocationClaim, SimulatedMapBytes) {
  // The TA flag stands in for a permission, so no credentials are needed here.
  ASSERT_EQ(AddTLocInfo(&list_, LUMIO_OPT_SIMULATED, SVC_FLAG_CALLER_IS_TA, nullptr), LUMIO_OK);
  EXPECT_EQ(LocBytes(), kSimulatedMap);
  EXPECT_EQ(host::location_listener_observed().requests, 0u) << "simulated data asks no listener";
}

TEST_F(LocationClaim, Permission) {
  // The permission must match in full length and content. The name has 39 characters and sizeof
  // counts 40, so the terminator row passes 40 bytes and the short row 38. The fixed credential
  // record succeeds but adds no item, which is why result and item count are separate columns.
  const struct {
    const char *name;
    std::vector<std::string> perms;
    uint8_t legacy;
    uint32_t result;
    size_t items;
  } cases[] = {
      {"fine location", {kFine}, 0, LUMIO_OK, 1},
      {"among others", {"android.permission.CAMERA", kFine, "x"}, 0, LUMIO_OK, 1},
      {"other permissions only",
       {"android.permission.ACCESS_COARSE_LOCATION"},
       0,
       LUMIO_ERR_LOCATION_PERMISSION,
       0},
      {"no permissions", {}, 0, LUMIO_ERR_LOCATION_PERMISSION, 0},
      {"one trailing byte", {std::string(kFine) + "X"}, 0, LUMIO_ERR_LOCATION_PERMISSION, 0},
      {"with a terminator",
       {std::string(kFine, sizeof kFine)},
       0,
       LUMIO_ERR_LOCATION_PERMISSION,
       0},
      {"one byte short",
       {std::string(kFine, sizeof kFine - 2)},
       0,
       LUMIO_ERR_LOCATION_PERMISSION,
       0},
      {"fixed credential record", {}, 1, LUMIO_OK, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Creds creds(c.perms, c.legacy);
    EXPECT_EQ(AddTLocInfo(&list_, 0, 0, &creds.rec), c.result);
    EXPECT_EQ(Items(), c.items);
    // Emptied in each round, so that the item count of the next row starts from zero.
    DIList_Free(&list_);
  }
  // A rich-OS caller without a record gets nothing either.
  EXPECT_EQ(AddTLocInfo(&list_, 0, 0, nullptr), LUMIO_ERR_LOCATION_PERMISSION);
  // A TA caller is not asked.
  Creds none({});
  // The record holds no permission at all, yet the claim is added because the caller flag is
  // looked at first.
  EXPECT_EQ(AddTLocInfo(&list_, 0, SVC_FLAG_CALLER_IS_TA, &none.rec), LUMIO_OK);
  EXPECT_EQ(Items(), 1u);
}

TEST_F(LocationClaim, PermissionRefusedBeforeAnyExchange) {
  Creds creds({"android.permission.INTERNET"});
  EXPECT_EQ(AddTLocInfo(&list_, 0, 0, &creds.rec), LUMIO_ERR_LOCATION_PERMISSION);
  // The permission is checked before the exchange, so a refused caller does not cause a position
  // request.
  EXPECT_EQ(host::location_listener_observed().requests, 0u);
}

TEST_F(LocationClaim, TrustedFixBecomesTheMap) {
  Creds creds({kFine});
  ASSERT_EQ(AddTLocInfo(&list_, 0, 0, &creds.rec), LUMIO_OK);
  const host::LocationFix f = FullFix();
  // Entries in order, each its field.
  std::vector<uint8_t> want = {0xA8};
  // Writes a CBOR text head and the text. One head byte is enough for up to 23 characters:
  // "Speed_Vld" has 9 and starts with 0x69.
  auto text = [&](const char *s) {
    want.push_back(static_cast<uint8_t>(0x60 + std::strlen(s)));
    Append(want, s, std::strlen(s));
  };
  // Writes 0xFB and the eight bytes of the double, highest first, whatever the byte order of the
  // host.
  auto dbl = [&](double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    want.push_back(0xFB);
    for (int s = 56; s >= 0; s -= 8) want.push_back(static_cast<uint8_t>(b >> s));
  };
  text("Lat"), dbl(*f.latitude);
  text("Long"), dbl(*f.longitude);
  // Accuracy, altitude and bearing are single precision in the fix and are widened to double,
  // which keeps their exact value.
  text("Acrcy"), dbl(static_cast<double>(*f.accuracy));
  text("Alt"), dbl(static_cast<double>(*f.altitude));
  text("Tech"), want.push_back(0x01);
  text("Bearing"), dbl(static_cast<double>(*f.bearing));
  // Only the presence of a speed is put in the map, as the CBOR value true; the speed itself is
  // not.
  text("Speed_Vld"), want.push_back(0xF5);
  // Tag 1 with a 32-bit integer: the time goes out in whole seconds, and 0x6553F100 is 1700000000.
  text("Time"),
      Append(want, std::vector<uint8_t>{0xC1, 0x1A, 0x65, 0x53, 0xF1, 0x00});  // 1700000000 s
  EXPECT_EQ(LocBytes(), want);
}

TEST_F(LocationClaim, OnlyLatitude) {
  // Clearing the whole fix first leaves latitude as the one valid field, so the map head must be
  // A1, a map with a single entry.
  Cfg().fix = {};
  Cfg().fix.latitude = 1.5;
  ASSERT_EQ(AddTLocInfo(&list_, 0, SVC_FLAG_CALLER_IS_TA, nullptr), LUMIO_OK);
  const std::vector<uint8_t> want = {0xA1, 0x63, 'L', 'a', 't', 0xFB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(LocBytes(), want);
}

TEST_F(LocationClaim, NoFixNoClaim) {
  // Every failed exchange leaves the token without "Loc" and succeeds.
  const struct {
    const char *name;
    bool ready;
    uint32_t status;
    host::LocationTamper tamper;
    uint32_t result;
  } cases[] = {
      {"not ready", false, 0, host::LocationTamper::kNone, LUMIO_OK},
      {"status 3", true, 3, host::LocationTamper::kNone, LUMIO_OK},
      {"status 1", true, 1, host::LocationTamper::kNone, LUMIO_OK},
      {"status 2", true, 2, host::LocationTamper::kNone, LUMIO_OK},
      // The status word is not authenticated: 4 is no more than any other.
      {"status 4", true, 4, host::LocationTamper::kNone, LUMIO_OK},
      {"status 5", true, 5, host::LocationTamper::kNone, LUMIO_OK},
      {"status 9", true, 9, host::LocationTamper::kNone, LUMIO_OK},
      {"forged", true, 0, host::LocationTamper::kForge, LUMIO_OK},
      {"garbled", true, 0, host::LocationTamper::kGarble, LUMIO_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Cfg().ready = c.ready;
    Cfg().status = c.status;
    Cfg().tamper = c.tamper;
    // Not having a position is no error for the token: the call succeeds and the list stays as it
    // was, even when the answer was altered under a success status.
    EXPECT_EQ(AddTLocInfo(&list_, 0, SVC_FLAG_CALLER_IS_TA, nullptr), c.result);
    EXPECT_EQ(Items(), 0u);
  }
  // A failing service call is treated like a bad answer, although TLOC_WarmUp reports the same
  // fault to its caller.
  host::faults().fail("vael_request_service");
  EXPECT_EQ(AddTLocInfo(&list_, 0, SVC_FLAG_CALLER_IS_TA, nullptr), LUMIO_OK);
  EXPECT_EQ(Items(), 0u);
}

TEST_F(LocationClaim, OutOfMemoryAddsNothing) {
  // The item's one allocation: record, label copy and data copy together.
  host::faults().fail_alloc_after(1);
  EXPECT_EQ(AddTLocInfo(&list_, LUMIO_OPT_SIMULATED, SVC_FLAG_CALLER_IS_TA, nullptr),
            LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(Items(), 0u);
  host::faults().reset();
  // Arms the second allocation. Success shows that there is no second one, so an item is either
  // added whole or not at all.
  host::faults().fail_alloc_after(2);
  EXPECT_EQ(AddTLocInfo(&list_, LUMIO_OPT_SIMULATED, SVC_FLAG_CALLER_IS_TA, nullptr), LUMIO_OK);
  EXPECT_EQ(Items(), 1u);
}

TEST_F(LocationClaim, NoList) {
  EXPECT_EQ(AddTLocInfo(nullptr, LUMIO_OPT_SIMULATED, SVC_FLAG_CALLER_IS_TA, nullptr),
            LUMIO_ERR_GENERAL);
}

TEST(LocationClaimMap, EveryMapFitsItsArea) {
  // The largest map: every field, widest integers.
  TLocPosition p;
  std::memset(&p, 0, sizeof p);
  p.latitudeValid = p.longitudeValid = p.accuracyValid = p.technologyValid = p.utcTimeValid = 1;
  p.altitudeValid = p.bearingValid = p.speedValid = 1;
  p.technology = UINT32_MAX;
  p.utcTimeMs = UINT64_MAX;
  // Not a number still takes the full nine bytes of a double, so latitude has the same encoded
  // size as with any other value.
  p.latitude = std::nan("");
  uint8_t area[TLOC_CLAIM_MAP_AREA];
  UCBOREncoded enc{};
  ASSERT_EQ(TLOC_EncodeClaimMap(&p, area, sizeof area, &enc), UCBOR_SUCCESS);
  EXPECT_EQ(enc.items, 1u);
  // The map head, then one term for each field as label plus value. Lat is 4 + 9 = 13, Tech 5 + 5
  // = 10, Speed_Vld 10 + 1 = 11, and Time 5 + 1 for the tag + 9 = 15. The sum is 109 bytes.
  EXPECT_EQ(enc.bytes.len, 1u + 13 + 14 + 15 + 13 + 10 + 17 + 11 + 15);
  // Time: 18446744073709551 s as a 64-bit integer under tag 1.
  const uint8_t time[] = {0x64, 'T',  'i',  'm',  'e',  0xC1, 0x1B, 0x00,
                          0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xEF};
  EXPECT_EQ(0, std::memcmp(enc.bytes.ptr + enc.bytes.len - sizeof time, time, sizeof time));
  // One byte less than needed: output full.
  EXPECT_EQ(TLOC_EncodeClaimMap(&p, area, enc.bytes.len - 1, &enc), UCBOR_ERR_NO_ROOM);
  // No valid field: the empty map.
  std::memset(&p, 0, sizeof p);
  ASSERT_EQ(TLOC_EncodeClaimMap(&p, area, sizeof area, &enc), UCBOR_SUCCESS);
  EXPECT_EQ(enc.bytes.len, 1u);
  EXPECT_EQ(area[0], 0xA0);
}

TEST_F(LocationClaim, FitsTheTaStack) {
  uint32_t result = 99;
  // Options 0 with the TA flag take the path with the real exchange, so the measured stack
  // includes the listener call as well as the encoding.
  const size_t used = host::run_on_ta_stack(
      [&] { result = AddTLocInfo(&list_, 0, SVC_FLAG_CALLER_IS_TA, nullptr); });
  EXPECT_EQ(result, LUMIO_OK);
  RecordProperty("stack_bytes", static_cast<int>(used));
  // The limit is half of the TA stack, since AddTLocInfo is measured here without the frames of a
  // caller above it.
  EXPECT_LT(used, host::kTaStackSize / 2);
}

}  // namespace
