// Device identity claims: the entries, real and simulated, the device ID in
// both forms, the salt file and every failure of the services behind them.
#include "claims/device_identity.h"

#include <gtest/gtest.h>

#include <optional>

#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "platform/storage.h"
#include "tests/support/cose_checks.h"

namespace {

using lt_test::Bytes;
using lt_test::Hex;
using lt_test::operator+;

// Runs AddKernelInfo against an emulated device and checks the identity entries it appends.
// DeviceIdentity::Run calls the collector, copies the single raw item it adds and parses it into
// entries, which the tests then search by key. "DevID" is either the raw device ID or a hash over
// hardware ID, subject and a salt file, so many tests compare it with a hash computed here from
// the salt on disk. Faults are armed after the device is installed and before Run. The last tests
// cover the life of the salt file and the limits of the storage beneath it.
constexpr uint64_t SIM = LUMIO_OPT_SIMULATED;
// Selects the raw device ID for "DevID". Without it the ID is derived, which is the path that
// needs the salt file and therefore storage.
constexpr uint64_t RAW_ID = LUMIO_OPT_FEATURE_CONFIG;

// The default recipient. It goes into the derived ID, so a test that passes another subject must
// expect another ID.
const Bytes kSubject = Hex("3021311f301d06035504030c16726563697069656e742e6578616d706c652e636f6d");

class DeviceIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    dev.Install(info);
  }
  // The list goes first, so that its memory does not count as a live resource.
  void TearDown() override {
    DIList_Free(&items);
    lt_test::ExpectNoLiveResources();
  }

  // Runs the collector; on success returns the run of entries it appended.
  uint32_t Run(uint64_t options, uint32_t keyId = 4, const Bytes &subject = kSubject) {
    // Allows several runs in one test. entries is not cleared here and is replaced only on
    // success, so after a failure it still holds the previous run.
    DIList_Free(&items);
    run = {};
    pairs = 0;
    const uint32_t rc = AddKernelInfo(&items, options, keyId, subject.data(), subject.size());
    if (rc != LUMIO_OK) {
      EXPECT_EQ(items.first, nullptr) << "a failed collector appends nothing";
      return rc;
    }
    EXPECT_NE(items.first, nullptr);
    // ASSERT macros cannot be used in a function that returns a value, so the null case needs this
    // explicit exit before the pointer is used.
    if (items.first == nullptr) return rc;
    EXPECT_EQ(items.first, items.last) << "one item";
    EXPECT_EQ(items.first->group, DI_GROUP_DEVICE);
    EXPECT_EQ(items.first->type, DI_TYPE_RAW);
    EXPECT_EQ(items.first->label, nullptr);
    // A copy, because the item is freed by the next Run.
    run.assign(items.first->data, items.first->data + items.first->length);
    // count includes labels and values separately, so it must be even, and half of it is the
    // number of entries.
    EXPECT_EQ(items.first->count % 2, 0);
    pairs = items.first->count / 2;
    // The data is a bare sequence of pairs without a map head, so the parser has to be told how
    // many there are.
    entries = lt_test::ParseCborRun(run, pairs);
    return rc;
  }
  // A missing entry gives empty bytes, so a comparison fails instead of following a null pointer.
  Bytes DevID() const {
    const lt_test::Cbor *d = entries.Find("DevID");
    return d ? d->bytes : Bytes{};
  }

  // Its defaults are the reference values for the tests of real entries.
  host::DeviceInfoConfig info;
  lt_test::Device dev;
  DIList items{nullptr, nullptr};
  Bytes run;
  size_t pairs = 0;
  lt_test::Cbor entries;
};

TEST_F(DeviceIdentity, SimulatedRawIdRunIsExact) {
  ASSERT_EQ(Run(SIM | RAW_ID), LUMIO_OK);
  // Checked byte for byte because order and encoding are part of the result. The run holds six
  // pairs without an enclosing map head; "OEMIDs" counts as one of them although its value is a
  // map of two.
  const Bytes expected =
      Hex("65 5761726e31 78 1f") + lt_test::Text("Data in this token is simulated") +
      Hex("66 485756657273 19 0200") + Hex("65 4465764944 48 0000091206060 90b") +
      Hex("66 4f454d494473 a2 63 496e74 19 fff0 66 504b48617368 58 20") +
      lt_test::Text("PKHash placeholder - not a hash.") + Hex("6b 5641454c56657273696f6e 78 1c") +
      lt_test::Text("TZ.BF.4.x.x.n-nnnn :abuyy-mm") + Hex("69 465756657273696f6e 78 1a") +
      lt_test::Text("BSP.4.x.x.n-nnnn :abuyy-mm");
  EXPECT_EQ(lt_test::ToHex(run), lt_test::ToHex(expected));
  EXPECT_EQ(pairs, 6u);
  EXPECT_FALSE(std::filesystem::exists(dev.salt())) << "simulated mode touches no storage";
}

