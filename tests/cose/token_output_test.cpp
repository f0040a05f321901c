// GetSize, GetBytes and Finish through the token object: the finished token
// opens with the recipient's key, the bytes come out in any chunks, and
// every failure of the COSE path leaves no token and nothing allocated.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "context/options.h"
#include "context/result.h"
#include "tests/support/cose_checks.h"
#include "tests/support/token_client.h"
#include "tests/support/token_open.h"

namespace {

using lt_test::Bytes;
using lt_test::Hex;
using lt_test::operator+;

// Exercises a COSE token from Start to Finish on an emulated device and checks the bytes, the logs
// and the resources left behind. Recipient supplies cached certificate and key pairs: the
// certificate goes into Start, and Open uses the private key to take the finished token apart. The
// fixture notes the heap level once a client exists, and ExpectConsumed later compares against
// that level. GetSize is the call that makes the token, so faults are armed after Start and before
// it. GetBytes only reads what GetSize left, and Finish drops it.
constexpr uint64_t COSE = LUMIO_OPT_COSE;

// A self-signed RSA certificate (DER) with a subject key identifier, and its
// private key.
struct RecipientPair {
  Bytes cert;
  // Never freed in this file: the map in Recipient keeps the key until the process ends, and
  // copies of the struct share the pointer.
  EVP_PKEY *key;
};

// The recipients are slow to make: one of each size for the whole suite.
const RecipientPair &Recipient(int bits) {
  // Entries of a std::map do not move when others are added, so a reference returned for 2048 bits
  // stays valid after 1024 or 4096 is made.
  static std::map<int, RecipientPair> made;
  auto it = made.find(bits);
  if (it == made.end()) {
    lt_test::CertParams params;
    params.name = {{"CN", "recipient-" + std::to_string(bits)}};
    params.serial = {0x42, 0x42};
    params.valid_seconds = 3600L * 24;
    EVP_PKEY *key = lt_test::RsaKey(bits);
    it = made.emplace(bits, RecipientPair{lt_test::MakeCertDer(key, params), key}).first;
  }
  return it->second;
}

std::unique_ptr<lt_test::TokenClient> NewClient() {
  return std::make_unique<lt_test::TokenClient>(lt_test::RichOsClientAt());
}

// ok stays false unless every step of opening succeeded, so a test checks it before it reads the
// other fields.
struct Opened {
  bool ok = false;
  Bytes signedToken;
  lt_test::Cbor sign1, payload;
};

// Decrypts a token as its recipient would and takes the COSE_Sign1 apart.
Opened Open(const Bytes &token, EVP_PKEY *key) {
  Opened o;
  // An exception is turned into a recorded test failure and a default Opened. ADD_FAILURE is used
  // because the fatal ASSERT macros cannot return from a function with a result.
  try {
    lt_test::OpenedCose c = lt_test::OpenCoseToken(token, key);
    o.signedToken = std::move(c.signed_token);
    o.sign1 = std::move(c.sign1);
    o.payload = std::move(c.payload);
    o.ok = true;
  } catch (const std::exception &e) {
    ADD_FAILURE() << e.what();
  }
  return o;
}

// A group's value is a byte string that itself holds CBOR, so it is parsed a second time here. A
// group that is absent gives a default Cbor.
lt_test::Cbor Group(const Opened &o, int64_t key) {
  const lt_test::Cbor *g = o.payload.Find(key);
  return g ? lt_test::ParseCbor(g->bytes) : lt_test::Cbor{};
}

class TokenOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    device.Install();
    client = NewClient();
    // Taken after the client is made, so the memory of the client object itself counts as the
    // normal level.
    baseline = host::heap().current();
  }
  void TearDown() override {
    // The client goes first; otherwise whatever it still holds would be counted as a live resource
    // by the check below.
    client.reset();
    lt_test::ExpectNoLiveResources();
  }
  // After a GetSize: nothing held but the token object itself.
  void ExpectConsumed(const char *what) {
    EXPECT_EQ(client->ctx().token.ptr, nullptr) << what;
    EXPECT_EQ(client->ctx().token.len, 0u) << what;
    Bytes out;
    EXPECT_EQ(client->GetBytes(0, 16, &out), static_cast<int32_t>(LUMIO_ERR_NO_TOKEN)) << what;
    // The comparison is with the baseline and not with zero, because the client is still alive
    // here. Tests that swap in a new client keep the old baseline, which works as long as each new
    // client takes the same number of heap bytes.
    EXPECT_EQ(host::heap().current(), baseline) << what << ": no allocation survives";
    EXPECT_EQ(host::key_service_live_objects(), 0u) << what;
    EXPECT_EQ(host::aead_live_contexts(), 0u) << what;
    EXPECT_EQ(host::storage_open_files(), 0u) << what;
  }

  lt_test::EmulatedDevice device;
  std::unique_ptr<lt_test::TokenClient> client;
  size_t baseline = 0;
};

