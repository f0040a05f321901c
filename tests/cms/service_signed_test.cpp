/*
 * Exercises the signed token at three levels: the encoder and authenticator called directly, whole
 * tokens made by a client on an emulated device, and raw requests sent to the signing service.
 * Whole tokens are read back, opened with the test's private key and parsed into their parts,
 * which are then compared with what the service was set up to answer. Faults, forced answers,
 * clock, logs and heap counters are global host state, so host::reset_all runs at the start of
 * each test and loops that arm several faults reset them between rounds. A client holds its token
 * on the TA heap, so it has to be dropped before the heap is checked for leftovers.
 */
#include "token/service_signed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/alloc.h"
#include "claims/device_identity.h"
#include "cms/cms_enveloped_data.h"
#include "cms_test_util.h"
#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "context/trusted_time.h"
#include "der_test_util.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/device_info.h"
#include "platform/host/peers/token_signing.h"
#include "platform/host/services/storage.h"
#include "platform/services.h"
#include "tests/support/device.h"
#include "tests/support/token_client.h"

using lt_test::Hex;
using lt_test::ToSpacedHex;

namespace {

// Wraps the bytes without copying them, so b must outlive the encode call. The const_cast is there
// because the buffer type has a non-const pointer. The 1 beside the buffer marks a group that is
// present, against the 0 of the empty value used further down.
UCBOREncoded Enc(const lt_test::Bytes &b) {
  return UCBOREncoded{{const_cast<uint8_t *>(b.data()), b.size()}, 1};
}

// Pins the wire format down to the byte. The label in the expected text can be checked by hand: 3A
// announces a negative integer with four bytes after it, 00 01 11 6F is 69999, and -1 - 69999
// gives -70000.
TEST(ServiceSigned, ArrayIsByteExact) {
  host::reset_all();
  const lt_test::Bytes prot = Hex("A1 01 26"), kid = Hex("01 02"), e1 = Hex("A0"),
                       e3 = Hex("A1 61 61 01"), claims = Hex("A0"), sig = Hex("05 06");
  // [h'A10126', {-70000: h'0102'}, {1: h'A0', 3: h'A16161 01', 4: h'A0'}, h'0506']
  const std::string want =
      "84 43 A1 01 26 A1 3A 00 01 11 6F 42 01 02 A3 01 41 A0 03 44 A1 61 61 01 04 41 A0 42 05 06";
  // With a null pointer and the size-only capacity the encoder counts bytes without writing them,
  // and measure.len comes back as the exact length to allocate.
  UsefulBuf measure = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  // The argument order is not the output order: group 3 is passed before group 1 and the claims
  // before the protected header, while the array starts with the protected header and the map runs
  // 1, 3, 4. Swapping two arguments still compiles, and the byte comparison below is what catches
  // it.
  ASSERT_EQ(EncodeServiceSignedToken(Enc(e3), Enc(e1), claims.data(), claims.size(), prot.data(),
                                     prot.size(), sig.data(), sig.size(), kid.data(), kid.size(),
                                     &measure),
            LUMIO_OK);
  lt_test::Bytes out(measure.len);
  UsefulBuf ub = {out.data(), out.size()};
  ASSERT_EQ(
      EncodeServiceSignedToken(Enc(e3), Enc(e1), claims.data(), claims.size(), prot.data(),
                               prot.size(), sig.data(), sig.size(), kid.data(), kid.size(), &ub),
      LUMIO_OK);
  // ub.len goes in as the capacity and comes out as the length written, so equality here shows
  // that the measuring and the writing pass agree.
  EXPECT_EQ(ub.len, out.size());
  EXPECT_EQ(ToSpacedHex(out), want);

  // Nothing returned and no groups: the three always-present elements stay, the map is empty.
  UCBOREncoded none{{nullptr, 0}, 0};
  uint8_t area[32];
  // The same variable is set up afresh before each call, because the previous call replaced its
  // capacity with a length.
  ub = {area, sizeof area};
  ASSERT_EQ(
      EncodeServiceSignedToken(none, none, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &ub),
      LUMIO_OK);
  EXPECT_EQ(ToSpacedHex(lt_test::Bytes(area, area + ub.len)), "84 40 A1 3A 00 01 11 6F 40 A0 40");
  // Too small an area: output full -> 4.
  ub = {area, 5};
  // The empty form above takes 11 bytes, so an area of 5 runs out in the middle of the -70000
  // label.
  EXPECT_EQ(
      EncodeServiceSignedToken(none, none, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &ub),
      LUMIO_ERR_BUFFER_TOO_SMALL);
}

// The authenticator has to be a pure function of the second, since the service computes it again
// and compares. 0 and 1ull << 32 share their low 32 bits, so a version that cut the time to 32
// bits would give the same value for both.
TEST(ServiceSigned, AuthenticatorFollowsTheSecond) {
  host::reset_all();
  EXPECT_EQ(make_auth_data(1000), make_auth_data(1000));
  EXPECT_NE(make_auth_data(1000), make_auth_data(1001));
  EXPECT_NE(make_auth_data(0), make_auth_data(1ull << 32)) << "the product part sees the high bits";
  // The service's own implementation agrees, second by second.
  for (uint64_t s : {0ull, 1ull, 59ull, 86400ull, 4294967295ull, 4294967296ull, 123456789012ull})
    EXPECT_EQ(make_auth_data(s), host::token_signing_expected_auth(s)) << s;
  // Armed last, because the comparisons above need a working hash. 0 is the value that stands for
  // failure here.
  host::faults().fail("vael_hash");
  EXPECT_EQ(make_auth_data(5), 0u) << "no authenticator without a hash";
}

// ---- The CMS path through the token object ----------------------------------

using lt_test::Bytes;
constexpr auto Buf = &lt_test::TokenClient::Buf;

// The signed array taken apart. payloadKeys keeps the map keys in the order they were encoded, so
// comparing it also checks the order. claims holds the value of key 4 and stays empty when that
// key is absent.
struct Opened {
  Bytes prot, kid, sig;
  std::vector<int64_t> payloadKeys;
  Bytes claims;
};

// A minimal reader of the signed array: definite lengths, the shapes it has.
struct Reader {
  // A reference, so the content must outlive the reader.
  const Bytes &b;
  size_t i = 0;
  // Reads one CBOR item head. The top three bits of the first byte are the major type; the low
  // five are the value itself below 24, or else say how many big-endian bytes follow: 24 to 27
  // mean 1, 2, 4 or 8. For 3A 00 01 11 6F the major type is 1 and the low bits are 26, so 1 << 2 =
  // 4 bytes are read and the result is 69999. Reading a head past the end throws from at().
  uint64_t Head(uint8_t *major) {
    uint8_t ib = b.at(i++);
    *major = ib >> 5;
    uint64_t v = ib & 31;
    if (v >= 24) {
      size_t n = size_t{1} << (v - 24);
      v = 0;
      for (size_t k = 0; k < n; k++) v = (v << 8) | b.at(i++);
    }
    return v;
  }
  // Leaves the reader just behind the string, so calls have to follow the order of the encoded
  // items.
  Bytes Bstr() {
    uint8_t m;
    uint64_t n = Head(&m);
    EXPECT_EQ(m, 2);
    Bytes out(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + n));
    i += n;
    return out;
  }
  int64_t Int() {
    uint8_t m;
    uint64_t v = Head(&m);
    // CBOR stores a negative number n as -1 - n under major type 1, so a head value of 69999 is
    // -70000.
    return m == 1 ? -1 - static_cast<int64_t>(v) : static_cast<int64_t>(v);
  }
};