TEST_F(DeviceIdentity, Warn2ExactlyForWeakKeysOrTestMode) {
  struct Case {
    uint64_t options;
    uint32_t keyId;
    bool warn2;
  };
  // Keys 1, 5 and 11 give the warning by themselves. Key 4 gives none until the test-keys option
  // is set.
  for (const Case &c : {Case{0, 1, true}, Case{0, 5, true}, Case{0, 11, true}, Case{0, 4, false},
                        Case{0, 6, false}, Case{0, 9, false}, Case{LUMIO_OPT_TEST_KEYS, 4, true}}) {
    ASSERT_EQ(Run(SIM | RAW_ID | c.options, c.keyId), LUMIO_OK);
    const lt_test::Cbor *w = entries.Find("Warn2");
    EXPECT_EQ(w != nullptr, c.warn2) << "key " << c.keyId;
    if (w) {
      EXPECT_EQ(w->Str(), "This is signed & encrypted with insecure test keys");
    }
    // Simulated mode puts its own warning first, with or without a second one.
    EXPECT_EQ(entries.Keys()[0], "Warn1");
    // The function looks at the key alone: for key 4 with the test-keys option it still answers
    // no, although the warning is present.
    EXPECT_EQ(SigningKeyIsWeak(c.keyId), c.keyId == 1 || c.keyId == 5 || c.keyId == 11);
  }
}

TEST_F(DeviceIdentity, RealEntriesComeFromTheDeviceInformationService) {
  ASSERT_EQ(Run(RAW_ID), LUMIO_OK);
  // Neither warning appears: the data is real and the default key 4 is not a weak one.
  EXPECT_EQ(entries.Keys(),
            (std::vector<std::string>{"HWVers", "DevID", "OEMIDs", "VAELVersion", "FWVersion"}));
  EXPECT_EQ(entries.Find("HWVers")->u, info.hw_version);
  EXPECT_EQ(lt_test::ToHex(DevID()), "0123456789abcdef") << "big-endian raw device ID";
  const lt_test::Cbor *oem = entries.Find("OEMIDs");
  ASSERT_NE(oem, nullptr);
  EXPECT_EQ(oem->Keys(), (std::vector<std::string>{"Int", "PKHash"}));
  EXPECT_EQ(oem->Find("Int")->u, info.oem_id);
  EXPECT_EQ(oem->Find("PKHash")->bytes, info.pk_hash);
  EXPECT_EQ(entries.Find("VAELVersion")->Str(), info.os_version);
  EXPECT_EQ(entries.Find("FWVersion")->Str(), info.fw_version);
}

TEST_F(DeviceIdentity, DerivedIdIsHashOfHwidSubjectAndStoredSalt) {
  ASSERT_EQ(Run(0), LUMIO_OK);
  // Read after the run, because the run creates the file.
  const Bytes salt = lt_test::ReadFile(dev.salt());
  ASSERT_EQ(salt.size(), 16u) << "first use creates the salt";
  Bytes input = Hex("000a50e1") + kSubject + salt;  // HWID 0x000A50E1, big-endian
  Bytes want = lt_test::Sha256(input);
  // The derived ID is the first 16 of the 32 hash bytes.
  want.resize(16);
  EXPECT_EQ(lt_test::ToHex(DevID()), lt_test::ToHex(want));

  const Bytes first = DevID();
  ASSERT_EQ(Run(0), LUMIO_OK);
  EXPECT_EQ(DevID(), first) << "the salt is read back";
  EXPECT_EQ(lt_test::ReadFile(dev.salt()), salt) << "never rewritten";

  host::uninstall_storage();  // a reboot of the device
  // The same directory is mounted again, so an unchanged ID shows that the salt comes from the
  // file and not from memory.
  host::install_storage({dev.storage()});
  ASSERT_EQ(Run(0), LUMIO_OK);
  EXPECT_EQ(DevID(), first);

  const Bytes other = Hex("3019311730150603550403130e6f746865722d726563697069656e74");
  ASSERT_EQ(Run(0, 4, other), LUMIO_OK);
  EXPECT_NE(DevID(), first) << "another recipient, another ID";

  ASSERT_EQ(Run(RAW_ID, 4, other), LUMIO_OK);
  EXPECT_EQ(lt_test::ToHex(DevID()), "0123456789abcdef") << "the raw ID is the same for all";
}

