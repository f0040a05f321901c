// The application and TA claims: exact encodings and buffer size, the
// credential-label table and its two passes, hashing and heap failures.
#include "claims/app_ta.h"

#include <gtest/gtest.h>

#include "claims/credentials.h"
#include "claims_test_util.h"
#include "context/options.h"
#include "context/result.h"
#include "fake_credentials.h"
#include "tests/support/certs.h"
#include "tests/support/samples.h"

using namespace lt_test;

namespace {

using lt_test::SampleCert;
using lt_test::Sha256;

// A record that owns nothing: the claim only reads it, so name and cert
// must outlive it.
InvokerCreds Creds(uint32_t uid, const std::string &name, uint32_t flags, const Bytes &cert) {
  InvokerCreds c{};
  c.uid = uid;
  c.flags = flags;
  c.name = UsefulBuf{reinterpret_cast<uint8_t *>(const_cast<char *>(name.data())), name.size()};
  c.cert = UsefulBuf{const_cast<uint8_t *>(cert.data()), cert.size()};
  return c;
}

class AndroidInfoTest : public HostTest {};
class TAInfoTest : public HostTest {};

const char *kAppNoCert = "a3635549441903e8644e616d656b636f6d2e6578616d706c6565466c61677305";

TEST_F(AndroidInfoTest, NoCertificateNoHashWhateverBitOne) {
  const std::string name = "com.example";
  const Bytes none;
  for (uint64_t options : {uint64_t{0}, LUMIO_OPT_APP_CERT}) {
    InvokerCreds c = Creds(1000, name, 5, none);
    ItemList items;
    ASSERT_EQ(AddAndroidInfo(&items, options, &c), LUMIO_OK);
    ASSERT_EQ(items.size(), 1u);
    const DataItem *it = items.at(0);
    EXPECT_EQ(it->group, DI_GROUP_TA);
    EXPECT_EQ(it->type, DI_TYPE_LABELLED_RAW);
    EXPECT_STREQ(it->label, "AndroidApp");
    EXPECT_EQ(ToHex(ItemData(it)), kAppNoCert);
  }
}

TEST_F(AndroidInfoTest, EmptyRecordGivesEmptyName) {
  InvokerCreds c{};
  ItemList items;
  ASSERT_EQ(AddAndroidInfo(&items, LUMIO_OPT_APP_CERT, &c), LUMIO_OK);
  EXPECT_EQ(ToHex(ItemData(items.at(0))), "a36355494400644e616d656065466c61677300");
}

TEST_F(AndroidInfoTest, CertificateAndItsHashInExactBuffer) {
  const Bytes cert = SampleCert();
  ASSERT_EQ(cert.size(), 1051u);
  const std::string name = "org.example.app";
  for (bool with_cert : {false, true}) {
    SCOPED_TRACE(with_cert);
    InvokerCreds c = Creds(394771, name, 0x800000, cert);
    ItemList items;
    host::heap().reset_peak();
    ASSERT_EQ(AddAndroidInfo(&items, with_cert ? LUMIO_OPT_APP_CERT : 0, &c), LUMIO_OK);
    // The encoding buffer is freed again; at the peak it sat beside the item.
    const size_t buffer = host::heap().peak() - host::heap().current();
    EXPECT_EQ(buffer, host::Heap::charge(name.size() + (with_cert ? cert.size() : 0) + 32 + 76));

    Bytes want = Hex(with_cert ? "a5" : "a4");
    want += Hex("63554944 1a00060613 644e616d65 6f") + Text(name);
    want += Hex("65466c616773 1a00800000 68436572744861736858 20");
    Bytes hash = Sha256(cert);
    want.insert(want.end(), hash.begin(), hash.end());
    if (with_cert) {
      want += Hex("6443657274 59041b");
      want.insert(want.end(), cert.begin(), cert.end());
    }
    EXPECT_EQ(ToHex(ItemData(items.at(0))), ToHex(want));
  }
}

TEST_F(AndroidInfoTest, SimulatedSample) {
  InvokerCreds c{};
  ASSERT_EQ(GetInvokerCreds(LUMIO_OPT_SIMULATED, VaelObject{nullptr, nullptr}, &c), LUMIO_OK);
  ItemList items;
  ASSERT_EQ(AddAndroidInfo(&items, LUMIO_OPT_SIMULATED, &c), LUMIO_OK);
  const Bytes cert = SampleCert();
  // {"UID": 394771, "Name": "SimAppName", "Flags": 8388608, "CertHash": h'...'}
  Bytes want =
      Hex("a4 63554944 1a00060613 644e616d65 6a53696d4170704e616d65 65466c616773 1a00800000 "
          "68436572744861736858 20");
  Bytes hash = Sha256(cert);
  want.insert(want.end(), hash.begin(), hash.end());
  EXPECT_EQ(ToHex(ItemData(items.at(0))), ToHex(want));
  InvokerCredsDeinit(&c);
}

TEST_F(AndroidInfoTest, HashFailureAddsNothing) {
  const Bytes cert = SampleCert();
  const std::string name = "a";
  InvokerCreds c = Creds(1, name, 2, cert);
  host::faults().fail("vael_hash");
  ItemList items;
  EXPECT_EQ(AddAndroidInfo(&items, 0, &c), LUMIO_ERR_HASH);
  EXPECT_EQ(items.size(), 0u);
}

TEST_F(AndroidInfoTest, OutOfMemoryAddsNothing) {
  const Bytes cert = SampleCert();
  const std::string name = "a";
  for (lt_test::AllocationFailures f;;) {
    InvokerCreds c = Creds(1, name, 2, cert);
    SCOPED_TRACE(f.Arm());
    ItemList items;
    uint32_t rc = AddAndroidInfo(&items, LUMIO_OPT_APP_CERT, &c);
    if (!f.Hit()) {
      EXPECT_EQ(rc, LUMIO_OK);
      break;
    }
    EXPECT_EQ(rc, LUMIO_ERR_NO_MEMORY);
    EXPECT_EQ(items.size(), 0u);
  }
}

TEST_F(TAInfoTest, SimulatedSamples) {
  ItemList items;
  ASSERT_EQ(AddTAInfo(&items, LUMIO_OPT_SIMULATED, nullptr, nullptr), LUMIO_OK);
  ASSERT_EQ(items.size(), 1u);
  const DataItem *it = items.at(0);
  EXPECT_EQ(it->group, DI_GROUP_TA);
  EXPECT_EQ(it->type, DI_TYPE_LABELLED_RAW);
  EXPECT_STREQ(it->label, "TA");
  EXPECT_EQ(ToHex(ItemData(it)), kSimTA);
}

TEST_F(TAInfoTest, TableRows) {
  ASSERT_STREQ(CRED_LABEL_TABLE[0].key, "n");
  EXPECT_STREQ(CRED_LABEL_TABLE[0].label, "Name");
  EXPECT_EQ(CRED_LABEL_TABLE[0].encoding, CRED_LABEL_ENC_TEXT);
  EXPECT_EQ(CRED_LABEL_TABLE[0].bufSize, 50u);
  EXPECT_STREQ(CRED_LABEL_TABLE[1].key, "u");
  EXPECT_STREQ(CRED_LABEL_TABLE[1].label, "UUID");
  EXPECT_EQ(CRED_LABEL_TABLE[1].bufSize, 16u);
  EXPECT_STREQ(CRED_LABEL_TABLE[2].key, "did");
  EXPECT_STREQ(CRED_LABEL_TABLE[2].label, "DID");
  EXPECT_EQ(CRED_LABEL_TABLE[2].bufSize, 32u);
  EXPECT_EQ(CRED_LABEL_TABLE[3].key, nullptr);
}

TEST_F(TAInfoTest, RefusedRowsAreLeftOut) {
  FakeCredentials creds;
  creds.answers["n"] = Text("peerTA");
  creds.answers["u"] = Bytes(16, 0xAB);
  ItemList items;
  VaelObject o = creds.object();
  ASSERT_EQ(AddTAInfo(&items, 0, o.invoke, o.context), LUMIO_OK);
  EXPECT_EQ(ToHex(ItemData(items.at(0))),
            "a2644e616d6566706565725441645555494450abababababababababababababababab");
  // Two passes over rows asked once: every key asked once.
  EXPECT_EQ(creds.queries["n"], 1);
  EXPECT_EQ(creds.queries["u"], 1);
  EXPECT_EQ(creds.queries["did"], 1);
  EXPECT_EQ(creds.bad_calls, 0);
}

TEST_F(TAInfoTest, EverythingRefusedGivesAnEmptyMap) {
  FakeCredentials creds;
  ItemList items;
  VaelObject o = creds.object();
  ASSERT_EQ(AddTAInfo(&items, 0, o.invoke, o.context), LUMIO_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ToHex(ItemData(items.at(0))), "a0");
}

// Both passes encode the rows as first answered: an object that would
// answer longer (or refuse, or not get its row buffer) the second time can
// no longer overrun the measured buffer and fail the claim with 4.
TEST_F(TAInfoTest, BothPassesUseTheFirstAnswers) {
  FakeCredentials creds;
  creds.answers["n"] = Text("short");
  creds.later_answers["n"] = Text("much longer");
  ItemList items;
  VaelObject o = creds.object();
  ASSERT_EQ(AddTAInfo(&items, 0, o.invoke, o.context), LUMIO_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ToHex(ItemData(items.at(0))), "a1644e616d656573686f7274");
  EXPECT_EQ(creds.queries["n"], 1);
}

TEST_F(TAInfoTest, OverlongReportedSizeDropsTheRow) {
  FakeCredentials creds;
  creds.answers["n"] = Text("peerTA");
  creds.reported_size["n"] = 51;
  creds.answers["did"] = Bytes(32, 1);
  creds.reported_size["did"] = 4096;
  ItemList items;
  VaelObject o = creds.object();
  ASSERT_EQ(AddTAInfo(&items, 0, o.invoke, o.context), LUMIO_OK);
  EXPECT_EQ(ToHex(ItemData(items.at(0))), "a0");
}

TEST_F(TAInfoTest, UnwrittenBytesAreZeros) {
  // The object writes 3 bytes and reports 50: the other 47 are the row
  // buffer's own, zeros, never what the heap held before.
  FakeCredentials creds;
  creds.answers["n"] = Text("abc");
  creds.reported_size["n"] = 50;
  void *stale = _lumiot_malloc(50);
  ASSERT_NE(stale, nullptr);
  memset(stale, 'S', 50);
  _lumiot_free(stale);
  ItemList items;
  VaelObject o = creds.object();
  ASSERT_EQ(AddTAInfo(&items, 0, o.invoke, o.context), LUMIO_OK);
  EXPECT_EQ(ToHex(ItemData(items.at(0))), "a1644e616d657832616263" + std::string(94, '0'));
}

TEST_F(TAInfoTest, OutOfMemory) {
  FakeCredentials creds;
  creds.answers["n"] = Text("peerTA");
  creds.answers["u"] = Bytes(16, 0xAB);
  creds.answers["did"] = Bytes(32, 0xCD);
  VaelObject o = creds.object();
  // Allocations: the three row buffers, asked once for both passes (a row
  // lost only shortens the map); the claim buffer; the appended item's one
  // block (record, label and data copy).
  const uint32_t want[] = {0, 0, 0, 10, 10};
  for (lt_test::AllocationFailures f;;) {
    SCOPED_TRACE(f.Arm());
    ItemList items;
    uint32_t rc = AddTAInfo(&items, 0, o.invoke, o.context);
    if (!f.Hit()) {
      EXPECT_EQ(rc, LUMIO_OK);
      EXPECT_EQ(f.nth(), 6u);
      break;
    }
    ASSERT_LE(f.nth(), sizeof want / sizeof want[0]);
    EXPECT_EQ(rc, want[f.nth() - 1]);
    EXPECT_EQ(items.size(), rc == LUMIO_OK ? 1u : 0u);
  }
}

}  // namespace