// Walks the array strictly in encoded order, since the reader cannot go back. The parts are copied
// out, so the result stays valid after a temporary content is gone.
Opened ParseSigned(const Bytes &content) {
  Opened o;
  Reader r{content};
  uint8_t m;
  EXPECT_EQ(r.Head(&m), 4u);
  EXPECT_EQ(m, 4);
  o.prot = r.Bstr();
  EXPECT_EQ(r.Head(&m), 1u);
  EXPECT_EQ(r.Int(), SERVICE_SIGNED_KID_LABEL);
  o.kid = r.Bstr();
  uint64_t entries = r.Head(&m);
  EXPECT_EQ(m, 5);
  for (uint64_t k = 0; k < entries; k++) {
    o.payloadKeys.push_back(r.Int());
    Bytes v = r.Bstr();
    // The values of other keys are read all the same, because reading them is what moves the
    // reader to the next key.
    if (o.payloadKeys.back() == 4) o.claims = v;
  }
  o.sig = r.Bstr();
  EXPECT_EQ(r.i, content.size()) << "nothing after the array";
  return o;
}

// The key and certificate are made once for the suite, while the device and client are new for
// each test. TearDown turns every test into a leak check as well, for TA heap bytes and for
// service objects.
class CmsPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pkey_ = lt_test::RsaKey();
    // release() passes ownership to the raw static pointer, which TearDownTestSuite frees.
    cert_ = lt_test::MakeCert(pkey_, Hex("0A 0B 0C"), "Relying Party", nullptr).release();
    unsigned char *p = nullptr;
    // Given a null pointer, i2d_X509 allocates the output itself and leaves p at its start, so the
    // buffer is copied and then returned with OPENSSL_free.
    int n = i2d_X509(cert_, &p);
    certDer_ = new Bytes(p, p + n);
    OPENSSL_free(p);
  }
  static void TearDownTestSuite() {
    X509_free(cert_);
    delete certDer_;
  }
  void SetUp() override {
    host::reset_all();
    SetTime(0);
    dev_.Install();
  }
  void TearDown() override {
    // Has to come before the heap check: a token still held by the client would be counted as a
    // leak.
    client_.reset();
    EXPECT_EQ(host::heap().current(), 0u) << "TA heap bytes left";
    EXPECT_EQ(host::token_signing_stats().opened, host::token_signing_stats().released)
        << "service objects left";
    dev_.Uninstall();
    SetTime(0);
  }

  static std::unique_ptr<lt_test::TokenClient> NewClient() {
    return std::make_unique<lt_test::TokenClient>(lt_test::RichOsClientAt());
  }

  // Start (options, key ID 0) and one client item; GetSize's result.
  int32_t Produce(uint64_t options, uint64_t *size) {
    // Assigning the new client destroys the one before it, along with whatever that one still
    // held.
    client_ = NewClient();
    int32_t r = client_->Start(options, 0, *certDer_);
    // EXPECT and not ASSERT, since the fatal form works only in functions that return void.
    EXPECT_EQ(r, LUMIO_OK);
    EXPECT_EQ(client_->AddText("Nonce", "n-1"), LUMIO_OK);
    return client_->GetSize(size);
  }

  // The token's content, opened with OpenSSL.
  Bytes Open() {
    Bytes token;
    EXPECT_EQ(client_->ReadToken(&token), LUMIO_OK);
    std::optional<Bytes> content = lt_test::OpenEnvelope(token, pkey_, cert_);
    EXPECT_TRUE(content.has_value());
    // An envelope that does not open yields empty content, and ParseSigned then throws on its
    // first read.
    return content.value_or(Bytes{});
  }

  // No token is held: GetBytes answers 27 and the context holds nothing.
  void ExpectNoToken() {
    EXPECT_EQ(client_->ctx().token.ptr, nullptr);
    EXPECT_EQ(client_->ctx().token.len, 0u);
    Bytes buf;
    EXPECT_EQ(client_->GetBytes(0, 8, &buf), static_cast<int32_t>(LUMIO_ERR_NO_TOKEN));
  }

  // Static because the framework builds a new fixture object for each test, while these last for
  // the suite.
  static EVP_PKEY *pkey_;
  static X509 *cert_;
  static Bytes *certDer_;
  lt_test::EmulatedDevice dev_;
  std::unique_ptr<lt_test::TokenClient> client_;
};
EVP_PKEY *CmsPath::pkey_ = nullptr;
X509 *CmsPath::cert_ = nullptr;
Bytes *CmsPath::certDer_ = nullptr;

