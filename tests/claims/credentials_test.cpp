// Caller credentials: queries, classification, the credential blob in both
// forms, malformed blobs, the simulated samples and the constant-time compare.
#include <openssl/x509.h>

#include "cbor/decode.h"
#include "context/options.h"
#include "tests/support/token_object_fixture.h"

namespace {

using lt_test::B;
using lt_test::Bytes;
using lt_test::BytesOf;
using lt_test::Hex;

class Creds : public ::testing::Test {
 protected:
  void SetUp() override { host::reset_all(); }
  // The release comes before the heap check, so what remains is memory that rec did not own. Tests
  // that already released rec depend on a second InvokerCredsDeinit doing nothing.
  void TearDown() override {
    InvokerCredsDeinit(&rec);
    EXPECT_EQ(host::heap().current(), 0u);
  }
  // Keeps the new object in the fixture, so a test can still ask it for its queries after the
  // call. A second Fetch replaces that object and its counts. rec is passed on as it stands and is
  // not cleared here. Options of 0 mean a real query.
  uint32_t Fetch(host::CredentialsConfig config, uint64_t options = 0) {
    object = std::make_unique<host::Credentials>(std::move(config));
    return GetInvokerCreds(options, object->object(), &rec);
  }

  std::unique_ptr<host::Credentials> object;
  // Zeroed from the start, so TearDown can release it even when a test never fetched anything.
  InvokerCreds rec{};
};

// ---- ConstTimeStrNCmp ---------------------------------------------------------

TEST(ConstTimeStrNCmp, Table) {
  // want is only 0 for equal or 1 for different; there is no ordering as with strncmp.
  struct Case {
    const char *a;
    const char *b;
    size_t n;
    uint32_t want;
  };
  // In the "a\0\0" against "ab\0" row the strings differ at index 1, where one side holds its
  // terminator, and that difference counts. In the "\0zz" row both end at index 0, so the later
  // bytes are ignored. The rows with 0x80 and 0xff cover bytes that are negative where char is
  // signed.
  const Case cases[] = {
      {"kmod", "kmod", 4, 0},         {"kmod", "kmoe", 4, 1},
      {"kmod", "Kmod", 4, 1},         {"abc", "xyz", 0, 0},  // nothing compared
      {"ab\0x", "ab\0y", 4, 0},  // differences after a's terminator do not count
      {"a\0\0", "ab\0", 3, 1},   // the comparison at the terminator itself counts
      {"ab\0", "a\0\0", 3, 1},        {"\0zz", "\0yy", 3, 0},
      {"\xff\x80", "\xff\x80", 2, 0}, {"\xff\x80", "\xff\x81", 2, 1},
  };
  // The strings print only up to their first NUL, so "ab\0x" and "ab\0y" look the same in a
  // failure message.
  for (const Case &c : cases)
    EXPECT_EQ(ConstTimeStrNCmp(c.a, c.b, c.n), c.want) << c.a << " vs " << c.b << " n=" << c.n;
}

// ---- Simulated values -------------------------------------------------------------

TEST(SimulatedCredentials, TableOfKeysAndCapacities) {
  // The ccrd rows take their expected bytes from the sample functions themselves. They prove only
  // that the value is passed through; the next test checks the contents.
  size_t mapLen = 0, fixedLen = 0;
  const uint8_t *map = CredSample_Map(&mapLen);
  const uint8_t *fixed = CredSample_FixedRecord(&fixedLen);
  struct Case {
    const char *key;
    uint64_t options;
    size_t capacity;
    uint32_t want;
    // Left empty in the failing rows, where neither the length nor the bytes are compared.
    Bytes value;
  };
  // The capacities sit on the limits. "PretendTA" has 9 characters but needs 10 bytes because a
  // terminator is written too. "ccrd" needs 12288 bytes even though the map sample is only 1124
  // long, so the limit does not follow the sample. "nn", "cc" and the empty key show that a key
  // must match whole, not by prefix.
  const Case cases[] = {
      {"n", LUMIO_OPT_SIMULATED, 9, LUMIO_ERR_GENERAL, {}},
      {"n", LUMIO_OPT_SIMULATED, 10, LUMIO_OK, B("PretendTA")},
      {"did", LUMIO_OPT_SIMULATED, 31, LUMIO_ERR_GENERAL, {}},
      {"did", LUMIO_OPT_SIMULATED, 32, LUMIO_OK,
       Hex("03 24 45 66 87 a8 c9 ea 0b 2c 4d 6e 8f b0 d1 f2 13 34 55 76 97 b8 d9 fa 1b 3c 5d 7e 9f "
           "c0 e1 02")},
      {"u", LUMIO_OPT_SIMULATED, 15, LUMIO_ERR_GENERAL, {}},
      {"u", LUMIO_OPT_SIMULATED, 50, LUMIO_OK,
       Hex("09 2a 4b 6c 8d ae cf f0 11 32 53 74 95 b6 d7 f8")},
      {"ccrd", LUMIO_OPT_SIMULATED, 12287, LUMIO_ERR_GENERAL, {}},
      {"ccrd", LUMIO_OPT_SIMULATED, 12288, LUMIO_OK, Bytes(map, map + mapLen)},
      {"ccrd", LUMIO_OPT_SIMULATED | LUMIO_OPT_SIM_FIXED_RECORD, 12288, LUMIO_OK,
       Bytes(fixed, fixed + fixedLen)},
      {"nn", LUMIO_OPT_SIMULATED, 64, LUMIO_ERR_GENERAL, {}},
      {"", LUMIO_OPT_SIMULATED, 64, LUMIO_ERR_GENERAL, {}},
      {"cc", LUMIO_OPT_SIMULATED, 12288, LUMIO_ERR_GENERAL, {}},
  };
  host::reset_all();
  // One object serves all the rows, so the query count at the end covers every call in this test.
  host::Credentials never(host::trusted_app_credentials());
  for (const Case &c : cases) {
    // The filler makes a byte that was not written differ from a written zero.
    Bytes area(c.capacity, 0xAA);
    // The length goes in as the capacity and comes back as the size of the value.
    UsefulBuf buf{area.data(), area.size()};
    EXPECT_EQ(GetInvokerCredValue(c.options, never.object(), c.key, &buf), c.want)
        << c.key << " " << c.capacity;
    if (c.want == LUMIO_OK) {
      // Stops the test on a wrong length, since the next line uses that length to build an
      // iterator into area.
      ASSERT_EQ(buf.len, c.value.size()) << c.key;
      EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<long>(buf.len)), c.value) << c.key;
    }
  }
  // "n" also writes its terminator.
  Bytes area(10, 0xAA);
  UsefulBuf buf{area.data(), area.size()};
  ASSERT_EQ(GetInvokerCredValue(LUMIO_OPT_SIMULATED, never.object(), "n", &buf), LUMIO_OK);
  // The reported length is 9, so this byte lies just past the value. It held 0xAA before the call.
  EXPECT_EQ(area[9], 0);
  EXPECT_EQ(never.queries(), 0) << "simulated mode must not reach the credentials object";
}

