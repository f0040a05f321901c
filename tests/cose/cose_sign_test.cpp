// COSE_Sign1: structure, signatures checked with OpenSSL, both key-identifier
// forms, every class of signing key ID, test mode, and every key-service,
// crypto and allocation failure.
#include "cose/cose_sign.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>

#include "base/alloc.h"
#include "context/options.h"
#include "context/result.h"
#include "cose/key_identifier.h"
#include "tests/support/cose_checks.h"

namespace {

using lt_test::Bytes;
using lt_test::Hex;
using lt_test::operator+;

// Each group is a complete CBOR item. The signer wraps it in a byte string and does not merge it
// into the payload map.
const Bytes kG1 = Hex("a1 6474696d65 01");        // {"time": 1}
const Bytes kG3 = Hex("a1 63 525449 42 0102");    // {"RTI": h'0102'}
const Bytes kG4 = Hex("a1 65 4465764944 41 07");  // {"DevID": h'07'}

// Lends the bytes without copying them, so the vector must outlive the result. The 1 marks the
// group as present, where None has 0. The memory is not from the TA heap and must not reach a call
// that frees its groups.
UCBOREncoded Enc(const Bytes &b) {
  return UCBOREncoded{{const_cast<uint8_t *>(b.data()), b.size()}, 1};
}
UCBOREncoded None() {
  return UCBOREncoded{{nullptr, 0}, 0};
}

Bytes Sha1(const Bytes &b) {
  Bytes d(20);
  SHA1(b.data(), b.size(), d.data());
  return d;
}

// The CBOR byte-string head of a length.
Bytes BstrHead(size_t n) {
  // Examples: 7 gives 47, 64 gives 58 40, and 300 gives 59 01 2C. Lengths above 65535 are not
  // covered.
  if (n < 24) return {static_cast<uint8_t>(0x40 + n)};
  if (n < 256) return {0x58, static_cast<uint8_t>(n)};
  return {0x59, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// Result of one signing, with the message also split into its parts. When rc is not LUMIO_OK, the
// byte fields stay empty.
struct Signed {
  uint32_t rc;
  Bytes message;
  Bytes protectedHdr, kid, payload, signature;
};

class CoseSign : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    dev.Install();
  }
  void TearDown() override { lt_test::ExpectNoLiveResources(); }

  Signed Sign(uint32_t keyId, uint64_t options = 0, UCBOREncoded g1 = Enc(kG1),
              UCBOREncoded g3 = Enc(kG3), UCBOREncoded g4 = Enc(kG4),
              size_t cap = USEFUL_BUF_SIZE_ONLY_CAPACITY) {
    Signed s{};
    UsefulBuf out = {nullptr, cap};
    s.rc = UCOSESign(keyId, options, g1, g3, g4, &out);
    if (s.rc != LUMIO_OK) {
      EXPECT_EQ(out.ptr, nullptr);
      return s;
    }
    s.message.assign(out.ptr, out.ptr + out.len);
    _lumiot_free(out.ptr);
    lt_test::Cbor m = lt_test::ParseCbor(s.message);
    EXPECT_EQ(m.kind, lt_test::Cbor::Tag);
    EXPECT_EQ(m.u, 18u);
    const lt_test::Cbor &a = m.items.at(0);
    EXPECT_EQ(a.kind, lt_test::Cbor::Array);
    EXPECT_EQ(a.items.size(), 4u);
    s.protectedHdr = a.items.at(0).bytes;
    EXPECT_EQ(a.items.at(1).map.size(), 1u);
    const lt_test::Cbor *kid = a.items.at(1).Find(4);
    EXPECT_NE(kid, nullptr);
    if (kid) s.kid = kid->bytes;
    s.payload = a.items.at(2).bytes;
    s.signature = a.items.at(3).bytes;
    return s;
  }

  // The Sig_structure, built here from its definition.
  static Bytes ToBeSigned(const Signed &s) {
    return Hex("84 6a") + lt_test::Text("Signature1") + BstrHead(s.protectedHdr.size()) +
           s.protectedHdr + Hex("40") + BstrHead(s.payload.size()) + s.payload;
  }

  Bytes DeviceId() const { return Hex("0123456789abcdef"); }

  lt_test::Device dev;
};

TEST_F(CoseSign, EveryUsableKeyVerifiesWithItsPublicKey) {
  struct Case {
    uint32_t keyId;
    Bytes pub;
    Bytes kid;
  };
  const Bytes demo = lt_test::DemoPublicKey(), module = lt_test::Module40960PublicKey();
  ASSERT_EQ(module.size(), 64u);
  const std::vector<Case> cases = {
      {1, demo, Hex("00") + Sha1(Hex("04") + demo)},
      {9, module, Hex("09") + DeviceId()},
      {11, demo, Hex("0b") + DeviceId()},
  };
  for (const Case &c : cases) {
    Signed s = Sign(c.keyId);
    ASSERT_EQ(s.rc, LUMIO_OK) << c.keyId;
    EXPECT_EQ(s.message[0], 0xD2);
    EXPECT_EQ(lt_test::ToHex(s.protectedHdr), "a10126");
    EXPECT_EQ(lt_test::ToHex(s.kid), lt_test::ToHex(c.kid)) << c.keyId;
    EXPECT_EQ(s.signature.size(), 64u);
    EXPECT_TRUE(lt_test::VerifyES256(c.pub, ToBeSigned(s), s.signature)) << c.keyId;
    EXPECT_FALSE(lt_test::VerifyES256(c.pub, ToBeSigned(s) + Hex("00"), s.signature));
  }
  EXPECT_TRUE(host::logs().contains("[Success]Found module sequence for id: 40960"));
}

TEST_F(CoseSign, PayloadMapCarriesThePresentPartsInOrder) {
  struct Case {
    UCBOREncoded g1, g3, g4;
    Bytes payload;
  };
  const std::vector<Case> cases = {
      {Enc(kG1), Enc(kG3), Enc(kG4),
       Hex("a3 01") + BstrHead(kG1.size()) + kG1 + Hex("03") + BstrHead(kG3.size()) + kG3 +
           Hex("04") + BstrHead(kG4.size()) + kG4},
      {None(), Enc(kG3), Enc(kG4),
       Hex("a2 03") + BstrHead(kG3.size()) + kG3 + Hex("04") + BstrHead(kG4.size()) + kG4},
      {Enc(kG1), None(), None(), Hex("a1 01") + BstrHead(kG1.size()) + kG1},
      {UCBOREncoded{{const_cast<uint8_t *>(kG1.data()), 0}, 0}, None(), None(), Hex("a0")},
      {None(), None(), None(), Hex("a0")},
  };
  for (const Case &c : cases) {
    Signed s = Sign(11, 0, c.g1, c.g3, c.g4);
    ASSERT_EQ(s.rc, LUMIO_OK);
    EXPECT_EQ(lt_test::ToHex(s.payload), lt_test::ToHex(c.payload));
    EXPECT_TRUE(lt_test::VerifyES256(lt_test::DemoPublicKey(), ToBeSigned(s), s.signature));
  }
}

TEST_F(CoseSign, RefusedKeyIdsTouchNoKey) {
  // Refusal must come before any work on a key: neither the key service is opened nor a signature
  // tried.
  for (uint32_t id : {0u, 2u, 4u, 6u, 12u, 13u, 255u, 0xFFFFFFFFu}) {
    host::faults().reset();
    EXPECT_EQ(Sign(id).rc, LUMIO_ERR_KEY_ID) << id;
    EXPECT_EQ(host::faults().calls("vael_open:110"), 0u) << id;
    EXPECT_EQ(host::faults().calls("vael_SW_ECDSA_Sign"), 0u) << id;
  }
}

TEST_F(CoseSign, KeyModulesWithoutSequence) {
  struct Case {
    uint32_t keyId, module;
  };
  // Different key IDs can lead to the same module, as 3 and 8 both do to 64.
  for (const Case &c : {Case{3, 64}, Case{7, 128}, Case{8, 64}, Case{10, 4096}}) {
    // Cleared for each case because exactly one line is expected afterwards, and it is compared as
    // a whole.
    host::logs().clear();
    EXPECT_EQ(Sign(c.keyId).rc, LUMIO_ERR_NO_MODULE_SEQUENCE) << c.keyId;
    const std::string line =
        "[Error]No module sequence available for id: " + std::to_string(c.module);
    ASSERT_EQ(host::logs().lines().size(), 1u);
    EXPECT_EQ(host::logs().lines()[0], line) << "no function-name prefix";
  }
}

TEST_F(CoseSign, TestModeUsesTheNullKeyAndTheFixedSignature) {
  Signed s = Sign(5, LUMIO_OPT_TEST_KEYS);
  ASSERT_EQ(s.rc, LUMIO_OK);
  EXPECT_EQ(s.signature, lt_test::TestValue());
  EXPECT_EQ(lt_test::ToHex(s.kid),
            lt_test::ToHex(Hex("00") + Sha1(Hex("04") + lt_test::TestValue())));
  EXPECT_EQ(host::faults().calls("vael_SW_ECDSA_Sign"), 0u);

  // Any other ID is refused once its key is chosen: the key choice and its
  // failures come first, the test-mode refusal after them.
  struct Case {
    uint32_t keyId;
    std::function<void()> arrange;
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {1, [] {}, LUMIO_ERR_KEY_ID},
      {11, [] {}, LUMIO_ERR_KEY_ID},
      {9, [] {}, LUMIO_ERR_KEY_ID},
      {2, [] {}, LUMIO_ERR_KEY_ID},
      {3, [] {}, LUMIO_ERR_NO_MODULE_SEQUENCE},
      {10, [] {}, LUMIO_ERR_NO_MODULE_SEQUENCE},
      {9, [] { host::faults().fail("vael_open:110"); }, LUMIO_ERR_KEY_SERVICE},
      {9, [] { host::key_service().key_status = 1; }, LUMIO_ERR_KEY_SERVICE},
  };
  for (const Case &c : cases) {
    host::reset_all();
    dev.Install();
    c.arrange();
    EXPECT_EQ(Sign(c.keyId, LUMIO_OPT_TEST_KEYS).rc, c.result) << c.keyId;
    EXPECT_EQ(host::faults().calls("vael_SW_ECDSA_Sign"), 0u) << c.keyId;
    EXPECT_EQ(host::key_service_live_objects(), 0u) << c.keyId << ": key object released";
  }
  // Outside test mode the null key cannot sign.
  EXPECT_EQ(Sign(5).rc, LUMIO_ERR_ECDSA);
}

TEST_F(CoseSign, KeyServiceAndKeyObjectFailures) {
  struct Case {
    const char *what;
    std::function<void()> arrange;
    uint32_t result;
  };
  // The rows follow the signing path from opening the key service to the hash. The four
  // key_service:set calls are told apart by their number: the header is the first, the sequences 1
  // to 3 are the second to fourth.
  const std::vector<Case> cases = {
      {"open fails", [] { host::faults().fail("vael_open:110"); }, LUMIO_ERR_KEY_SERVICE},
      {"open without object", [] { host::key_service().open_without_object = true; },
       LUMIO_ERR_KEY_SERVICE},
      {"header refused", [] { host::faults().fail("key_service:set", 1); }, LUMIO_ERR_KEY_SERVICE},
      {"sequence 1 refused", [] { host::faults().fail("key_service:set", 2); },
       LUMIO_ERR_KEY_SERVICE},
      {"sequence 2 refused", [] { host::faults().fail("key_service:set", 3); },
       LUMIO_ERR_KEY_SERVICE},
      {"sequence 3 refused", [] { host::faults().fail("key_service:set", 4); },
       LUMIO_ERR_KEY_SERVICE},
      {"key not released", [] { host::faults().fail("key_service:get_key"); },
       LUMIO_ERR_KEY_SERVICE},
      {"no key object", [] { host::key_service().key_without_object = true; },
       LUMIO_ERR_KEY_SERVICE},
      {"status unreadable", [] { host::faults().fail("key_object:status"); },
       LUMIO_ERR_KEY_SERVICE},
      {"status 1", [] { host::key_service().key_status = 1; }, LUMIO_ERR_KEY_SERVICE},
      {"private key unreadable", [] { host::faults().fail("key_object:private"); },
       LUMIO_ERR_KEY_SERVICE},
      {"public key unreadable", [] { host::faults().fail("key_object:public"); },
       LUMIO_ERR_KEY_SERVICE},
      {"device ID unreadable", [] { host::device_info().fail["device_id"] = 3; },
       LUMIO_ERR_GENERAL},
      {"ECDSA fails", [] { host::faults().fail("vael_SW_ECDSA_Sign"); }, LUMIO_ERR_ECDSA},
      {"digest conversion fails", [] { host::faults().fail("vael_ECC_hash_to_bigval"); },
       LUMIO_ERR_ECDSA},
      {"SHA-256 fails", [] { host::faults().fail("vael_hash", 1); }, LUMIO_ERR_HASH},
  };
  for (const Case &c : cases) {
    host::reset_all();
    dev.Install();
    c.arrange();
    // Key 9 is used because its path goes through both the key service and the device ID.
    EXPECT_EQ(Sign(9).rc, c.result) << c.what;
    EXPECT_EQ(host::key_service_live_objects(), 0u) << c.what << ": objects released";
    if (c.result == LUMIO_ERR_KEY_SERVICE) {
      EXPECT_TRUE(host::logs().contains("Failure @ ")) << c.what;
    }
  }
}

// Only key module 40960 has a sequence, and its ID takes the device-ID form:
// a 65-byte key from the key service is not hashed there, so the hash form
// is checked on its own.
TEST_F(CoseSign, PublicKeyLongerThanSixtyFourBytesInTheHashForm) {
  uint8_t area[96];
  UsefulBuf kid = {area, 21};
  Bytes pub65 = Hex("04") + lt_test::DemoPublicKey();
  EXPECT_EQ(KeyId_FromPublicKey(UsefulBuf{pub65.data(), 65}, &kid), LUMIO_ERR_TOO_LONG);
  Bytes pub64 = lt_test::DemoPublicKey();
  EXPECT_EQ(KeyId_FromPublicKey(UsefulBuf{pub64.data(), 64}, &kid), LUMIO_OK);
  EXPECT_EQ(kid.len, 21u);
  host::faults().fail("vael_hash");
  kid.len = 21;
  EXPECT_EQ(KeyId_FromPublicKey(UsefulBuf{pub64.data(), 64}, &kid), LUMIO_ERR_GENERAL);
  kid.len = 20;
  EXPECT_EQ(KeyId_FromPublicKey(UsefulBuf{pub64.data(), 64}, &kid), LUMIO_ERR_BUFFER_TOO_SMALL);
}

TEST_F(CoseSign, SHA1OfThePublicKeyFails) {
  host::faults().fail("vael_hash", 2);  // the first hash is the Sig_structure's
  // Key 1 is chosen because its identifier is a hash of the public key. The code differs from that
  // of a failing first hash, which gives LUMIO_ERR_HASH.
  EXPECT_EQ(Sign(1).rc, LUMIO_ERR_GENERAL);
}

TEST_F(CoseSign, EveryAllocationFailureLeavesNothing) {
  uint32_t n = 1;
  // Makes the first allocation fail, then the second, and so on, until signing succeeds because it
  // never gets as far as the failing one. With a single allocation, round 1 fails and round 2
  // succeeds, so n ends at 2.
  for (;; n++) {
    host::reset_all();
    dev.Install();
    host::faults().fail_alloc_after(n);
    const Signed s = Sign(9);
    // Sign has already freed a finished message, so zero is right for success and failure alike.
    ASSERT_EQ(host::heap().current(), 0u) << "allocation " << n;
    if (s.rc == LUMIO_OK) break;
    EXPECT_EQ(s.rc, LUMIO_ERR_NO_MEMORY) << "allocation " << n;
  }
  EXPECT_EQ(n, 2u) << "the message is the one allocation: payload and Sig_structure stand in it";
}

TEST_F(CoseSign, OutputCapacityBelowTheMessage) {
  // 40 bytes cannot hold even the 64-byte signature.
  EXPECT_EQ(Sign(11, 0, Enc(kG1), Enc(kG3), Enc(kG4), 40).rc, LUMIO_ERR_BUFFER_TOO_SMALL);
  uint8_t block[8];
  UsefulBuf notSizeOnly = {block, sizeof block};
  // This form accepts only a null pointer and allocates the message itself; a caller's own block
  // is refused. UCOSESign_Into is the form for that.
  EXPECT_EQ(UCOSESign(11, 0, Enc(kG1), Enc(kG3), Enc(kG4), &notSizeOnly), LUMIO_ERR_GENERAL);
}

// Signing into a caller's area: the same message as the allocating form,
// byte for byte (test mode signs with the fixed value), nothing allocated,
// the groups freed once their bytes are in the payload, and the area's size
// checked against the reported length.
TEST_F(CoseSign, IntoTheCallersArea) {
  for (uint32_t keyId : {5u, 11u}) {
    const uint64_t options = keyId == 5 ? LUMIO_OPT_TEST_KEYS : 0;
    const Signed made = Sign(keyId, options);
    ASSERT_EQ(made.rc, LUMIO_OK) << keyId;
    size_t length = 0;
    ASSERT_EQ(UCOSESign_Size(keyId, Enc(kG1), Enc(kG3), Enc(kG4), &length), LUMIO_OK);
    EXPECT_EQ(length, made.message.size()) << "the identifier's form is known from the key ID";

    // The groups as GetSize holds them: allocations the signer gives back.
    auto group = [](const Bytes &b) {
      auto *p = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(b.size())));
      memcpy(p, b.data(), b.size());
      return UCBOREncoded{{p, b.size()}, 1};
    };
    for (size_t spare : {size_t{0}, size_t{5}}) {
      UCBOREncoded g1 = group(kG1), g3 = group(kG3), g4 = group(kG4);
      Bytes area(length + spare, 0xEE);
      host::faults().reset();
      UsefulBuf out = {nullptr, 0};
      ASSERT_EQ(
          UCOSESign_Into(keyId, options, &g1, &g3, &g4, UsefulBuf{area.data(), area.size()}, &out),
          LUMIO_OK);
      EXPECT_EQ(host::faults().calls("vael_malloc"), 0u);
      EXPECT_EQ(g1.bytes.ptr, nullptr);
      EXPECT_EQ(g3.bytes.ptr, nullptr);
      EXPECT_EQ(g4.bytes.ptr, nullptr);
      EXPECT_EQ(host::heap().current(), 0u) << "the groups are freed";
      ASSERT_EQ(out.ptr, area.data());
      const Bytes message(out.ptr, out.ptr + out.len);
      if (keyId == 5) {
        EXPECT_EQ(lt_test::ToHex(message), lt_test::ToHex(made.message));
      } else {
        EXPECT_EQ(message.size(), made.message.size());
        EXPECT_EQ(Bytes(message.begin(), message.end() - 64),
                  Bytes(made.message.begin(), made.message.end() - 64));
        Signed parsed{};
        lt_test::Cbor m = lt_test::ParseCbor(message);
        parsed.protectedHdr = m.items.at(0).items.at(0).bytes;
        parsed.payload = m.items.at(0).items.at(2).bytes;
        EXPECT_TRUE(lt_test::VerifyES256(lt_test::DemoPublicKey(), ToBeSigned(parsed),
                                         m.items.at(0).items.at(3).bytes));
      }
    }
    UCBOREncoded g1 = Enc(kG1), g3 = Enc(kG3), g4 = Enc(kG4);
    Bytes area(length - 1);
    UsefulBuf out = {nullptr, 0};
    EXPECT_EQ(
        UCOSESign_Into(keyId, options, &g1, &g3, &g4, UsefulBuf{area.data(), area.size()}, &out),
        LUMIO_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(g1.bytes.ptr, kG1.data()) << "nothing placed, nothing released";
  }
}

}  // namespace