TEST_F(TokenOutput, BytesComeOutInAnyChunksUntilFinish) {
  ASSERT_EQ(client->Start(COSE, 11, Recipient(2048).cert), LUMIO_OK);
  uint64_t size = 0;
  ASSERT_EQ(client->GetSize(&size), LUMIO_OK);
  // With more than 300 bytes the loop below needs at least four reads, and size - 5 further down
  // cannot wrap below zero.
  ASSERT_GT(size, 300u);
  Bytes whole;
  ASSERT_EQ(client->GetBytes(0, static_cast<size_t>(size), &whole), LUMIO_OK);
  ASSERT_EQ(whole.size(), size);
  Bytes chunked, part;
  // The last read asks for more than is left and must come back short: a token of 350 bytes gives
  // parts of 100, 100, 100 and 50.
  for (uint64_t off = 0; off < size; off += 100) {
    ASSERT_EQ(client->GetBytes(off, 100, &part), LUMIO_OK);
    EXPECT_EQ(part.size(), std::min<uint64_t>(100, size - off));
    chunked.insert(chunked.end(), part.begin(), part.end());
  }
  EXPECT_EQ(chunked, whole);
  // An offset equal to the size is still valid and yields no bytes; the first refused offset is
  // one past it.
  EXPECT_EQ(client->GetBytes(size, 10, &part), LUMIO_OK);
  EXPECT_TRUE(part.empty());
  EXPECT_EQ(client->GetBytes(size + 1, 10, &part), static_cast<int32_t>(LUMIO_ERR_OFFSET));
  // A length that runs past the end is cut, not refused: 1000 bytes asked for at size - 5 give the
  // last 5.
  ASSERT_EQ(client->GetBytes(size - 5, 1000, &part), LUMIO_OK);
  EXPECT_EQ(part, Bytes(whole.end() - 5, whole.end()));

  // A second GetSize hands back the same token without making a new one.
  const uint64_t randomCalls = host::faults().calls("vael_prng_getdata");
  uint64_t again = 0;
  EXPECT_EQ(client->GetSize(&again), LUMIO_OK);
  EXPECT_EQ(again, size);
  // Making a token draws random data, so an unchanged call count shows that the finished token was
  // reused. The byte comparison below confirms it.
  EXPECT_EQ(host::faults().calls("vael_prng_getdata"), randomCalls);
  ASSERT_EQ(client->GetBytes(0, static_cast<size_t>(size), &part), LUMIO_OK);
  EXPECT_EQ(part, whole);
  // Once the token exists, no further item may be added to it.
  EXPECT_EQ(client->AddText("late", "x"), static_cast<int32_t>(LUMIO_ERR_TOKEN_PRODUCED));

  EXPECT_EQ(client->Finish(), LUMIO_OK);
  EXPECT_EQ(client->GetBytes(0, 10, &part), static_cast<int32_t>(LUMIO_ERR_NO_TOKEN));
  EXPECT_EQ(host::heap().current(), baseline);

  // The context has no recipient any more: GetSize fails cleanly without allocating.
  const uint64_t allocs = host::faults().calls("vael_malloc");
  EXPECT_EQ(client->GetSize(&again), static_cast<int32_t>(LUMIO_ERR_GENERAL));
  // The count was read just before the failing GetSize, so the refusal comes before any heap block
  // is requested.
  EXPECT_EQ(host::faults().calls("vael_malloc"), allocs);
  ExpectConsumed("GetSize after Finish");
}

TEST_F(TokenOutput, GetSizeFitsTheTaStack) {
  // The two keys sign along different paths: in the failure table below, key 9 fails through the
  // key service and key 11 through vael_SW_ECDSA_Sign. Each path needs its own stack measurement.
  for (uint32_t keyId : {9u, 11u}) {
    client = NewClient();
    ASSERT_EQ(client->Start(COSE, keyId, Recipient(2048).cert), LUMIO_OK);
    int32_t rc = -1;
    uint64_t size = 0;
    // Only GetSize runs on the emulated stack; Start has already finished outside it. The -1 in rc
    // would show if the call had not run.
    const size_t used = host::run_on_ta_stack([&] { rc = client->GetSize(&size); });
    EXPECT_EQ(rc, LUMIO_OK);
    EXPECT_LT(used, host::kTaStackSize);
    std::printf("GetSize of a COSE token (key %u) used %zu stack bytes\n", keyId, used);
  }
}