TEST(SimulatedCredentials, SamplesAreBuiltAroundTheCommittedCertificate) {
  const Bytes cert = lt_test::SampleCert();
  ASSERT_EQ(cert.size(), 1051u);
  EXPECT_EQ(cert, lt_test::ReadFile(lt_test::SourceDir() + "/config/sample_cred_cert.der"));

  // OpenSSL: a self-signed v3 certificate with an RSA-2048 key and a SHA-256 RSA signature.
  const unsigned char *p = cert.data();
  // d2i_X509 moves p past what it parsed, so it gets a copy of the pointer. Finding p at the end
  // of the buffer then proves that nothing trails the certificate.
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(p, cert.data() + cert.size());
  // OpenSSL numbers versions from zero, so 2 means v3.
  EXPECT_EQ(X509_get_version(x), 2);
  EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
  // The key is borrowed from x: it is not freed here and must not be used after X509_free.
  EVP_PKEY *key = X509_get0_pubkey(x);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  // Verifying with the certificate's own key is what proves it self-signed. The comparison with 1
  // matters because errors can give a negative, hence true, value.
  EXPECT_EQ(X509_verify(x, key), 1);
  X509_free(x);

  size_t n = 0;
  const uint8_t *m = CredSample_Map(&n);
  const Bytes map(m, m + n);
  // The parts add up: 15 bytes up to the name, 10 of name, 5 of array and string heads, 1051 of
  // certificate, 4 of heads and 39 of permission text make 1124.
  ASSERT_EQ(map.size(), 1124u);
  // {1: 394771, 2: 8388608, 3: "SimAppName", 4: [cert], 5: [perm]}, byte for byte.
  Bytes want = Hex("a5 01 1a 00 06 06 13 02 1a 00 80 00 00 03 6a") + B("SimAppName");
  // Key 4, an array of one, then a byte string whose two-byte length 0x041b is 1051.
  want += Hex("04 81 59 04 1b");
  want.insert(want.end(), cert.begin(), cert.end());
  // Key 5, an array of one, then a text string of 0x27 = 39 bytes.
  want += Hex("05 81 78 27");
  want += B("android.permission.ACCESS_FINE_LOCATION");
  EXPECT_EQ(lt_test::ToHex(map), lt_test::ToHex(want));
  const std::string repr = lt_test::Cbor2Repr(map);  // independent decoder
  // rfind with position 0 tests for a prefix. The bytes 30 82 04 17 open a DER sequence of 1047
  // bytes, which with its 4-byte head gives the 1051 of the certificate.
  EXPECT_EQ(repr.rfind("{1: 394771, 2: 8388608, 3: 'SimAppName', 4: [b'0\\x82\\x04\\x17", 0), 0u)
      << repr;
  EXPECT_NE(repr.find("'], 5: ['android.permission.ACCESS_FINE_LOCATION']}"), std::string::npos)
      << repr;

  const uint8_t *f = CredSample_FixedRecord(&n);
  const Bytes fixed(f, f + n);
  // 536 bytes of fixed fields plus 1051 of certificate.
  ASSERT_EQ(fixed.size(), 1587u);
  // The layout is little-endian: UID at 0, flags at 4, name length at 8, a 512-byte name field at
  // 16, certificate length at 528, certificate from 536. Starting from zeros supplies the padding
  // behind the name.
  Bytes wantFixed(536, 0);
  lt_test::PutLE(wantFixed, 0, 394771, 4);
  lt_test::PutLE(wantFixed, 4, 0x00800000, 4);
  lt_test::PutLE(wantFixed, 8, 10, 8);
  memcpy(wantFixed.data() + 16, "SimAppName", 10);
  lt_test::PutLE(wantFixed, 528, 1051, 8);
  wantFixed.insert(wantFixed.end(), cert.begin(), cert.end());
  EXPECT_EQ(fixed, wantFixed);
}