TEST_F(DeviceIdentity, FailedHwidReadContributesZero) {
  // The failure does not stop the collector. Four zero bytes take the place of the hardware ID, so
  // the ID still depends on subject and salt.
  host::device_info().fail["hw_id"] = 7;
  ASSERT_EQ(Run(0), LUMIO_OK);
  Bytes want = lt_test::Sha256(Hex("00000000") + kSubject + lt_test::ReadFile(dev.salt()));
  want.resize(16);
  EXPECT_EQ(lt_test::ToHex(DevID()), lt_test::ToHex(want));
}

TEST_F(DeviceIdentity, SimulatedDerivedIdUsesNoStorage) {
  // With no storage installed, an attempt to read or create a salt could not go unnoticed. The ID
  // must still repeat for one subject and change with another.
  host::uninstall_storage();
  ASSERT_EQ(Run(SIM), LUMIO_OK);
  const Bytes a = DevID();
  EXPECT_EQ(a.size(), 16u);
  ASSERT_EQ(Run(SIM), LUMIO_OK);
  EXPECT_EQ(DevID(), a);
  ASSERT_EQ(Run(SIM, 4, Hex("3000")), LUMIO_OK);
  EXPECT_NE(DevID(), a);
}

TEST_F(DeviceIdentity, FailedReadsOmitTheirEntries) {
  struct Case {
    const char *fail;
    int32_t result;
    std::vector<std::string> keys;
    std::vector<std::string> oemKeys;
  };
  // A failed read drops its own entry and nothing else; "OEMIDs" stays with one member if the
  // other is missing. For the key hash this holds for 2 and -2, while -1 makes the whole collector
  // fail, as CollectorFailures shows.
  const std::vector<Case> cases = {
      {"hw_version", 3, {"DevID", "OEMIDs", "VAELVersion", "FWVersion"}, {"Int", "PKHash"}},
      {"oem_id", 3, {"HWVers", "DevID", "OEMIDs", "VAELVersion", "FWVersion"}, {"PKHash"}},
      {"pk_hash", 2, {"HWVers", "DevID", "OEMIDs", "VAELVersion", "FWVersion"}, {"Int"}},
      {"pk_hash", -2, {"HWVers", "DevID", "OEMIDs", "VAELVersion", "FWVersion"}, {"Int"}},
      {"os_version", 3, {"HWVers", "DevID", "OEMIDs"}, {"Int", "PKHash"}},
      {"fw_version", 3, {"HWVers", "DevID", "OEMIDs", "VAELVersion"}, {"Int", "PKHash"}},
  };
  for (const Case &c : cases) {
    // Removes the previous row's failure, which would otherwise drop a second entry.
    host::device_info().fail.clear();
    host::device_info().fail[c.fail] = c.result;
    ASSERT_EQ(Run(RAW_ID), LUMIO_OK) << c.fail;
    EXPECT_EQ(entries.Keys(), c.keys) << c.fail;
    EXPECT_EQ(entries.Find("OEMIDs")->Keys(), c.oemKeys) << c.fail;
  }
}