TEST_F(TokenOutput, GetBytesBeforeGetSize) {
  Bytes out;
  EXPECT_EQ(client->GetBytes(0, 10, &out), static_cast<int32_t>(LUMIO_ERR_NO_TOKEN));
  // The same error is expected in both states: no context at all, and a started context whose
  // token has not been made yet.
  ASSERT_EQ(client->Start(COSE, 11, Recipient(2048).cert), LUMIO_OK);
  EXPECT_EQ(client->GetBytes(0, 10, &out), static_cast<int32_t>(LUMIO_ERR_NO_TOKEN));
}

TEST_F(TokenOutput, TheRecipientOpensTheTokenAndFindsTheClaims) {
  for (int bits : {2048, 1024}) {
    client = NewClient();
    // Cleared for each key size, so that the log search below finds the lines of this token only.
    host::logs().clear();
    Bytes token;
    const int32_t rc = client->MakeToken(COSE, 11, Recipient(bits).cert, "interop", &token);
    ASSERT_EQ(rc, LUMIO_OK) << bits;
    const Opened o = Open(token, Recipient(bits).key);
    ASSERT_TRUE(o.ok) << bits;
    const lt_test::Cbor &s = o.sign1.items.at(0);
    // Rebuilds the bytes that ES256 signs instead of taking them from the code under test: an
    // array of four (84) with the 10-character context string (6a), the 3-byte protected header
    // a10126, an empty byte string (40) and the payload. The payload's length head is 58 plus one
    // byte below 256, else 59 plus two bytes, high byte first: 300 bytes give 59 01 2c. The
    // expression fits payloads of 24 to 65535 bytes.
    const Bytes tbs =
        Hex("84 6a") + lt_test::Text("Signature1") + Hex("43 a10126 40") +
        (s.items.at(2).bytes.size() < 256
             ? Hex("58") + Bytes{static_cast<uint8_t>(s.items.at(2).bytes.size())}
             : Hex("59") + Bytes{static_cast<uint8_t>(s.items.at(2).bytes.size() >> 8),
                                 static_cast<uint8_t>(s.items.at(2).bytes.size())}) +
        s.items.at(2).bytes;
    EXPECT_TRUE(lt_test::VerifyES256(lt_test::DemoPublicKey(), tbs, s.items.at(3).bytes));
    // The token must name the recipient by the subject key identifier of the certificate that was
    // passed to Start.
    EXPECT_EQ(Group(o, 3).Find("LicenseeSKID")->bytes, lt_test::Facts(Recipient(bits).cert).skid);
    EXPECT_EQ(Group(o, 1).Find("Nonce")->Str(), "interop");
    EXPECT_EQ(Group(o, 4).Find("DevID")->bytes.size(), 16u);

    // The signed token is announced by its length only; the encrypted token is dumped.
    const auto &lines = host::logs().lines();
    // lines.size() stands for "not found". The assertion after the loop then fails both for a
    // missing line and for one with no line after it.
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); i++)
      if (lines[i].find(": SignedToken - 0x") != std::string::npos) at = i;
    ASSERT_LT(at + 1, lines.size());
    char want[64];
    snprintf(want, sizeof want, "SignedToken - 0x%zx (Data Length)", o.signedToken.size());
    EXPECT_NE(lines[at].find(want), std::string::npos);
    // The line after the announcement must end at its ": " prefix, which is where dumped bytes
    // would otherwise follow.
    EXPECT_EQ(lines[at + 1].substr(lines[at + 1].size() - 2), ": ")
        << "no bytes of the signed token";
    EXPECT_TRUE(host::logs().contains(": Token - 0x"));
  }
}