TEST_F(Creds, SimulatedMapAndFixedRecordSamples) {
  const Bytes cert = lt_test::SampleCert();
  ASSERT_EQ(Fetch(host::trusted_app_credentials(), LUMIO_OPT_SIMULATED), LUMIO_OK);
  EXPECT_EQ(rec.isLegacy, 0);
  EXPECT_EQ(rec.uid, 394771u);
  EXPECT_EQ(rec.flags, 0x00800000u);
  // The map sample carries no time entry, so the field stays 0.
  EXPECT_EQ(rec.timeMs, 0u);
  EXPECT_EQ(BytesOf(rec.name), B("SimAppName"));
  EXPECT_EQ(BytesOf(rec.cert), cert);
  ASSERT_EQ(rec.permCount, 1u);
  EXPECT_EQ(BytesOf(rec.perms[0]), B("android.permission.ACCESS_FINE_LOCATION"));
  InvokerCredsDeinit(&rec);
  // InvokerCredsDeinit leaves plain values in place. Without this reset, the UID and flags of the
  // first fetch could hide a second one that failed to set them.
  rec = InvokerCreds{};

  ASSERT_EQ(
      Fetch(host::trusted_app_credentials(), LUMIO_OPT_SIMULATED | LUMIO_OPT_SIM_FIXED_RECORD),
      LUMIO_OK);
  EXPECT_EQ(rec.isLegacy, 1);
  EXPECT_EQ(rec.uid, 394771u);
  EXPECT_EQ(rec.flags, 0x00800000u);
  EXPECT_EQ(rec.timeMs, 0u);
  EXPECT_EQ(BytesOf(rec.name), B("SimAppName"));
  EXPECT_EQ(BytesOf(rec.cert), cert);
  // The fixed form has no field for permissions, so there is neither a count nor an array.
  EXPECT_EQ(rec.permCount, 0u);
  EXPECT_EQ(rec.perms, nullptr);
  // The second Fetch replaced the object, so this count covers that call alone.
  EXPECT_EQ(object->queries(), 0);
}

// ---- Real queries ---------------------------------------------------------------

struct Recorder {
  // The first fields hold what the call delivered; result and reportSize are set by the test and
  // decide the answer.
  uint32_t op = 0, counts = 0;
  std::string key;
  uint64_t capacity = 0;
  int32_t result = 0;
  uint64_t reportSize = 0;
  // Stands in for a credentials service: args[0] carries the key, args[1] the buffer for the
  // answer. It changes the reported size but writes no data, so the test can look at lengths only.
  static int32_t Invoke(void *c, uint32_t op, VaelArg *args, uint32_t counts) {
    auto *r = static_cast<Recorder *>(c);
    r->op = op;
    r->counts = counts;
    r->key.assign(static_cast<const char *>(args[0].b.ptr), args[0].b.size);
    // Must be read before the next line overwrites it, because the same field carries the capacity
    // in and the size out.
    r->capacity = args[1].b.size;
    args[1].b.size = r->reportSize;
    return r->result;
  }
};

TEST(CredentialQuery, ArgumentArrayAndSizeCopyBack) {
  struct Case {
    int32_t result;
    uint64_t reportSize;
    uint32_t want;
    // The length expected in the caller's buffer, on failure as well.
    size_t wantLen;
  };
  // The buffer holds 40 bytes. A size up to 40 is copied back whatever the result, as with result
  // 5 and size 3. From 41 on, the call fails and the length becomes 0, so a caller cannot read
  // past its buffer by trusting the length.
  const Case cases[] = {
      {0, 7, LUMIO_OK, 7},
      {0, 0, LUMIO_OK, 0},
      {0, 40, LUMIO_OK, 40},         // exactly the capacity
      {5, 3, LUMIO_ERR_GENERAL, 3},  // refused, the size still comes back
      {-1, 0, LUMIO_ERR_GENERAL, 0},
      {0, 41, LUMIO_ERR_GENERAL, 0},  // more than the buffer holds: not believed
      {0, UINT64_MAX, LUMIO_ERR_GENERAL, 0},
  };
  for (const Case &c : cases) {
    Recorder r;
    r.result = c.result;
    r.reportSize = c.reportSize;
    uint8_t area[40];
    UsefulBuf buf{area, sizeof area};
    EXPECT_EQ(GetInvokerCredValue(0, VaelObject{Recorder::Invoke, &r}, "ccrd", &buf), c.want);
    EXPECT_EQ(buf.len, c.wantLen);
    EXPECT_EQ(r.op, CRED_OP_QUERY);
    EXPECT_EQ(r.counts, 0x11u);
    EXPECT_EQ(r.key, "ccrd");  // no terminator sent
    EXPECT_EQ(r.capacity, 40u);
  }
  // No object at all: refused.
  uint8_t area[4];
  UsefulBuf buf{area, sizeof area};
  // The buffer is valid here, so only the null invoke pointer can cause the refusal.
  EXPECT_EQ(GetInvokerCredValue(0, VaelObject{nullptr, nullptr}, "n", &buf), LUMIO_ERR_GENERAL);
}