TEST_F(CmsPath, DefaultTokenOpensAndCarriesTheServiceAnswer) {
  uint64_t size = 0;
  ASSERT_EQ(Produce(0, &size), LUMIO_OK);
  EXPECT_GT(size, 0u);
  // The caller passed options 0, so the CMS bit seen here was set by the token code itself.
  EXPECT_EQ(client_->ctx().options & LUMIO_OPT_CMS, LUMIO_OPT_CMS);
  Opened o = ParseSigned(Open());
  EXPECT_EQ(o.payloadKeys, (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(o.kid, host::token_signing_key_id());
  EXPECT_EQ(o.sig.size(), 64u);
  // Open has read the token by now, after GetSize made it, and the service was still asked a
  // single time.
  EXPECT_EQ(host::token_signing_stats().requests, 1u);
  EXPECT_EQ(host::token_signing_stats().released, 1u) << "released straight after the call";
  EXPECT_TRUE(host::logs().contains("Token - 0x"));
  // A second GetSize hands back the same token without a new request.
  uint64_t again = 0;
  EXPECT_EQ(client_->GetSize(&again), LUMIO_OK);
  EXPECT_EQ(again, size);
  EXPECT_EQ(host::token_signing_stats().requests, 1u);
}

TEST_F(CmsPath, EveryServiceStatus) {
  // By status 1..18 (index 0 unused); the service's refusal (3) has no
  // token result of its own and comes back as it is.
  const uint32_t want[] = {LUMIO_OK,
                           LUMIO_ERR_GENERAL,
                           LUMIO_ERR_BAD_REQUEST,
                           3,
                           LUMIO_ERR_BUFFER_TOO_SMALL,
                           LUMIO_ERR_GENERAL,
                           LUMIO_ERR_GENERAL,
                           LUMIO_ERR_GENERAL,
                           LUMIO_ERR_GENERAL,
                           LUMIO_ERR_GENERAL,
                           LUMIO_ERR_KEY_ID,
                           LUMIO_ERR_ENCODING,
                           LUMIO_ERR_TOO_LONG,
                           LUMIO_ERR_SIGN_SVC_13,
                           LUMIO_ERR_SIGN_SVC_14,
                           LUMIO_ERR_ECDSA,
                           LUMIO_ERR_SIGN_SVC_16,
                           LUMIO_ERR_SIGN_SVC_17,
                           LUMIO_ERR_GENERAL};
  // The status is also the index into the table, which is why the table carries an entry for 0.
  // The cast lets the signed result be compared with the unsigned entries.
  for (int32_t s = 1; s <= 18; s++) {
    host::token_signing().force_status = s;
    uint64_t size = 77;
    EXPECT_EQ(static_cast<uint32_t>(Produce(0, &size)), want[s]) << "status " << s;
    ExpectNoToken();
    // Dropped inside the loop so that the heap check speaks for this status alone.
    client_.reset();
    EXPECT_EQ(host::heap().current(), 0u) << "status " << s;
  }
  // Values on both sides of the table, the negative one included, end in the general error and are
  // not passed through as status 3 is.
  for (int32_t s : {-1, 19, 1000}) {
    host::token_signing().force_status = s;
    uint64_t size = 0;
    EXPECT_EQ(Produce(0, &size), LUMIO_ERR_GENERAL) << "status " << s;
    client_.reset();
  }
}

TEST_F(CmsPath, ServiceUnavailable) {
  host::faults().fail("vael_open:77");
  uint64_t size = 0;
  EXPECT_EQ(Produce(0, &size), LUMIO_ERR_GENERAL);
  EXPECT_EQ(host::token_signing_stats().requests, 0u) << "no service call";
  ExpectNoToken();
  client_.reset();
  host::services().remove(host::kTokenSigningServiceId);
  EXPECT_EQ(Produce(0, &size), LUMIO_ERR_GENERAL) << "no such service";
}

TEST_F(CmsPath, AnswerSizes) {
  // No device claims: no key 4. No protected header: still an empty first element.
  host::token_signing().force_size[0] = 0;
  // The slots follow the order of the service's outputs: 0 device claims, 1 protected header, 2
  // signature, 3 key ID.
  host::token_signing().force_size[1] = 0;
  uint64_t size = 0;
  ASSERT_EQ(Produce(0, &size), LUMIO_OK);
  Opened o = ParseSigned(Open());
  EXPECT_EQ(o.payloadKeys, (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(o.prot.empty());
  client_.reset();

  // Whole buffers, padded by the service.
  host::token_signing().force_size = {332, 36, 96, 20};
  ASSERT_EQ(Produce(0, &size), LUMIO_OK);
  o = ParseSigned(Open());
  EXPECT_EQ(o.claims.size(), 332u);
  EXPECT_EQ(o.prot.size(), 36u);
  EXPECT_EQ(o.sig.size(), 96u);
  EXPECT_EQ(o.kid.size(), 20u);
  client_.reset();

  // A service claiming more than a buffer holds is not believed.
  for (size_t slot = 0; slot < 4; slot++) {
    // Clears the size forced in the previous round, so that one slot at a time is out of range.
    // Each value is one above the capacity accepted just before, such as 333 against 332.
    host::token_signing().force_size = {};
    host::token_signing().force_size[slot] = std::array<uint64_t, 4>{333, 37, 97, 21}[slot];
    EXPECT_EQ(Produce(0, &size), LUMIO_ERR_GENERAL) << slot;
    ExpectNoToken();
    client_.reset();
  }
}

// A signing service that answers 0 and touches none of its outputs.
int32_t SilentSigner(void *, uint32_t, VaelArg *, uint32_t) {
  return 0;
}

// Leaves a pattern on the stack below the caller, where GetSize's frames go.
__attribute__((noinline)) void DirtyStack() {
  // volatile keeps the compiler from dropping writes that nothing reads, and noinline on the
  // function gives the array a frame of its own, which later calls then reuse.
  volatile uint8_t junk[16384];
  for (size_t i = 0; i < sizeof junk; i++) junk[i] = 0x5A;
}

TEST_F(CmsPath, OutputsTheServiceLeavesAreZeros) {
  // Sizes left at the capacities: whatever the TA's buffers held goes into
  // the token, so they must hold zeros, never stack contents.
  host::services().add(host::kTokenSigningServiceId, [](VaelObject *out) {
    *out = VaelObject{SilentSigner, nullptr};
    return 0;
  });
  client_ = NewClient();
  ASSERT_EQ(client_->Start(0, 0, *certDer_), LUMIO_OK);
  ASSERT_EQ(client_->AddText("Nonce", "n-1"), LUMIO_OK);
  uint64_t size = 0;
  // Must stay directly before GetSize: the frames of Start or AddText in between would overwrite
  // part of the pattern.
  DirtyStack();
  ASSERT_EQ(client_->GetSize(&size), LUMIO_OK);
  Opened o = ParseSigned(Open());
  // The four lengths are the full buffer capacities, because the silent service never lowered
  // them.
  EXPECT_EQ(o.prot, Bytes(36, 0));
  EXPECT_EQ(o.kid, Bytes(20, 0));
  EXPECT_EQ(o.claims, Bytes(332, 0));
  EXPECT_EQ(o.sig, Bytes(96, 0));
}

// The CMS step failing in its writing call: the measuring call before it
// only measures, so each platform step is asked exactly once per token and
// its failure there gives its result, with no token left.
TEST_F(CmsPath, EnvelopeFailures) {
  struct Case {
    const char *point;
    uint32_t nth;
    int32_t result;
  } cases[] = {
      {"vael_prng_getdata", 1, LUMIO_ERR_GENERAL},
      {"vael_prng_getdata", 2, LUMIO_ERR_GENERAL},  // CMS status 5 (CEK, IV)
      {"vael_cipher_init", 1, LUMIO_ERR_ENCRYPTION},
      {"vael_cipher_encrypt", 1, LUMIO_ERR_ENCRYPTION},
      {"vael_rsa_encrypt", 1, LUMIO_ERR_ENCRYPTION},
  };
  for (const Case &c : cases) {
    // Clears the call counts as well as the previous fault, so nth counts from the start of this
    // token.
    host::faults().reset();
    host::faults().fail(c.point, c.nth);
    uint64_t size = 0;
    EXPECT_EQ(Produce(0, &size), c.result) << c.point << " #" << c.nth;
    ExpectNoToken();
    client_.reset();
  }
  for (uint32_t nth = 1; nth <= 4; nth++) {  // mode, key, IV, padding
    host::faults().reset();
    host::faults().fail("vael_cipher_set_param", nth);
    uint64_t size = 0;
    EXPECT_EQ(Produce(0, &size), LUMIO_ERR_ENCRYPTION) << nth;
    ExpectNoToken();
    client_.reset();
  }
  // One encryption per token: a fault armed for a second one never fires.
  for (const char *point : {"vael_cipher_init", "vael_cipher_encrypt", "vael_rsa_encrypt"}) {
    host::faults().reset();
    host::faults().fail(point, 2);
    uint64_t size = 0;
    EXPECT_EQ(Produce(0, &size), LUMIO_OK) << point;
    // The call count proves that the armed fault was passed over because there was no second call,
    // and not because its name matched nothing.
    EXPECT_EQ(host::faults().calls(point), 1u) << point;
    client_.reset();
  }
}

// Allocation failure inside the second CMS call, after the token buffer exists:
// 10, and the buffer is gone again.
TEST_F(CmsPath, NoMemoryOnTheSecondEnvelopeCall) {
  // Finds the allocation to fail by counting. A whole GetSize makes total allocations and one
  // envelope call perCall of them, and the writing envelope call comes last. With a total of 50
  // and 6 per call, for example, that call owns allocations 45 to 50, and 50 - 6 + 1 = 45 is its
  // first. An allocation added to GetSize after the envelope call would shift this target.
  uint64_t size = 0;
  host::faults().reset();
  ASSERT_EQ(Produce(0, &size), LUMIO_OK);
  client_.reset();
  // Allocations of one CMSEnvelopedData call as GetSize makes it, measured on
  // its own: the content in the output area, encrypted in place.
  uint64_t len = 0, at = 0;
  lt_test::RecipientKey rk(pkey_);
  const Bytes issuer = Hex("30 00"), serial = Hex("01");
  // Gives the full envelope length in len and the offset of the content within it in at, so that
  // the content can be placed where its ciphertext will end up.
  ASSERT_EQ(CMSEnvelopedData_Layout(CMS_FLAG_ENVELOPE, 40, &rk.rec, issuer.data(), issuer.size(),
                                    serial.data(), serial.size(), &len, &at),
            CMS_OK);
  Bytes area(len);
  host::faults().reset();
  ASSERT_EQ(CMSEnvelopedData(CMS_FLAG_ENVELOPE, area.data() + at, 40, &rk.rec, issuer.data(),
                             issuer.size(), serial.data(), serial.size(), area.data(), len, &len),
            CMS_OK);
  const uint64_t perCall = host::faults().calls("vael_malloc");

  client_ = NewClient();
  ASSERT_EQ(client_->Start(0, 0, *certDer_), LUMIO_OK);
  ASSERT_EQ(client_->AddText("Nonce", "n-1"), LUMIO_OK);
  // Reset after Start and AddText, so that the count covers GetSize alone. The failing run below
  // resets at the same point, or its allocation number would mean something else.
  host::faults().reset();
  ASSERT_EQ(client_->GetSize(&size), LUMIO_OK);
  const uint64_t total = host::faults().calls("vael_malloc");
  client_.reset();

  client_ = NewClient();
  ASSERT_EQ(client_->Start(0, 0, *certDer_), LUMIO_OK);
  ASSERT_EQ(client_->AddText("Nonce", "n-1"), LUMIO_OK);
  host::faults().reset();
  // Emptied so that the log line looked for below can only come from the failing call.
  host::logs().clear();
  host::faults().fail_alloc_after(static_cast<uint32_t>(total - perCall + 1));  // its writer
  EXPECT_EQ(client_->GetSize(&size), LUMIO_ERR_NO_MEMORY);
  EXPECT_TRUE(host::logs().contains("Token - 0x")) << "the failed token is logged, then dropped";
  ExpectNoToken();
}

// Fails allocation 1, then 2, and so on, with a new client each time, until n is beyond the last
// allocation and GetSize succeeds. The steps need no list here, so a new allocation in the token
// path is covered without a change. 400 merely bounds the loop, and the final check reports a run
// that never got through.
TEST_F(CmsPath, AllocationFailureAtEveryStep) {
  bool succeeded = false;
  for (uint32_t n = 1; n < 400 && !succeeded; n++) {
    client_ = NewClient();
    ASSERT_EQ(client_->Start(0, 0, *certDer_), LUMIO_OK);
    ASSERT_EQ(client_->AddText("Nonce", "n-1"), LUMIO_OK);
    host::faults().reset();
    host::faults().fail_alloc_after(n);
    uint64_t size = 0;
    const int32_t r = client_->GetSize(&size);
    // Disarmed before the result is looked at, so that reading the token and dropping the client
    // are not hit by the same fault.
    host::faults().reset();
    if (r == 0) {
      succeeded = true;
      EXPECT_FALSE(Open().empty());
    } else {
      // Out of memory is 10 at every step, the DER writer's integers included.
      EXPECT_EQ(r, LUMIO_ERR_NO_MEMORY) << "allocation " << n;
      ExpectNoToken();
    }
    client_.reset();
    EXPECT_EQ(host::heap().current(), 0u) << "allocation " << n;
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(CmsPath, TestKeysTakeTheTestFlag) {
  uint64_t size = 0;
  ASSERT_EQ(Produce(LUMIO_OPT_TEST_KEYS, &size), LUMIO_OK);
  // No RSA operation takes place, so this token cannot be opened like the others and is searched
  // for fixed bytes instead.
  EXPECT_EQ(host::faults().calls("vael_rsa_encrypt"), 0u);
  Bytes token;
  ASSERT_EQ(client_->ReadToken(&token), LUMIO_OK);
  // 04 13 is the DER header of an OCTET STRING of 0x13 = 19 bytes, so the search matches the whole
  // element and not just its contents.
  const Bytes placeholder = Hex("04 13 45 6E 63 72 79 70 74 65 64 53 65 73 73 69 6F 6E 4B 65 79");
  EXPECT_NE(std::search(token.begin(), token.end(), placeholder.begin(), placeholder.end()),
            token.end());
}

// The whole default path runs within the TA's stack and heap.
TEST_F(CmsPath, FitsTheTaStackAndHeap) {
  client_ = NewClient();
  ASSERT_EQ(client_->Start(0, 0, *certDer_), LUMIO_OK);
  ASSERT_EQ(client_->AddText("Nonce", "n-1"), LUMIO_OK);
  // Starts the peak again after Start and AddText. What they still hold on the heap remains part
  // of the figure.
  host::heap().reset_peak();
  // Starts as a failure, so that a callback that never ran could not pass for success.
  int32_t r = -1;
  uint64_t size = 0;
  const size_t stack = host::run_on_ta_stack([&] { r = client_->GetSize(&size); });
  EXPECT_EQ(r, LUMIO_OK);
  EXPECT_LT(stack, host::kTaStackSize);
  EXPECT_LT(host::heap().peak(), host::kTaHeapSize);
  RecordProperty("stack_bytes", static_cast<int>(stack));
  RecordProperty("heap_peak_bytes", static_cast<int>(host::heap().peak()));
  std::printf("GetSize (CMS path): stack %zu bytes, heap peak %zu bytes, token %llu bytes\n", stack,
              host::heap().peak(), static_cast<unsigned long long>(size));
}

// ---- The service's own checks --------------------------------------------------

class SigningService : public ::testing::Test {
 protected:
  // Builds a request the service accepts, which the tests then spoil one field at a time. The
  // 24-byte header holds little-endian fields: options at 0, authenticator at 8, key ID at 16 and
  // the request constant at 20. An uptime of 5000500 ms is second 5000, the second the
  // authenticator is made for.
  void SetUp() override {
    host::reset_all();
    ASSERT_TRUE(host::install_token_signing({}));
    host::install_device_info({});
    host::clock().set_uptime_ms(5000500);
    header_.assign(24, 0);
    Put(0, LUMIO_OPT_CMS | LUMIO_OPT_SIMULATED, 8);
    Put(8, host::token_signing_expected_auth(5000), 8);
    Put(16, 3, 4);
    Put(20, static_cast<uint32_t>(-70010), 4);
  }
  void TearDown() override { host::services().clear(); }
  // Writes the low n bytes of v, lowest first, into the existing header; at + n must stay within
  // its size. -70010 cast to 32 bits is FFFEEE86 and is stored as 86 EE FE FF.
  void Put(size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++)
      header_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Sends one request through a service object of its own and releases it before returning,
  // whatever the answer, so that the opened and released counts stay equal. Arguments 0 to 4 are
  // inputs and 5 to 8 outputs. Afterwards b.size of an output in args_ is the length the service
  // returned, while the vectors in outs_ keep their full size.
  int32_t Call(uint32_t op = 1, uint32_t counts = 69) {
    VaelObject svc{};
    EXPECT_EQ(vael_open(77, &svc), 0);
    args_[0] = Buf(header_.data(), header_.size());
    args_[1] = Buf(subject_.data(), subject_.size());
    args_[2] = Buf(d3_.data(), d3_.size());
    args_[3] = Buf(unused_.data(), unused_.size());
    args_[4] = Buf(d1_.data(), d1_.size());
    for (size_t i = 0; i < 4; i++) args_[5 + i] = Buf(outs_[i].data(), outs_[i].size());
    int32_t r = svc.invoke(svc.context, op, args_, counts);
    svc.invoke(svc.context, VAEL_OP_RELEASE, nullptr, 0);
    return r;
  }
  Bytes header_, subject_ = Hex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 52 50"), d3_ = Bytes(32, 3),
                 unused_, d1_ = Bytes(32, 1);
  std::array<Bytes, 4> outs_ = {Bytes(332), Bytes(36), Bytes(96), Bytes(20)};
  VaelArg args_[9];
};

// Each step restores what it spoiled before the next one, since a leftover fault would decide the
// later answers. The order of the steps matters for that reason.
TEST_F(SigningService, ChecksTheRequest) {
  EXPECT_EQ(Call(), host::kTssOk);
  EXPECT_EQ(args_[8].b.size, 20u);
  EXPECT_EQ(args_[7].b.size, 64u);
  // 5001999 ms is still second 5001, one after the header's 5000. One millisecond later it is
  // second 5002 and the request is too old, and 4999999 ms is second 4999, which puts the header
  // ahead of the clock.
  host::clock().set_uptime_ms(5001999);
  EXPECT_EQ(Call(), host::kTssOk) << "the previous second is accepted";
  host::clock().set_uptime_ms(5002000);
  EXPECT_EQ(Call(), host::kTssRefused) << "two seconds old";
  host::clock().set_uptime_ms(4999999);
  EXPECT_EQ(Call(), host::kTssRefused) << "from the future";
  host::clock().set_uptime_ms(5000000);
  Put(20, static_cast<uint32_t>(-70011), 4);
  EXPECT_EQ(Call(), host::kTssRefused) << "request constant";
  Put(20, static_cast<uint32_t>(-70010), 4);
  EXPECT_EQ(Call(1, 68), host::kTssBadRequest) << "counts word";
  EXPECT_EQ(Call(2), host::kTssUnknownOperation) << "operation";
  header_.push_back(0);
  EXPECT_EQ(Call(), host::kTssBadRequest) << "header of 25 bytes";
  header_.pop_back();
  d3_.resize(31);
  EXPECT_EQ(Call(), host::kTssBadRequest) << "digest of 31 bytes";
  d3_.clear();
  EXPECT_EQ(Call(), host::kTssOk) << "no group 3";
  unused_ = {1};
  EXPECT_EQ(Call(), host::kTssBadRequest) << "in 3 must be empty";
  unused_.clear();
  subject_.assign(193, 0x30);
  EXPECT_EQ(Call(), host::kTssSubjectTooLong);
  subject_.resize(10);
  // One byte short of the 64 the signature needs; the usual area of 96 has room to spare.
  outs_[2].resize(63);
  EXPECT_EQ(Call(), host::kTssOutputTooSmall) << "signature area too small";
  outs_[2].resize(96);
  // 3 is the key ID that SetUp put into the header.
  host::token_signing().refused_key_ids = {3};
  EXPECT_EQ(Call(), host::kTssKeyIdNotAllowed);
  host::token_signing().refused_key_ids.clear();
  host::faults().fail("token_signing:sign");
  EXPECT_EQ(Call(), host::kTssSignFailed);
  EXPECT_EQ(host::token_signing_stats().opened, host::token_signing_stats().released);
}

// The service's device claims are the ones the TA collects itself on the COSE
// path, byte for byte: simulated samples, warnings, the raw device ID, and the
// derived ID from the one salt of the device, whichever path made that salt.
TEST_F(SigningService, DeviceClaimsAreTheTaCollectorsOwn) {
  lt_test::TempDir dir;
  host::install_storage({dir.path() / "sfs"});
  struct Case {
    uint64_t options;
    uint32_t keyId;
  } cases[] = {
      {LUMIO_OPT_SIMULATED, 3},
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_FEATURE_CONFIG, 9},
      {LUMIO_OPT_SIMULATED | LUMIO_OPT_TEST_KEYS, 5},
      {0, 3},  // the service makes the salt, the TA reads it
      {0, 11},
      {LUMIO_OPT_FEATURE_CONFIG, 9},
      {LUMIO_OPT_TEST_KEYS, 8},
  };
  for (const Case &c : cases) {
    // Only the options and key ID change between cases. The authenticator stays valid because the
    // clock does not move.
    Put(0, LUMIO_OPT_CMS | c.options, 8);
    Put(16, c.keyId, 4);
    ASSERT_EQ(Call(), host::kTssOk) << c.options << "/" << c.keyId;
    // Cut to the returned length, as the vector itself still has its full 332 bytes.
    const Bytes service(outs_[0].begin(), outs_[0].begin() + static_cast<long>(args_[5].b.size));
    ASSERT_GT(service.size(), 1u);
    // Wiped so that the next case cannot pass on bytes left over from this one.
    outs_[0].assign(332, 0);

    // The TA's side of the comparison, run with the same options, key ID and subject as the
    // request, since a difference in them could change the claims.
    DIList items = {};
    ASSERT_EQ(
        AddKernelInfo(&items, LUMIO_OPT_CMS | c.options, c.keyId, subject_.data(), subject_.size()),
        LUMIO_OK);
    UCBOREncoded e4 = {};
    ASSERT_EQ(DIList_EncodeGroupAlloc(&items, DI_GROUP_DEVICE, &e4), LUMIO_OK);
    EXPECT_EQ(ToSpacedHex(service), ToSpacedHex(Bytes(e4.bytes.ptr, e4.bytes.ptr + e4.bytes.len)))
        << c.options << "/" << c.keyId;
    // The encoded group and the item list are separate allocations, and both must go before the
    // heap check at the end.
    DIList_FreeEncoded(&e4);
    DIList_Free(&items);
  }
  host::uninstall_storage();
  EXPECT_EQ(host::heap().current(), 0u);
}

// An empty salt file, as an interrupted creation leaves it, is the salt
// still to be made, on both paths: the service makes it there (it used to
// refuse it for ever, token result 35), and the TA reads it.
TEST_F(SigningService, EmptySaltFileIsMadeAsTheTADoes) {
  lt_test::TempDir dir;
  host::install_storage({dir.path() / "sfs"});
  const auto salt = host::storage_host_path("/vendor/data/salt.txt");
  std::filesystem::create_directories(salt.parent_path());
  // The file exists with a length of 0, which is a different state from a missing file.
  lt_test::WriteFile(salt, {});
  Put(0, LUMIO_OPT_CMS, 8);
  ASSERT_EQ(Call(), host::kTssOk);
  EXPECT_EQ(lt_test::ReadFile(salt).size(), 16u) << "made in the empty file";
  const Bytes service(outs_[0].begin(), outs_[0].begin() + static_cast<long>(args_[5].b.size));
  DIList items = {};
  // Key ID 3 repeats the one in the header from SetUp; both sides need the same inputs for the
  // derived IDs to match.
  ASSERT_EQ(AddKernelInfo(&items, LUMIO_OPT_CMS, 3, subject_.data(), subject_.size()), LUMIO_OK);
  UCBOREncoded e4 = {};
  ASSERT_EQ(DIList_EncodeGroupAlloc(&items, DI_GROUP_DEVICE, &e4), LUMIO_OK);
  EXPECT_EQ(lt_test::ToHex(service),
            lt_test::ToHex(Bytes(e4.bytes.ptr, e4.bytes.ptr + e4.bytes.len)))
      << "the TA derives the same ID from it";
  DIList_FreeEncoded(&e4);
  DIList_Free(&items);
  host::uninstall_storage();
  EXPECT_EQ(host::heap().current(), 0u);
}

}  // namespace