TEST_F(TokenOutput, TestModeTokenWithTheNullKey) {
  Bytes token;
  const int32_t rc =
      client->MakeToken(COSE | LUMIO_OPT_TEST_KEYS, 5, Recipient(2048).cert, "interop", &token);
  ASSERT_EQ(rc, LUMIO_OK);
  const lt_test::Cbor enc = lt_test::ParseCbor(token);
  // Walks from the tag to its array, then to the recipients (3), the first recipient (0) and its
  // encrypted key (2).
  const Bytes encCek = enc.items.at(0).items.at(3).items.at(0).items.at(2).bytes;
  // The fixed text is 53 characters long and fills the start of the field where the RSA result
  // would be; the call count below shows that RSA did not run.
  EXPECT_EQ(Bytes(encCek.begin(), encCek.begin() + 53),
            lt_test::Text("This is where the output of RSA encrypt normally goes"));
  EXPECT_EQ(host::faults().calls("vael_rsa_encrypt"), 0u);
}

// One row of the failure table: arrange sets up the fault after Start and before GetSize, and
// result is what GetSize must then return.
struct Failure {
  const char *what;
  uint32_t keyId;
  uint64_t options;
  std::function<void(lt_test::EmulatedDevice &)> arrange;
  uint32_t result;
  int bits = 2048;
};

TEST_F(TokenOutput, EveryFailureLeavesNoTokenAndNothingAllocated) {
  const auto none = [](lt_test::EmulatedDevice &) {};
  // Captures by value, because the returned function runs long after fault has returned. The name
  // p stays valid since the callers pass string literals.
  const auto fault = [](const char *p, uint32_t nth = 1, uint32_t times = 1) {
    return [=](lt_test::EmulatedDevice &) { host::faults().fail(p, nth, times); };
  };
  const auto badSalt = [](lt_test::EmulatedDevice &d) {
    lt_test::WriteFile(d.salt(), Bytes(15, 0x11));
  };
  // A stored salt of the right size makes GetSize read the file instead of creating it, which is
  // the only way to reach the size and read faults.
  const auto goodSalt = [](lt_test::EmulatedDevice &d) {
    lt_test::WriteFile(d.salt(), Bytes(16, 0x22));
  };
  const std::vector<Failure> cases = {
      {"key 0", 0, COSE, none, LUMIO_ERR_KEY_ID},
      {"key 2", 2, COSE, none, LUMIO_ERR_KEY_ID},
      {"key 4", 4, COSE, none, LUMIO_ERR_KEY_ID},
      {"key 6", 6, COSE, none, LUMIO_ERR_KEY_ID},
      {"key 12", 12, COSE, none, LUMIO_ERR_KEY_ID},
      {"key 1000", 1000, COSE, none, LUMIO_ERR_KEY_ID},
      {"key 3", 3, COSE, none, LUMIO_ERR_NO_MODULE_SEQUENCE},
      {"key 7", 7, COSE, none, LUMIO_ERR_NO_MODULE_SEQUENCE},
      {"key 8", 8, COSE, none, LUMIO_ERR_NO_MODULE_SEQUENCE},
      {"key 10", 10, COSE, none, LUMIO_ERR_NO_MODULE_SEQUENCE},
      {"test mode, key 9", 9, COSE | LUMIO_OPT_TEST_KEYS, none, LUMIO_ERR_KEY_ID},
      {"test mode, key 1", 1, COSE | LUMIO_OPT_TEST_KEYS, none, LUMIO_ERR_KEY_ID},
      {"key status 1", 9, COSE,
       [](lt_test::EmulatedDevice &) { host::key_service().key_status = 1; },
       LUMIO_ERR_KEY_SERVICE},
      {"key service absent", 9, COSE, fault("vael_open:110"), LUMIO_ERR_KEY_SERVICE},
      {"PK hash -1", 11, COSE,
       [](lt_test::EmulatedDevice &) { host::device_info().fail["pk_hash"] = -1; },
       LUMIO_ERR_ENCODING},
      {"raw device ID", 11, COSE | LUMIO_OPT_FEATURE_CONFIG,
       [](lt_test::EmulatedDevice &) { host::device_info().fail["device_id"] = 4; },
       LUMIO_ERR_GENERAL},
      {"device ID for the identifier", 9, COSE,
       [](lt_test::EmulatedDevice &) { host::device_info().fail["device_id"] = 4; },
       LUMIO_ERR_GENERAL},
      {"salt of 15 bytes", 11, COSE, badSalt, LUMIO_ERR_SALT},
      {"salt not creatable", 11, COSE, fault("vael_sfs_open", 1, 3), LUMIO_ERR_SALT},
      {"salt not generated", 11, COSE, fault("vael_prng_getdata"), LUMIO_ERR_SALT},
      {"salt not written", 11, COSE, fault("vael_sfs_write"), LUMIO_ERR_SALT},
      {"salt not closed", 11, COSE, fault("vael_sfs_close"), LUMIO_ERR_SALT},
      {"salt size unknown", 11, COSE,
       [=](lt_test::EmulatedDevice &d) {
         goodSalt(d);
         host::faults().fail("vael_sfs_getSize");
       },
       LUMIO_ERR_SALT},
      {"salt unreadable", 11, COSE,
       [=](lt_test::EmulatedDevice &d) {
         goodSalt(d);
         host::faults().fail("vael_sfs_read");
       },
       LUMIO_ERR_SALT},
      {"ECDSA", 11, COSE, fault("vael_SW_ECDSA_Sign"), LUMIO_ERR_ECDSA},
      {"AES-GCM", 11, COSE, fault("vael_SW_AE_UpdateData"), LUMIO_ERR_ENCRYPTION},
      {"RSA", 11, COSE, fault("vael_rsa_encrypt"), LUMIO_ERR_ENCRYPTION},
      {"IV generator", 11, COSE,
       [=](lt_test::EmulatedDevice &d) {
         // With the salt already stored, no random call is spent on making one, so the third call
         // counted from here is the one under test. Without the file, a failing first call ends in
         // LUMIO_ERR_SALT instead.
         goodSalt(d);
         host::faults().fail("vael_prng_getdata", 3);
       },
       LUMIO_ERR_GENERAL},
      {"recipient key above 2048 bits", 11, COSE, none, LUMIO_ERR_ENCRYPTION, 4096},
  };
  for (const Failure &c : cases) {
    // The old client is released before the emulation is reset, so that it gives its resources
    // back to the state that handed them out.
    client.reset();
    host::reset_all();
    // Removes a salt file left by the previous row; with it in place, the rows about creating and
    // writing the salt would not reach their fault.
    std::filesystem::remove_all(device.storage());
    device.Install();
    client = NewClient();
    // Start succeeds in every row, even for key 0 or a 4096-bit recipient key: these are refused
    // by GetSize.
    ASSERT_EQ(client->Start(COSE | c.options, c.keyId, Recipient(c.bits).cert), LUMIO_OK) << c.what;
    ASSERT_EQ(client->AddText("Nonce", "x"), LUMIO_OK);
    // Armed only now, so that neither Start nor AddText uses up the fault.
    c.arrange(device);
    const Bytes saltBefore = lt_test::ReadFile(device.salt());
    uint64_t size = 77;
    EXPECT_EQ(client->GetSize(&size), static_cast<int32_t>(c.result)) << c.what;
    ExpectConsumed(c.what);
    // Applies to the three rows that put a salt file in place: 15 bytes, size unknown and
    // unreadable. The other salt rows start without a file.
    if (c.result == LUMIO_ERR_SALT && !saltBefore.empty()) {
      EXPECT_EQ(lt_test::ReadFile(device.salt()), saltBefore)
          << c.what << ": the salt file is not repaired";
    }
    // A failed GetSize consumed the context: the next one needs a new Start.
    EXPECT_EQ(client->GetSize(&size), static_cast<int32_t>(LUMIO_ERR_GENERAL)) << c.what;
  }
}