TEST(CallerClassification, InvokerIsTAAndIsTZ) {
  struct Case {
    const char *what;
    host::CredentialsConfig config;
    // Both functions answer 0 for yes and 1 for no, so "another TA" is 0, 1 and the kernel is 1,
    // 0. Code that treats the result as a boolean would read it backwards.
    uint32_t isTA, isTZ;
  };
  auto named = [](Bytes name) {
    host::CredentialsConfig c;
    c.name = std::move(name);
    return c;
  };
  // Takes the configuration by value, so the failing key is added to a copy.
  auto failing = [](host::CredentialsConfig c, const char *key) {
    c.failing_keys.insert(key);
    return c;
  };
  std::vector<Case> cases;
  cases.push_back({"another TA", host::trusted_app_credentials(), 0, 1});
  // A caller whose identity cannot be read counts as neither kind: a failed query gives 1, not an
  // error of its own.
  cases.push_back(
      {"a TA whose did query fails", failing(host::trusted_app_credentials(), "did"), 1, 1});
  cases.push_back({"the kernel", host::kernel_credentials(), 1, 0});
  cases.push_back(
      {"the kernel whose name query fails", failing(host::kernel_credentials(), "n"), 1, 1});
  cases.push_back({"rich-OS client", host::rich_os_client_credentials(), 1, 1});
  // The whole name has to match, length included. A terminator makes it 5 bytes instead of 4, and
  // "kmodule" shows that a matching start is not enough.
  cases.push_back(
      {"kmod with its terminator (length 5)", named(Bytes{'k', 'm', 'o', 'd', 0}), 1, 1});
  cases.push_back({"kmo, length 3", named(B("kmo")), 1, 1});
  cases.push_back({"kmodule", named(B("kmodule")), 1, 1});
  cases.push_back({"KMOD", named(B("KMOD")), 1, 1});
  // The query succeeds with no bytes. The caller is not the kernel, yet nothing is logged, because
  // the name was not refused.
  cases.push_back({"empty name", named(Bytes{}), 1, 1});
  for (auto &c : cases) {
    // Clears the log of the previous row; otherwise its messages would satisfy the checks below.
    host::reset_all();
    host::Credentials obj(c.config);
    EXPECT_EQ(InvokerIsTA(obj.object()), c.isTA) << c.what;
    EXPECT_EQ(InvokerIsTZ(obj.object()), c.isTZ) << c.what;
    // The name cannot be read when the configuration has none or when "n" is set to fail. Only
    // this is logged; a name that was read and merely differs is not.
    const bool nameRefused = !c.config.name || c.config.failing_keys.count("n") != 0;
    EXPECT_EQ(host::logs().contains("InvokerIsTZ["), nameRefused) << c.what;
    if (nameRefused) {
      EXPECT_TRUE(host::logs().contains("Failed to get Invoker name")) << c.what;
    }
  }
}

// ---- The credential blob ------------------------------------------------------------

TEST_F(Creds, ClientCredentialMapFromTheObject) {
  host::RichOsClient client;
  // The largest value that fits the 32-bit UID.
  client.uid = 0xFFFFFFFFu;
  client.flags = 0xDEADBEEF;
  client.name = "com.example.wallet";
  client.certs = {B("first-cert"), B("second-cert")};
  // The empty third permission must keep its place: the count stays 3 and the entry has length 0.
  client.permissions = {"android.permission.ACCESS_FINE_LOCATION", "android.permission.CAMERA", ""};
  client.time_ms = 1700000000123ull;
  ASSERT_EQ(Fetch(host::rich_os_client_credentials(client)), LUMIO_OK);
  EXPECT_EQ(rec.isLegacy, 0);
  EXPECT_EQ(rec.uid, client.uid);
  EXPECT_EQ(rec.flags, 0xDEADBEEFu);
  EXPECT_EQ(rec.timeMs, 1700000000123ull);
  EXPECT_EQ(BytesOf(rec.name), B("com.example.wallet"));
  EXPECT_EQ(BytesOf(rec.cert), B("first-cert")) << "only the first certificate is kept";
  ASSERT_EQ(rec.permCount, 3u);
  EXPECT_EQ(BytesOf(rec.perms[0]), B("android.permission.ACCESS_FINE_LOCATION"));
  EXPECT_EQ(BytesOf(rec.perms[1]), B("android.permission.CAMERA"));
  EXPECT_EQ(rec.perms[2].len, 0u);
  // One fetch makes exactly one query, and name, UID and certificate all come out of that blob.
  EXPECT_EQ(object->queried_keys(), std::vector<std::string>{"ccrd"});
}

TEST_F(Creds, FixedRecordFromTheObject) {
  host::RichOsClient client;
  client.uid = 77;
  client.flags = 5;
  // Fills the name field completely, leaving no padding and no terminator, so the length must come
  // from the record.
  client.name = std::string(512, 'n');
  client.certs = {Bytes(3000, 0xC3)};
  client.time_ms = 1700000000123ull;  // the fixed form has no place for it
  ASSERT_EQ(Fetch(host::rich_os_client_credentials(client, host::CcrdForm::FixedRecord)), LUMIO_OK);
  EXPECT_EQ(rec.isLegacy, 1);
  EXPECT_EQ(rec.uid, 77u);
  EXPECT_EQ(rec.flags, 5u);
  EXPECT_EQ(rec.timeMs, 0u);
  EXPECT_EQ(BytesOf(rec.name), B(std::string(512, 'n')));
  EXPECT_EQ(BytesOf(rec.cert), Bytes(3000, 0xC3));
  EXPECT_EQ(rec.permCount, 0u);
}

// A fixed record of the given lengths and total size: name and certificate
// bytes 0x5A, the rest of the name field zeros, as the platform writes it.
Bytes FixedRecord(uint64_t nameLen, uint64_t certLen, size_t total, uint32_t uid = 9) {
  // The lengths are stored as given and never compared with total, which lets the table build
  // records that contradict themselves.
  Bytes b(total, 0x5A);
  // A field is written only if it fits. With a total of 535 the certificate length at 528 to 535
  // would run one byte over, so it is left out.
  if (total >= 8) {
    lt_test::PutLE(b, 0, uid, 4);
    lt_test::PutLE(b, 4, 3, 4);
  }
  if (total >= 16) lt_test::PutLE(b, 8, nameLen, 8);
  // Clamping to 512 keeps a huge name length such as 2^63 from upsetting the start index. For a
  // length of 3, bytes 19 to 527 become zeros.
  for (size_t i = 16 + (nameLen < 512 ? nameLen : 512); i < 528 && i < total; i++) b[i] = 0;
  if (total >= 536) lt_test::PutLE(b, 528, certLen, 8);
  return b;
}