TEST_F(DeviceIdentity, AnswersClaimingMoreThanTheirBufferAreFailedReads) {
  struct Case {
    const char *value;
    // The size the service claims to have written, independent of what it really wrote.
    uint64_t reported;
    uint64_t options;
    std::vector<std::string> keys;
    std::vector<std::string> oemKeys;
  };
  const std::vector<std::string> all = {"HWVers", "DevID", "OEMIDs", "VAELVersion", "FWVersion"};
  // 129 is one more than the 128 bytes a version string may have. The hw_id row runs without the
  // raw option because the hardware ID shows only in the derived ID. It has to stay last: the hash
  // check after the loop reads the entries this row leaves.
  const std::vector<Case> cases = {
      {"hw_version", 5, RAW_ID, {"DevID", "OEMIDs", "VAELVersion", "FWVersion"}, {"Int", "PKHash"}},
      {"oem_id", 5, RAW_ID, all, {"PKHash"}},
      {"pk_hash", 65, RAW_ID, all, {"Int"}},
      {"os_version", 129, RAW_ID, {"HWVers", "DevID", "OEMIDs"}, {"Int", "PKHash"}},
      {"fw_version", 200, RAW_ID, {"HWVers", "DevID", "OEMIDs", "VAELVersion"}, {"Int", "PKHash"}},
      {"hw_id", 9, 0, all, {"Int", "PKHash"}},
  };
  for (const Case &c : cases) {
    host::device_info().reported_size.clear();
    host::device_info().reported_size[c.value] = c.reported;
    ASSERT_EQ(Run(c.options), LUMIO_OK) << c.value;
    EXPECT_EQ(entries.Keys(), c.keys) << c.value;
    EXPECT_EQ(entries.Find("OEMIDs")->Keys(), c.oemKeys) << c.value;
  }
  // A misreported HWID counts as a failed read: 0 goes into the hash.
  Bytes want = lt_test::Sha256(Hex("00000000") + kSubject + lt_test::ReadFile(dev.salt()));
  want.resize(16);
  EXPECT_EQ(lt_test::ToHex(DevID()), lt_test::ToHex(want));

  host::device_info().reported_size = {{"device_id", 9}};
  // The raw ID has no substitute, so here a misreported size fails the collector instead of
  // omitting an entry.
  EXPECT_EQ(Run(RAW_ID), LUMIO_ERR_GENERAL) << "the raw device ID cannot be read";

  // A size within the buffer is taken; bytes the service did not write are zeros.
  host::device_info().reported_size = {{"os_version", 10}};
  host::device_info().os_version = "abc";
  ASSERT_EQ(Run(RAW_ID), LUMIO_OK);
  // Three bytes written and ten claimed leave seven zeros. The explicit length is needed because a
  // string built from the literal alone would end at the first zero.
  EXPECT_EQ(entries.Find("VAELVersion")->Str(), std::string("abc\0\0\0\0\0\0\0", 10));
}

TEST_F(DeviceIdentity, CollectorFailures) {
  struct Case {
    const char *what;
    // Runs after the reset and the installation, which would otherwise undo it.
    std::function<void()> arrange;
    uint64_t options;
    uint32_t result;
  };
  // The hashing row uses options 0 because only the derived ID is hashed. In the last row the two
  // versions take 256 of the 332 bytes, and the 76 left are too few for the remaining entries and
  // labels. Run also checks that each failure leaves the list empty.
  const std::vector<Case> cases = {
      {"PK hash -1", [] { host::device_info().fail["pk_hash"] = -1; }, RAW_ID, LUMIO_ERR_ENCODING},
      {"raw device ID read", [] { host::device_info().fail["device_id"] = 5; }, RAW_ID,
       LUMIO_ERR_GENERAL},
      {"service without invoke", [] { host::device_info().null_invoke = true; }, RAW_ID,
       LUMIO_ERR_GENERAL},
      {"singleton does not open", [] { host::faults().fail("vael_open_singleton:12", 1, 0); },
       RAW_ID, LUMIO_ERR_GENERAL},
      {"hashing", [] { host::faults().fail("vael_hash"); }, 0, LUMIO_ERR_HASH},
      {"item allocation", [] { host::faults().fail_alloc_after(1); }, RAW_ID, LUMIO_ERR_NO_MEMORY},
      {"versions of 128 bytes overflow 332",
       [] {
         host::device_info().os_version.assign(128, 'o');
         host::device_info().fw_version.assign(128, 'f');
       },
       RAW_ID, LUMIO_ERR_BUFFER_TOO_SMALL},
  };
  for (const Case &c : cases) {
    host::reset_all();
    dev.Install(info);
    c.arrange();
    EXPECT_EQ(Run(c.options), c.result) << c.what;
  }
}

TEST_F(DeviceIdentity, VersionOfOneHundredTwentyEightBytesAloneFits) {
  host::device_info().os_version.assign(128, 'o');
  host::device_info().fw_version = "short";
  ASSERT_EQ(Run(RAW_ID), LUMIO_OK);
  EXPECT_EQ(entries.Find("VAELVersion")->Str(), std::string(128, 'o'));
  // One byte more turns the string into a failed read: the entry is missing, but the collector
  // still succeeds.
  host::device_info().os_version.assign(129, 'o');
  ASSERT_EQ(Run(RAW_ID), LUMIO_OK);
  EXPECT_EQ(entries.Find("VAELVersion"), nullptr) << "a string above 128 bytes is a failed read";
}