TEST_F(TokenOutput, AllocationFailureAtEveryStep) {
  // With the salt in place, each round takes the same path through GetSize and round n fails the
  // nth allocation of that path.
  lt_test::WriteFile(device.salt(), Bytes(16, 0x33));
  uint32_t n = 1;
  for (;; n++) {
    client = NewClient();
    ASSERT_EQ(client->Start(COSE, 9, Recipient(2048).cert), LUMIO_OK);
    ASSERT_EQ(client->AddText("Nonce", "x"), LUMIO_OK);
    host::faults().fail_alloc_after(n);
    uint64_t size = 0;
    const int32_t rc = client->GetSize(&size);
    // Disarmed before anything else runs, so that a fault that was not reached cannot hit the next
    // round's client.
    host::faults().clear("vael_malloc");
    // Success means that GetSize made fewer than n allocations: with 9 of them, rounds 1 to 9 fail
    // and round 10 ends the loop.
    if (rc == 0) break;
    ExpectConsumed(("allocation " + std::to_string(n)).c_str());
    // Ends the test if GetSize keeps failing, where the loop would otherwise run on.
    ASSERT_LT(n, 500u);
  }
  // The payload's group maps are written from the item list into the token
  // area: they take no blocks of their own.
  EXPECT_GE(n, 8u) << "claims, signing and encryption all allocate";
}

}  // namespace