// A 24-entry map whose first value is a byte string long enough to carry a
// fixed record's fields at their offsets (name "abc", cert = the last 92 bytes).
Bytes TwentyFourEntryMap(int entries) {
  Bytes b = Hex("b8");
  b.push_back(static_cast<uint8_t>(entries));
  // Key 7 with a byte string of 0x0240 = 576 bytes. Its content covers offsets 6 to 581, so the
  // record fields written below at 8, 16 and 528 change only string content and leave the map
  // valid.
  b += Hex("07 59 02 40");
  Bytes content(576, 0);
  b += content;
  for (int i = 1; i < entries; i++) {
    b += Hex("61");  // unknown text keys "B", "C", ...: skipped
    b.push_back(static_cast<uint8_t>('A' + i));
    b.push_back(0x00);
  }
  lt_test::PutLE(b, 8, 3, 8);
  memcpy(b.data() + 16, "abc", 3);
  // Has to come last, when the size is final. With 24 entries the blob is 6 + 576 + 23 * 3 = 651
  // bytes, so the certificate gets 115 and ends exactly at the end of the blob.
  lt_test::PutLE(b, 528, b.size() - 536, 8);
  return b;
}

TEST_F(Creds, BlobTable) {
  const Bytes map24 = TwentyFourEntryMap(24);
  // Unlike the 24-entry blob, this one is also within the accepted map size, so the row shows that
  // a consistent fixed record wins over a readable map.
  const Bytes map23 = TwentyFourEntryMap(23);
  // 23 entries of three bytes with keys "a" to "w" make 70 bytes, far below the 536 of a fixed
  // record, so only the map reading is possible.
  Bytes map23Small = Hex("b7");
  for (int i = 0; i < 23; i++) map23Small += Bytes{0x61, static_cast<uint8_t>('a' + i), 0x00};
  size_t n = 0;
  const uint8_t *sample = CredSample_Map(&n);
  const Bytes sampleMap(sample, sample + n);
  Bytes deep = Hex("a1 07");
  // Builds eleven arrays, each holding the next. Key 7 is otherwise skipped, so the refusal comes
  // from the depth, not from the key.
  for (int i = 0; i < 11; i++) deep.push_back(0x81);
  deep.push_back(0x00);

  struct Case {
    const char *what;
    Bytes blob;
    uint32_t want;
    int isLegacy;  // -1: not checked (failure)
    // A UID too large for 32 bits must fail, not be cut: 0x070000002A would otherwise become 0x2A,
    // which is 42. For the two dual blobs this is the first four bytes read little-endian: b8 18
    // 07 59 gives 0x590718b8.
    uint32_t uid;
    Bytes name;
    // Only the length is compared in this table; other tests check the certificate bytes.
    size_t certLen;
    uint32_t perms;
  };
  // In the record rows the certificate must end exactly at the end of the blob: 536 + 64 = 600
  // passes, while 63 and 65 fail. A certificate length of 2^64 - 536 is there because adding 536
  // wraps to 0, which a plain sum check would accept as fitting. The map rows cover the limits on
  // values, repeated keys, types and nesting.
  const std::vector<Case> cases = {
      {"empty map", Hex("a0"), LUMIO_OK, 0, 0, {}, 0, 0},
      {"uid only", Hex("a1 01 18 2a"), LUMIO_OK, 0, 42, {}, 0, 0},
      // A map is taken only as it stands: nothing cut to fit, nothing twice.
      {"uid above 32 bits",
       Hex("a1 01 1b 00 00 00 07 00 00 00 2a"),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"uid 2^32", Hex("a1 01 1b 00 00 00 01 00 00 00 00"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"uid above INT64_MAX",
       Hex("a1 01 1b ff ff ff ff 00 00 00 05"),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"uid 2^32 - 1", Hex("a1 01 1a ff ff ff ff"), LUMIO_OK, 0, 0xFFFFFFFFu, {}, 0, 0},
      {"key 1 twice", Hex("a2 01 05 01 19 03 e8"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"an unknown key twice", Hex("a3 07 00 01 05 07 00"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"a text key twice", Hex("a3 61 78 00 01 05 61 78 01"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 4 twice", Hex("a2 04 80 04 80"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"name not UTF-8 (text)", Hex("a1 03 63 4e 6f ff"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"name not UTF-8 (bytes)", Hex("a1 03 43 4e 6f ff"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"name in UTF-8", Hex("a1 03 62 c3 a9"), LUMIO_OK, 0, 0, Hex("c3 a9"), 0, 0},
      {"keys in any order, name as bytes", Hex("a2 03 43 61 62 63 01 05"), LUMIO_OK, 0, 5, B("abc"),
       0, 0},
      {"text keys are ignored", Hex("a2 61 78 18 63 01 02"), LUMIO_OK, 0, 2, {}, 0, 0},
      {"key 7 nested two levels is skipped",
       Hex("a2 07 a1 01 a1 02 03 01 18 2a"),
       0,
       0,
       42,
       {},
       0,
       0},
      {"key 4 = [A, B] keeps A", Hex("a1 04 82 42 0a 0b 43 0c 0d 0e"), LUMIO_OK, 0, 0, {}, 2, 0},
      {"key 4 = [] leaves no cert", Hex("a1 04 80"), LUMIO_OK, 0, 0, {}, 0, 0},
      {"key 5 = [] leaves no perms", Hex("a1 05 80"), LUMIO_OK, 0, 0, {}, 0, 0},
      {"23 entries accepted", map23Small, LUMIO_OK, 0, 0, {}, 0, 0},
      {"23 entries that are a consistent fixed record too: the record", map23, LUMIO_OK, 1,
       0x590717b8, B("abc"), map23.size() - 536, 0},
      {"24 entries: read as a fixed record", map24, LUMIO_OK, 1, 0x590718b8, B("abc"),
       map24.size() - 536, 0},
      {"truncated map (short blob)",
       Bytes(sampleMap.begin(), sampleMap.begin() + 100),
       1,
       -1,
       0,
       {},
       0,
       0},
      {"truncated map in the certificate",
       Bytes(sampleMap.begin(), sampleMap.begin() + 600),
       1,
       -1,
       0,
       {},
       0,
       0},
      {"map of 24 small entries (short blob)",
       Hex("b8 18") + Bytes(48, 0x01),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"eleven nested arrays under key 7", deep, LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"trailing byte after the map", Hex("a1 01 01 00"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"not a map", Hex("81 01"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"indefinite-length map", Hex("bf 01 01 ff"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 3 not a string", Hex("a1 03 01"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 1 not an integer", Hex("a1 01 61 31"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 1 negative", Hex("a1 01 20"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 4 not an array", Hex("a1 04 42 01 02"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 4 element not a string", Hex("a1 04 81 01"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 4 element an array", Hex("a1 04 81 81 40"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 5 element not a string", Hex("a1 05 82 61 61 a0"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"key 5 count beyond the blob",
       Hex("a1 05 99 ea 60 61 61"),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"key 3 twice", Hex("a2 03 61 61 03 61 62"), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"empty blob", {}, LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"fixed record, empty name and cert", FixedRecord(0, 0, 536), LUMIO_OK, 1, 9, {}, 0, 0},
      {"fixed record, name 512, cert fills the blob", FixedRecord(512, 64, 600), LUMIO_OK, 1, 9,
       Bytes(512, 0x5A), 64, 0},
      {"fixed record, 535 bytes", FixedRecord(0, 0, 535), LUMIO_ERR_GENERAL, -1, 0, {}, 0, 0},
      {"fixed record, name length 513",
       FixedRecord(513, 0, 600),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"fixed record, cert one byte past the blob",
       FixedRecord(0, 65, 600),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"fixed record, name length 2^63",
       FixedRecord(1ull << 63, 0, 600),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"fixed record, cert length 2^64 - 1",
       FixedRecord(0, UINT64_MAX, 600),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"fixed record, cert length 2^64 - 536",
       FixedRecord(0, 0 - 536ull, 600),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"fixed record of 12288 bytes", FixedRecord(1, 12288 - 536, 12288), LUMIO_OK, 1, 9,
       Bytes(1, 0x5A), 12288 - 536, 0},
      // Only a record whose lengths and padding agree is a fixed record.
      {"fixed record, a byte after the cert",
       FixedRecord(0, 63, 600),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
      {"fixed record, name padding not zero",
       [] {
         Bytes b = FixedRecord(3, 64, 600);
         // The name takes bytes 16 to 18, so this is the first padding byte. The lengths still
         // agree, 536 + 64 = 600, and the padding alone causes the refusal.
         b[16 + 3] = 1;
         return b;
       }(),
       LUMIO_ERR_GENERAL,
       -1,
       0,
       {},
       0,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::reset_all();
    // The previous row ended with a release, so overwriting rec loses no buffer.
    rec = InvokerCreds{};
    EXPECT_EQ(Fetch(host::raw_ccrd_credentials(c.blob)), c.want);
    // A failed fetch must leave nothing to free. The plain values are not checked, so callers
    // should not rely on them after a failure.
    if (c.want != LUMIO_OK) {
      EXPECT_EQ(rec.name.ptr, nullptr);
      EXPECT_EQ(rec.cert.ptr, nullptr);
      EXPECT_EQ(rec.perms, nullptr);
      EXPECT_EQ(rec.permCount, 0u);
    } else {
      EXPECT_EQ(rec.isLegacy, c.isLegacy);
      EXPECT_EQ(rec.uid, c.uid);
      EXPECT_EQ(BytesOf(rec.name), c.name);
      EXPECT_EQ(rec.cert.len, c.certLen);
      EXPECT_EQ(rec.permCount, c.perms);
      if (c.isLegacy == 1) {
        EXPECT_EQ(rec.timeMs, 0u);
      }
    }
    // Releasing and checking inside the loop ties a leak to the row named by the trace.
    InvokerCredsDeinit(&rec);
    EXPECT_EQ(host::heap().current(), 0u);
  }
}

// A fixed record the app crafted through its UID's low byte (0xA4: a map of
// four entries) and its 512-byte name, so that the same bytes also decode
// as a map naming UID 1000 and "com.victim.bank": read as the fixed record
// it is, never as that map.
TEST_F(Creds, ADoubleReadingFixedRecordIsTheRecord) {
  const std::string victim = "com.victim.bank";
  // As a map: {7: h'<flags, L1>', 1: 1000, 3: "com.victim.bank", 8: h'<the rest>'}.
  // The UID's bytes A4 07 58 0C open the map and a 12-byte string over
  // flags and the name length; the name holds the other three entries.
  const uint32_t uid = 0x0C5807A4;
  // Key 1 with 0x03e8 = 1000, then key 3 with a text head for 15 bytes, the length of the victim's
  // name.
  Bytes name = Hex("01 19 03 e8 03 6f") + B(victim);
  const std::vector<uint8_t> cert(40, 0xCE);
  name += Hex("08 59");
  // The last string has to swallow everything that follows, or the map would have trailing bytes
  // and be no valid reading. The name so far has 23 bytes and the length takes 2 more, so the rest
  // is 512 - 25 + 8 + 40 = 535.
  const size_t rest = 512 - (name.size() + 2) + 8 + cert.size();
  // CBOR lengths are big-endian: 535 is written as 02 17.
  name.push_back(static_cast<uint8_t>(rest >> 8));
  name.push_back(static_cast<uint8_t>(rest));
  // A full name field leaves no padding, so the zero-padding rule cannot decide this case.
  name.resize(512, 'x');
  host::RichOsClient client;
  client.uid = uid;
  client.flags = 0;
  client.name = std::string(name.begin(), name.end());
  client.certs = {cert};
  const auto config = host::rich_os_client_credentials(client, host::CcrdForm::FixedRecord);
  ASSERT_EQ(Fetch(config), LUMIO_OK);
  EXPECT_EQ(rec.isLegacy, 1) << "the fixed record, not the map inside it";
  EXPECT_EQ(rec.uid, uid);
  EXPECT_EQ(BytesOf(rec.name), name);
  EXPECT_EQ(BytesOf(rec.cert), Bytes(cert.begin(), cert.end()));
  EXPECT_EQ(rec.permCount, 0u);
  InvokerCredsDeinit(&rec);
}

TEST_F(Creds, EarlyFailuresReleaseTheRecord) {
  auto refusing = host::rich_os_client_credentials();
  refusing.failing_keys.insert("ccrd");
  struct Case {
    const char *what;
    host::CredentialsConfig config;
    bool noMemoryForTheBlob;
    uint32_t want;
  };
  const Case cases[] = {
      {"query refused", refusing, false, LUMIO_ERR_GENERAL},
      {"no memory for the blob", host::rich_os_client_credentials(), true, LUMIO_ERR_NO_MEMORY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::reset_all();
    // A record still holding buffers is released by the failure.
    rec = InvokerCreds{};
    // These buffers come from the library's own allocator, because the release inside
    // GetInvokerCreds has to be able to free them and the heap count has to see them.
    rec.name = UsefulBuf{static_cast<uint8_t *>(_lumiot_malloc(4)), 4};
    rec.perms = static_cast<UsefulBuf *>(_lumiot_malloc(sizeof(UsefulBuf)));
    rec.perms[0] = UsefulBuf{static_cast<uint8_t *>(_lumiot_malloc(2)), 2};
    rec.permCount = 1;
    // Armed only after the three allocations above, so the fault falls on one made by the fetch.
    if (c.noMemoryForTheBlob) host::faults().fail_alloc_after(1);
    EXPECT_EQ(Fetch(c.config), c.want);
    host::faults().reset();
    EXPECT_EQ(rec.name.ptr, nullptr);
    EXPECT_EQ(rec.perms, nullptr);
    EXPECT_EQ(rec.permCount, 0u);
    // Proves that the buffers held before the call were freed, not just dropped by clearing the
    // pointers.
    EXPECT_EQ(host::heap().current(), 0u);
  }
}

TEST_F(Creds, SimulatedCcrdIntoAShortBufferIsRefused) {
  // Far below the 12288 bytes that a simulated "ccrd" asks for.
  uint8_t small[100];
  UsefulBuf buf{small, sizeof small};
  host::Credentials obj(host::rich_os_client_credentials());
  EXPECT_EQ(GetInvokerCredValue(LUMIO_OPT_SIMULATED, obj.object(), "ccrd", &buf),
            LUMIO_ERR_GENERAL);
}

TEST_F(Creds, EveryAllocationFailureEndsCleanly) {
  host::RichOsClient client;
  client.certs = {B("cert-a"), B("cert-b")};
  client.permissions = {"p1", "p2", "p3"};
  const std::vector<std::pair<const char *, host::CredentialsConfig>> configs = {
      {"map", host::rich_os_client_credentials(client)},
      {"fixed", host::rich_os_client_credentials(client, host::CcrdForm::FixedRecord)},
      {"24-entry map read as fixed record", host::raw_ccrd_credentials(TwentyFourEntryMap(24))},
  };
  for (const auto &[what, config] : configs) {
    // Fails one allocation per pass. The loop has no condition of its own and ends at the first
    // pass that completes without meeting the armed failure.
    for (lt_test::AllocationFailures f;;) {
      host::reset_all();
      rec = InvokerCreds{};
      // Arm is called while the trace text is built, after the reset and before the fetch; moving
      // it would change what the pass tests.
      SCOPED_TRACE(std::string(what) + " allocation " + std::to_string(f.Arm()));
      const uint32_t r = Fetch(config);
      if (!f.Hit()) {
        EXPECT_EQ(r, LUMIO_OK);
        InvokerCredsDeinit(&rec);
        break;
      }
      // Out of memory is 10 wherever it happens: a map that ran out is not
      // read again as a fixed record.
      EXPECT_EQ(r, LUMIO_ERR_NO_MEMORY);
      EXPECT_EQ(rec.name.ptr, nullptr);
      EXPECT_EQ(rec.cert.ptr, nullptr);
      EXPECT_EQ(rec.perms, nullptr);
      // Checked without a release first, since a failed fetch must have freed its partial results
      // itself.
      EXPECT_EQ(host::heap().current(), 0u);
    }
  }
}

// A credentials object that writes one byte of "ccrd" and reports 536, the
// length of a fixed record without a certificate.
int32_t OneByteOfARecord(void *, uint32_t op, VaelArg *args, uint32_t) {
  // Answers only the query operation; any other call succeeds and leaves the arguments alone.
  if (op != 1) return 0;
  static_cast<uint8_t *>(args[1].b.ptr)[0] = 0x00;
  args[1].b.size = 536;
  return 0;
}

TEST_F(Creds, UnwrittenBlobBytesAreZeros) {
  // The heap once held a fixed record naming "STALE": the 535 bytes the
  // object did not write must read as zeros, not as that record.
  Bytes old(CRED_CCRD_BUF_SIZE, 0);
  // Together these bytes form a consistent record: UID 0x44, a 5-byte name and no certificate. If
  // they showed through, the fetch would still succeed, only with the wrong caller.
  old[0] = 0x44;
  old[8] = 5;
  memcpy(old.data() + 16, "STALE", 5);
  // Same size as the blob buffer, so the allocator can hand this block back to the fetch with the
  // old bytes in it.
  void *stale = _lumiot_malloc(CRED_CCRD_BUF_SIZE);
  ASSERT_NE(stale, nullptr);
  memcpy(stale, old.data(), old.size());
  _lumiot_free(stale);
  const VaelObject obj{OneByteOfARecord, nullptr};
  ASSERT_EQ(GetInvokerCreds(0, obj, &rec), LUMIO_OK);
  // 536 zero bytes are themselves a valid fixed record with an empty name and an empty
  // certificate, so success is expected here.
  EXPECT_EQ(rec.isLegacy, 1);
  EXPECT_EQ(rec.uid, 0u);
  EXPECT_EQ(rec.name.ptr, nullptr) << "no name from stale heap";
  EXPECT_EQ(rec.name.len, 0u);
  EXPECT_EQ(rec.cert.ptr, nullptr);
}

TEST(InvokerCredsDeinit, ZeroRecordNullAndTwice) {
  host::reset_all();
  InvokerCredsDeinit(nullptr);
  InvokerCreds r{};
  InvokerCredsDeinit(&r);
  r.uid = 3;
  r.isLegacy = 1;
  r.timeMs = 99;
  r.cert = UsefulBuf{static_cast<uint8_t *>(_lumiot_malloc(8)), 8};
  InvokerCredsDeinit(&r);
  // The second call must find null pointers; a pointer left behind by the first would be freed
  // twice.
  InvokerCredsDeinit(&r);
  EXPECT_EQ(r.cert.ptr, nullptr);
  EXPECT_EQ(r.cert.len, 0u);
  EXPECT_EQ(r.uid, 3u) << "plain values stay";
  EXPECT_EQ(r.isLegacy, 1);
  EXPECT_EQ(r.timeMs, 99u);
  EXPECT_EQ(host::heap().current(), 0u);
}

TEST(CBORSkipItem, SkipsWholeItemsAndMapsErrors) {
  // [1, [2, [3]], {1: {2: 3}}, 4]
  const Bytes in = Hex("84 01 82 02 81 03 a1 01 a1 02 03 04");
  UCBORDecodeCtx dec;
  UCBORDecode_Init(&dec, in.data(), in.size(), UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  ASSERT_EQ(UCBORDecode_GetNext(&dec, &item), UCBOR_SUCCESS);  // outer array
  ASSERT_EQ(UCBORDecode_GetNext(&dec, &item), UCBOR_SUCCESS);  // 1
  // Lets a caller skip after any item without checking its type first.
  EXPECT_EQ(CBORSkipItem(&dec, &item), LUMIO_OK);              // not a container: reads nothing
  ASSERT_EQ(UCBORDecode_GetNext(&dec, &item), UCBOR_SUCCESS);  // [2, [3]]
  // GetNext has consumed only the head of the array; the skip takes 2 and the inner [3] with it.
  EXPECT_EQ(CBORSkipItem(&dec, &item), LUMIO_OK);
  ASSERT_EQ(UCBORDecode_GetNext(&dec, &item), UCBOR_SUCCESS);  // {1: {2: 3}}
  ASSERT_EQ(item.type, UCBOR_TYPE_MAP);
  EXPECT_EQ(CBORSkipItem(&dec, &item), LUMIO_OK);
  ASSERT_EQ(UCBORDecode_GetNext(&dec, &item), UCBOR_SUCCESS);
  EXPECT_EQ(item.type, UCBOR_TYPE_INT64);
  // Reading 4 shows that both skips stopped exactly at the end of their item, neither short nor
  // too far.
  EXPECT_EQ(item.value.i64, 4);
  EXPECT_EQ(UCBORDecode_Finish(&dec), UCBOR_SUCCESS);

  struct Case {
    const char *what;
    Bytes in;
    uint32_t want;
  };
  // In each row the outer head decodes and the fault lies inside: an array of three with two
  // members, an indefinite-length member, and an array used as a map label. The error therefore
  // has to come from the skip, not from the first GetNext.
  const Case bad[] = {
      {"truncated", Hex("83 01 02"), LUMIO_ERR_ENCODING},
      {"indefinite member", Hex("81 9f"), LUMIO_ERR_ENCODING},
      {"bad label", Hex("a1 80 01"), LUMIO_ERR_ENCODING},
  };
  for (const Case &c : bad) {
    UCBORDecode_Init(&dec, c.in.data(), c.in.size(), UCBOR_DECODE_MODE_NORMAL);
    ASSERT_EQ(UCBORDecode_GetNext(&dec, &item), UCBOR_SUCCESS) << c.what;
    EXPECT_EQ(CBORSkipItem(&dec, &item), c.want) << c.what;
  }
}

}  // namespace