TEST_F(DeviceIdentity, SubjectLongerThanTheConcatenationAreaFails) {
  // The area of 224 bytes also holds 4 bytes of hardware ID and 16 of salt, so a subject may have
  // 204 bytes and fails at 205.
  const Bytes fits(224 - 4 - 16, 0x30), tooLong(224 - 4 - 16 + 1, 0x30);
  EXPECT_EQ(Run(0, 4, fits), LUMIO_OK);
  EXPECT_EQ(Run(0, 4, tooLong), LUMIO_ERR_TOO_LONG);
}

TEST_F(DeviceIdentity, DeviceIdBufferBelowEightBytes) {
  uint8_t b[8];
  // The length field is the capacity on entry. The array really has 8 bytes, so only the stated 7
  // can cause the refusal.
  UsefulBuf small = {b, 7};
  EXPECT_EQ(GetDeviceID_UB(&small), LUMIO_ERR_BUFFER_TOO_SMALL);
  UsefulBuf ok = {b, 8};
  EXPECT_EQ(GetDeviceID_UB(&ok), LUMIO_OK);
  EXPECT_EQ(ok.len, 8u);
  // First and last byte of the raw ID 0123456789abcdef, which fixes the big-endian order.
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[7], 0xEF);
}

TEST_F(DeviceIdentity, SaltOfFifteenBytesFailsAndStaysUnchanged) {
  const Bytes bad(15, 0xAB);
  lt_test::WriteFile(dev.salt(), bad);
  EXPECT_EQ(Run(0), LUMIO_ERR_SALT);
  EXPECT_EQ(lt_test::ReadFile(dev.salt()), bad);
  EXPECT_TRUE(host::logs().contains("GetSalt["));
  // The return value is 0 because the size call itself succeeded; it is the size of 15 that is not
  // accepted.
  EXPECT_TRUE(host::logs().contains("]: vael_sfs_getSize - Fail, ret = 0x0"));
}

struct SaltCase {
  const char *what;
  // Whether a full salt is on disk beforehand, which decides between the reading and the creating
  // path.
  bool existing;
  const char *point;
  // The fault starts at call number nth and lasts for times calls. On a device without a salt,
  // open number 1 looks for the file, 2 is the first create and 3 the retry. So 1, 3 fails all of
  // them, and 2, 1 fails only the first create.
  uint32_t nth, times;
  uint32_t result;
  std::vector<std::string> logs;
};

TEST_F(DeviceIdentity, EveryStorageFailure) {
  // A short generator returns 0xf = 15 bytes where a salt needs 16, and nothing usable may be kept
  // from it.
  const std::vector<SaltCase> cases = {
      {"both creates fail",
       false,
       "vael_sfs_open",
       1,
       3,
       LUMIO_ERR_SALT,
       {"vael_sfs_open - Init fail could be due to flashing META on already used device, fd = 0x0",
        "Ignore & retry again", "vael_sfs_open - Fail, fd = 0x0"}},
      {"first create fails, retry works",
       false,
       "vael_sfs_open",
       2,
       1,
       LUMIO_OK,
       {"vael_sfs_open - Init fail could be due to flashing META", "Ignore & retry again"}},
      {"generator short",
       false,
       "vael_prng_getdata",
       1,
       1,
       LUMIO_ERR_SALT,
       {"vael_prng_getdata - Fail, ret = 0xf"}},
      {"write fails",
       false,
       "vael_sfs_write",
       1,
       1,
       LUMIO_ERR_SALT,
       {"vael_sfs_write - Fail, ret = 0xffffffff"}},
      {"close after create fails",
       false,
       "vael_sfs_close",
       1,
       1,
       LUMIO_ERR_SALT,
       {"vael_sfs_close - Fail, ret = 0xffffffff"}},
      {"size fails",
       true,
       "vael_sfs_getSize",
       1,
       1,
       LUMIO_ERR_SALT,
       {"vael_sfs_getSize - Fail, ret = 0xffffffff"}},
      {"read fails",
       true,
       "vael_sfs_read",
       1,
       1,
       LUMIO_ERR_SALT,
       {"vael_sfs_read - Fail, ret = 0xffffffff"}},
      {"close after read fails",
       true,
       "vael_sfs_close",
       1,
       1,
       LUMIO_ERR_SALT,
       {"vael_sfs_close - Fail, ret = 0xffffffff"}},
  };
  const Bytes salt(16, 0x5A);
  for (const SaltCase &c : cases) {
    host::reset_all();
    // Removes the salt of the previous row, which would turn a creation case into a reading case.
    std::filesystem::remove_all(dev.storage());
    dev.Install(info);
    if (c.existing) lt_test::WriteFile(dev.salt(), salt);
    // Armed last, so that the setup above does not use up the counted calls.
    host::faults().fail(c.point, c.nth, c.times);
    EXPECT_EQ(Run(0), c.result) << c.what;
    for (const std::string &l : c.logs)
      EXPECT_TRUE(host::logs().contains(l)) << c.what << ": " << l;
    for (const std::string &l : host::logs().lines()) {
      if (l.find("vael_") != std::string::npos) {
        // Each logged storage or generator message has to carry the prefix of the function that
        // reports it.
        EXPECT_EQ(l.rfind("GetSalt[", 0), 0u) << l;
      }
    }
    // Files must be closed on the failing paths too.
    EXPECT_EQ(host::storage_open_files(), 0u) << c.what;
    if (c.existing) {
      EXPECT_EQ(lt_test::ReadFile(dev.salt()), salt) << c.what;
    }
  }
}

