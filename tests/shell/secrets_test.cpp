// Secrets stay out of the log and out of freed heap: real-mode tokens on both
// paths, with the whole log captured and every freed block scanned. What is
// looked for is recovered independently: by opening the token with the
// recipient's key and by reading the device's storage and secrets.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "context/options.h"
#include "context/result.h"
#include "cose/key_module.h"
#include "cose/signing_keys.h"
#include "lt_cose_config.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/key_service.h"
#include "platform/memory.h"
#include "tests/support/cbor_reader.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/files.h"
#include "tests/support/token_client.h"
#include "tests/support/token_open.h"

namespace {

using lt_test::Bytes;
using lt_test::Cbor;

constexpr uint64_t kSeed = 0x5ec7e75;
// The client's nonce: its item copy is freed unwiped (it is no secret), which
// shows that the scan sees the token's blocks.
const char kNonce[] = "nonce, freed as it came";
const char kFineLocation[] = "android.permission.ACCESS_FINE_LOCATION";

struct Secret {
  std::string name;
  Bytes bytes;
  bool key_material;  // must also be wiped before its block is freed
  // Random bytes, any part of which is a leak (key material, the DevID);
  // the signed token and the position are looked for whole.
  bool any_window = key_material;
};

Bytes Reversed(Bytes b) {
  return Bytes(b.rbegin(), b.rend());
}

std::string Hex(const Bytes &b, const char *format, const char *separator) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < b.size(); i++) {
    std::snprintf(byte, sizeof byte, format, b[i]);
    if (i != 0) out += separator;
    out += byte;
  }
  return out;
}