// The salt decides every derived "DevID" of the device: it is made only when
// there is none (an absent file, or the empty trace of an interrupted
// creation) and never replaced, whatever fails on the way.
TEST_F(DeviceIdentity, SaltIsNeverReplaced) {
  struct Case {
    const char *what;
    std::optional<Bytes> file;  // the salt file before, or none
    const char *point;          // a fault, or null
    uint32_t nth;
    uint32_t result;
    // The file's size afterwards (16: a salt; 0: still no salt, the file
    // empty or absent, whichever the storage leaves of a creation that did
    // not finish); none: no file.
    std::optional<size_t> after;
    std::vector<std::string> logs;
  };
  const Bytes salt(16, 0x5A);
  // In the first row only the initial open fails. The code then tries to create the file, which is
  // refused because it exists, so the result is an error and not a new salt. In the row with fault
  // number 2 the first open finds the empty file and the second, for writing, fails. Sizes of 1,
  // 15, 17 and 32 are refused and left as they are, neither padded nor cut.
  const std::vector<Case> cases = {
      {"the read-only open fails once on a device with a salt",
       salt,
       "vael_sfs_open",
       1,
       LUMIO_ERR_SALT,
       16,
       {"vael_sfs_open - Init fail could be due to flashing META on already used device, fd = 0x0",
        "Ignore & retry again", "vael_sfs_open - Fail, fd = 0x0"}},
      {"an empty file is filled", Bytes{}, nullptr, 0, LUMIO_OK, 16, {}},
      {"an empty file, the generator short",
       Bytes{},
       "vael_prng_getdata",
       1,
       LUMIO_ERR_SALT,
       0,
       {"vael_prng_getdata - Fail, ret = 0xf"}},
      {"an empty file that cannot be opened for writing",
       Bytes{},
       "vael_sfs_open",
       2,
       LUMIO_ERR_SALT,
       0,
       {"vael_sfs_open - Fail, fd = 0x0"}},
      {"a new salt, the generator short",
       std::nullopt,
       "vael_prng_getdata",
       1,
       LUMIO_ERR_SALT,
       0,
       {"vael_prng_getdata - Fail, ret = 0xf"}},
      {"1 byte",
       Bytes(1, 0xAB),
       nullptr,
       0,
       LUMIO_ERR_SALT,
       1,
       {"vael_sfs_getSize - Fail, ret = 0x0"}},
      {"15 bytes",
       Bytes(15, 0xAB),
       nullptr,
       0,
       LUMIO_ERR_SALT,
       15,
       {"vael_sfs_getSize - Fail, ret = 0x0"}},
      {"17 bytes",
       Bytes(17, 0xAB),
       nullptr,
       0,
       LUMIO_ERR_SALT,
       17,
       {"vael_sfs_getSize - Fail, ret = 0x0"}},
      {"32 bytes",
       Bytes(32, 0xAB),
       nullptr,
       0,
       LUMIO_ERR_SALT,
       32,
       {"vael_sfs_getSize - Fail, ret = 0x0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::reset_all();
    std::filesystem::remove_all(dev.storage());
    dev.Install(info);
    if (c.file) {
      ASSERT_TRUE(lt_test::WriteFile(dev.salt(), *c.file));
    }
    if (c.point != nullptr) host::faults().fail(c.point, c.nth);
    EXPECT_EQ(Run(0), c.result);
    for (const std::string &l : c.logs) EXPECT_TRUE(host::logs().contains(l)) << l;
    EXPECT_EQ(host::storage_open_files(), 0u);
    const bool exists = std::filesystem::exists(dev.salt());
    // An unfinished creation may leave an empty file or none, and both count as having no salt.
    if (!c.after || *c.after == 0) {
      ASSERT_TRUE(!exists || lt_test::ReadFile(dev.salt()).empty());
    } else {
      ASSERT_TRUE(exists);
    }
    if (!c.after) continue;
    const Bytes now = exists ? lt_test::ReadFile(dev.salt()) : Bytes{};
    EXPECT_EQ(now.size(), *c.after);
    // A file that had content must be the same byte for byte. An empty one is exempt, since
    // filling it is allowed.
    if (c.file && !c.file->empty()) {
      EXPECT_EQ(now, *c.file) << "never touched";
    }
    if (now.empty()) {
      // Still the trace of a creation that did not finish: the next use makes the salt.
      host::faults().reset();
      // With the fault gone, an interrupted creation must not block the device for good.
      EXPECT_EQ(Run(0), LUMIO_OK);
      EXPECT_EQ(lt_test::ReadFile(dev.salt()).size(), 16u);
    }
  }
}

TEST_F(DeviceIdentity, ExclusiveCreateNeverOpensAnExistingFile) {
  // The exclusive flag is what keeps creation from replacing a salt: if the file exists, the open
  // fails.
  const uint32_t create = VAEL_SFS_WRONLY | VAEL_SFS_CREATE | VAEL_SFS_EXCL;
  const int32_t fd = vael_sfs_open("/vendor/data/x.bin", create);
  ASSERT_NE(fd, VAEL_SFS_INVALID_FD) << "an absent file is created";
  const uint8_t b[3] = {1, 2, 3};
  EXPECT_EQ(vael_sfs_write(fd, b, 3), 3);
  EXPECT_EQ(vael_sfs_close(fd), 0);
  EXPECT_EQ(vael_sfs_open("/vendor/data/x.bin", create), VAEL_SFS_INVALID_FD);
  // Adding truncation must not get around the exclusive flag, or the content would be lost.
  EXPECT_EQ(vael_sfs_open("/vendor/data/x.bin", create | VAEL_SFS_TRUNC), VAEL_SFS_INVALID_FD);
  EXPECT_EQ(lt_test::ReadFile(dev.storage() / "vendor/data/x.bin"), (Bytes{1, 2, 3}))
      << "left alone";
  EXPECT_EQ(host::storage_open_files(), 0u);
}

TEST_F(DeviceIdentity, StorageCannotBeLeftThroughTheTaPath) {
  // Covers parent steps at the start and in the middle, a relative path, an empty and a dot
  // component, and the bare root. The create flag is set, so a missing file cannot be the reason
  // for the refusal.
  for (const char *p : {"/../escape", "/vendor/../../escape", "relative", "/a//b", "/./x", "/"})
    EXPECT_EQ(vael_sfs_open(p, VAEL_SFS_RDWR | VAEL_SFS_CREATE), VAEL_SFS_INVALID_FD) << p;
  std::filesystem::create_directories(dev.storage() / "vendor");
  // Makes the directory of the salt file a link to a place outside the storage root, so the path
  // itself looks normal and only following the link would lead out.
  std::filesystem::create_symlink(dev.dir(), dev.storage() / "vendor/data");
  // The temporary array lives until the end of the full expression, long enough for the call to
  // use its pointer.
  EXPECT_EQ(GetSalt(std::array<uint8_t, 16>{}.data()), LUMIO_ERR_SALT)
      << "no way out through a link";
  // If the link had been followed, the new salt would have appeared here.
  EXPECT_FALSE(std::filesystem::exists(dev.dir() / "salt.txt"));
}

}  // namespace