// Every byte the log shows as a hex dump, in order, dump rows joined: a
// secret that a dump splits over rows is found all the same.
Bytes DumpedBytes(const std::vector<std::string> &lines) {
  Bytes out;
  for (const std::string &l : lines) {
    const size_t colon = l.rfind(": ");
    if (colon == std::string::npos) continue;
    const std::string row = l.substr(colon + 2);
    Bytes bytes;
    bool dump = !row.empty();
    for (size_t i = 0; dump && i < row.size(); i += 3) {
      unsigned v = 0;
      dump = i + 2 <= row.size() && std::sscanf(row.c_str() + i, "%2x", &v) == 1 &&
             std::isxdigit(static_cast<unsigned char>(row[i])) &&
             std::isxdigit(static_cast<unsigned char>(row[i + 1])) &&
             (i + 2 == row.size() || row[i + 2] == ' ');
      bytes.push_back(static_cast<uint8_t>(v));
    }
    if (dump) out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

bool Contains(const Bytes &hay, const Bytes &needle) {
  return !needle.empty() &&
         std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The log as it is searched: its text, and the bytes of its hex dumps.
struct Log {
  std::string text;
  Bytes raw, dumped;
  explicit Log(const std::vector<std::string> &lines) {
    for (const std::string &l : lines) text += l + "\n";
    raw.assign(text.begin(), text.end());
    dumped = DumpedBytes(lines);
  }
};

// Where in the log these bytes show: raw, as hex (either case, with or
// without separators) or inside a hex dump. Empty when nowhere.
std::string FoundIn(const Log &log, const Bytes &bytes) {
  if (Contains(log.raw, bytes)) return "raw";
  for (const char *format : {"%02x", "%02X"})
    for (const char *separator : {"", " ", ":"})
      if (log.text.find(Hex(bytes, format, separator)) != std::string::npos) return "hex";
  if (Contains(log.dumped, bytes)) return "a hex dump";
  return "";
}

// A part of a key is as much a leak as all of it: every run of this many
// bytes of random secrets is looked for (eight random bytes turn up in a log
// by chance with no real likelihood).
constexpr size_t kKeyWindow = 8;

// Where the secret, or with any_window any kKeyWindow bytes of it, shows.
std::string Leak(const Log &log, const Bytes &secret, bool any_window) {
  std::string where = FoundIn(log, secret);
  if (!where.empty() || !any_window) return where;
  for (size_t i = 0; i + kKeyWindow <= secret.size(); i++) {
    where = FoundIn(log, Bytes(secret.begin() + static_cast<long>(i),
                               secret.begin() + static_cast<long>(i + kKeyWindow)));
    if (!where.empty())
      return where + ", bytes " + std::to_string(i) + ".." + std::to_string(i + kKeyWindow - 1);
  }
  return "";
}

// The value bytes of a CBOR float entry (its head byte dropped), as the
// token carries it and in the other byte order, as a record would.
void AddFloat(std::vector<Secret> *out, const std::string &name, const Cbor *v) {
  ASSERT_NE(v, nullptr) << name;
  const Bytes value(v->encoded.begin() + 1, v->encoded.end());
  out->push_back({name, value, false});
  out->push_back({name + " (little-endian)", Reversed(value), false});
}

struct Case {
  const char *name;
  uint64_t options;
  uint32_t key_id;
};

class Secrets : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    host::reset_all();
    host::logs().set_debug(true);  // every level, the debug dumps too
    device_.Install();
    host::clock().set_uptime_ms(5000);
    host::RichOsClient c;
    c.time_ms = lt_test::kClientTimeMs;
    c.permissions = {kFineLocation};
    ASSERT_EQ(client_.Open(host::rich_os_client_credentials(c)), LUMIO_OK);
  }
  void TearDown() override {
    client_.Close();
    device_.Uninstall();
    host::reset_all();
  }

  int32_t Token(Bytes *token) {
    host::rng().set_deterministic(kSeed);
    const int32_t rc = client_.MakeToken(GetParam().options | LUMIO_OPT_LOCATION, GetParam().key_id,
                                         lt_test::SweepRecipientCert(), kNonce, token);
    client_.Finish();
    return rc;
  }

  Bytes PrivateScalar() {
    if (cms()) {
      FILE *f = std::fopen(device_.device().token_signing_key().c_str(), "r");
      EVP_PKEY *key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
      if (f) std::fclose(f);
      if (key == nullptr) return {};
      Bytes d = lt_test::BnParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
      EVP_PKEY_free(key);
      return d;
    }
    SigningKeyEntry entry;
    if (!SigningKey_Lookup(GetParam().key_id, &entry)) return {};
    if (entry.source == SIGNING_KEY_DEMO)
      return Bytes(LT_CFG_DEMO_SIGN_PRIVATE,
                   LT_CFG_DEMO_SIGN_PRIVATE + LT_CFG_DEMO_SIGN_PRIVATE_LEN);
    KeyModuleSequence rec;
    if (entry.source != SIGNING_KEY_MODULE || !get_key_module(entry.moduleId, &rec)) return {};
    host::ModuleSequence seq;
    for (size_t i = 0; i < 4; i++)
      seq.header.push_back(static_cast<uint8_t>(rec.header >> (8 * i)));
    seq.seq1.assign(rec.seq1, rec.seq1 + rec.seq1Len);
    seq.seq2.assign(rec.seq2, rec.seq2 + rec.seq2Len);
    if (rec.seq3 != nullptr) seq.seq3.assign(rec.seq3, rec.seq3 + rec.seq3Len);
    return host::key_service_private_key(seq).value_or(Bytes{});
  }

  // Everything that must not show, from the token and the device.
  std::vector<Secret> Recover(const Bytes &token) {
    std::vector<Secret> s;
    Cbor payload;
    if (cms()) {
      const lt_test::X509Ptr cert = lt_test::ParseCert(lt_test::SweepRecipientCert());
      lt_test::OpenedCms o = lt_test::OpenCmsToken(token, lt_test::SweepRecipientKey(), cert.get());
      s.push_back({"the content-encryption key", o.cek, true});
      s.push_back({"the signed token", o.signed_token, false});
      payload = o.payload;
    } else {
      lt_test::OpenedCose o = lt_test::OpenCoseToken(token, lt_test::SweepRecipientKey());
      s.push_back({"the content-encryption key",
                   lt_test::CoseTokenCek(token, lt_test::SweepRecipientKey()), true});
      s.push_back({"the signed token", o.signed_token, false});
      payload = o.payload;
    }
    s.push_back({"the salt", lt_test::ReadFile(device_.salt()), true});
    s.push_back({"the private scalar", PrivateScalar(), true});
    s.push_back(
        {"the secure-channel key", lt_test::ReadFile(device_.device().secure_channel_key()), true});
    const Cbor *g4 = payload.Find(int64_t{4});
    const Cbor *g3 = payload.Find(int64_t{3});
    if (g4 != nullptr) {
      const Cbor device = lt_test::ParseCbor(g4->bytes);
      const Cbor *devid = device.Find("DevID");
      if (devid != nullptr) s.push_back({"the DevID", devid->bytes, false, true});
    }
    if (g3 != nullptr) {
      const Cbor claims = lt_test::ParseCbor(g3->bytes);
      const Cbor *loc = claims.Find("Loc");
      EXPECT_NE(loc, nullptr) << "no location claim";
      if (loc != nullptr) {
        AddFloat(&s, "the latitude", loc->Find("Lat"));
        AddFloat(&s, "the longitude", loc->Find("Long"));
        AddFloat(&s, "the altitude", loc->Find("Alt"));
      }
    }
    return s;
  }

  bool cms() const { return (GetParam().options & LUMIO_OPT_COSE) == 0; }

  lt_test::EmulatedDevice device_{[] {
    host::DeviceFacts f = host::default_device_facts();
    f.location = lt_test::FullLocationFix();
    return f;
  }()};
  lt_test::TokenClient client_;
};

TEST_P(Secrets, NeverInTheLogAndWipedBeforeFree) {
  // The first token makes the salt; the second is the one looked at.
  Bytes token;
  ASSERT_EQ(Token(&token), LUMIO_OK);
  host::logs().clear();
  ASSERT_EQ(Token(&token), LUMIO_OK);
  const std::vector<std::string> lines = host::logs().lines();
  ASSERT_FALSE(lines.empty());

  std::vector<Secret> secrets;
  ASSERT_NO_THROW(secrets = Recover(token));
  const Log log(lines);
  for (const Secret &s : secrets) {
    ASSERT_GE(s.bytes.size(), 4u) << s.name << " not recovered";
    EXPECT_EQ(Leak(log, s.bytes, s.any_window), "") << s.name << " is in the log";
  }
  // Text forms of the position.
  for (const char *form : {"48.8566", "2.3522", "48.856", "2.352"})
    EXPECT_EQ(log.text.find(form), std::string::npos) << form << " is in the log";

  // The same token again (same random bytes, so the same keys), every freed
  // block scanned for the key material, every kKeyWindow bytes of it: a
  // block wiped only in part is found too.
  for (const Secret &s : secrets) {
    if (!s.key_material) continue;
    for (size_t i = 0; i + kKeyWindow <= s.bytes.size(); i++)
      host::heap().watch(s.name, Bytes(s.bytes.begin() + static_cast<long>(i),
                                       s.bytes.begin() + static_cast<long>(i + kKeyWindow)));
  }
  host::heap().watch("the nonce", lt_test::Text(kNonce));
  Bytes again;
  ASSERT_EQ(Token(&again), LUMIO_OK);
  EXPECT_EQ(Recover(again).front().bytes, secrets.front().bytes) << "not the same key again";
  bool nonce_seen = false;
  std::set<std::string> reported;  // one report per secret, not per part
  for (const host::Heap::Find &f : host::heap().found_in_freed()) {
    if (f.name == "the nonce") {
      nonce_seen = true;
      continue;
    }
    if (!reported.insert(f.name).second) continue;
    ADD_FAILURE() << f.name << " (in part or whole) left at offset " << f.offset
                  << " of a freed block of " << f.block_size << " bytes";
  }
  EXPECT_TRUE(nonce_seen) << "the scan saw no block of this token";
}

INSTANTIATE_TEST_SUITE_P(RealMode, Secrets,
                         ::testing::Values(Case{"cose_device_key", LUMIO_OPT_COSE, 9},
                                           Case{"cose_demo_key", LUMIO_OPT_COSE, 1},
                                           Case{"cms", 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The scan itself: a block freed with a watched string in it is reported,
// one wiped first is not.
TEST(FreedBlockScan, FindsWhatWasNotWiped) {
  host::reset_all();
  const Bytes key(32, 0x5A);
  host::heap().watch("key", key);
  auto *a = static_cast<uint8_t *>(vael_malloc(64));
  auto *b = static_cast<uint8_t *>(vael_malloc(64));
  std::copy(key.begin(), key.end(), a + 7);
  std::copy(key.begin(), key.end(), b + 7);
  std::fill(b, b + 64, 0);
  vael_free(b);
  EXPECT_TRUE(host::heap().found_in_freed().empty());
  vael_free(a);
  ASSERT_EQ(host::heap().found_in_freed().size(), 1u);
  EXPECT_EQ(host::heap().found_in_freed()[0].offset, 7u);
  EXPECT_EQ(host::heap().found_in_freed()[0].block_size, 64u);
  host::reset_all();
  EXPECT_TRUE(host::heap().found_in_freed().empty());
}

}  // namespace
