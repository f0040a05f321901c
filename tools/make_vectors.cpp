// lumiotoken_vectors OUTDIR: the published test vectors' tokens, made on a
// fresh emulated device with every random source and clock pinned, so that
// the same build makes the same bytes. scripts/make-vectors runs it and
// writes the expected `inspect --json` output beside each token.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_set_rand_method: the one way to pin OpenSSL's generator
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "context/options.h"
#include "lt_demo_material.h"
#include "platform/host/control/control.h"
#include "platform/host/device/device.h"
#include "tools/device_keys.h"
#include "tools/issue.h"
#include "tools/result_text.h"
#include "verifier/crypto.h"

namespace fs = std::filesystem;

namespace {

// Seeds both generators: it is hashed into each block of PinnedBytes and handed to the emulated
// device's own generator. Changing it changes the vectors.
constexpr uint64_t kSeed = 0x4c756d696f566563ull;  // "LumioVec"
constexpr uint32_t kUtc = 1798000000;              // 2026-12-22T21:06:40Z
constexpr uint64_t kUptimeMs = 4242000;
// Widened before multiplying, since 1798000000 * 1000 does not fit in 32 bits. It serves as the
// caller's clock and as the time of the device's location, so both agree with kUtc.
constexpr uint64_t kCallerTimeMs = uint64_t{kUtc} * 1000;

// OpenSSL's random bytes as SHA-256 of a counter: the ECDSA nonces, the
// OAEP seeds and the emulated device's secrets all come from here.
uint64_t g_counter = 0;
// Each 32-byte digest uses one counter value, and the unused tail of the last digest is dropped. A
// request for 40 bytes takes 32 from counter c and 8 from c + 1, and the next request starts at c
// + 2. The output therefore depends on the order and sizes of all earlier requests. The counter
// has no lock, so this relies on a single thread.
int PinnedBytes(unsigned char *out, int num) {
  int done = 0;
  while (done < num) {
    uint8_t block[16], digest[SHA256_DIGEST_LENGTH];
    const uint64_t c = g_counter++;
    // Seed and counter are laid out low byte first by shifting, so the hashed block is the same on
    // hosts of either byte order.
    for (int i = 0; i < 8; i++) block[i] = static_cast<uint8_t>(kSeed >> (8 * i));
    for (int i = 0; i < 8; i++) block[8 + i] = static_cast<uint8_t>(c >> (8 * i));
    SHA256(block, sizeof block, digest);
    const int n = std::min(num - done, static_cast<int>(sizeof digest));
    memcpy(out + done, digest, static_cast<size_t>(n));
    done += n;
  }
  return 1;
}
// Tells OpenSSL that the generator is seeded and ready.
int PinnedStatus() {
  return 1;
}
// The fields are positional: seed, bytes, cleanup, add, pseudorand, status. Both byte-producing
// entries share one counter. OpenSSL keeps the pointer it is given, so the table must have static
// lifetime.
const RAND_METHOD kPinned = {nullptr, PinnedBytes, nullptr, nullptr, PinnedBytes, PinnedStatus};

// One row of the table in main. The name becomes the token's file name and the first index column,
// and about becomes the last column. Setting nonce also adds the nonce and age checks to the
// inspect arguments.
struct Vector {
  const char *name;
  const char *about;
  uint64_t options;
  uint32_t key_id;
  lt::CallerKind caller;
  bool legacy;
  bool nonce;
  std::vector<lumio::ClientItem> items;
};

// Integer items carry their number in value and leave data empty, as Count does with -7; text
// items do the reverse.
lumio::ClientItem Item(lumio::ItemType type, uint32_t group, const std::string &label,
                       const std::string &data, int64_t value = 0) {
  lumio::ClientItem i;
  i.descriptor.type = type;
  i.descriptor.group = group;
  i.descriptor.value = value;
  i.label = label;
  i.data.assign(data.begin(), data.end());
  return i;
}

// Existing files are overwritten. A path that cannot be opened reaches the same check, because
// writing to a failed stream leaves it failed.
void Write(const fs::path &p, const lt::Bytes &b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) throw lt::Failure("cannot write " + p.string());
}
void Write(const fs::path &p, const std::string &s) {
  Write(p, lt::Bytes(s.begin(), s.end()));
}

lt::Bytes DemoCert() {
  return lt::Bytes(LT_DEMO_RECIPIENT_CRT, LT_DEMO_RECIPIENT_CRT + LT_DEMO_RECIPIENT_CRT_LEN);
}

// Every random source and clock pinned, so that the same build makes the same bytes.
void PinRandomness() {
  RAND_set_rand_method(&kPinned);
  host::rng().set_deterministic(kSeed);
  host::clock().set_utc(kUtc, 0);
  host::clock().set_uptime_ms(kUptimeMs);
}

// A fresh device in dir, installed; its caller's clock at kCallerTimeMs.
host::Device MakeDevice(const fs::path &dir) {
  host::Device device;
  std::string err;
  host::DeviceFacts facts = host::default_device_facts();
  facts.location->utc_ms = kCallerTimeMs;
  if (!host::create_device(dir, facts, &device, &err) || !host::install_device(device, &err))
    throw lt::Failure(err);
  return device;
}

// The recipient's certificate and key, and the public keys a relying party trusts.
void WriteKeys(const fs::path &out, const host::Device &device) {
  Write(out / "recipient.crt", DemoCert());
  Write(out / "recipient.key",
        lt::Bytes(LT_DEMO_RECIPIENT_KEY, LT_DEMO_RECIPIENT_KEY + LT_DEMO_RECIPIENT_KEY_LEN));
  lt::SigningKeyInfo k9 = lt::SigningKeyPublic(9, device);
  lt::SigningKeyInfo demo = lt::SigningKeyPublic(1, device);
  lt::SigningKeyInfo tss = lt::TokenSigningPublic(device);
  if (!k9.found || !demo.found || !tss.found) throw lt::Failure("the device's public keys");
  Write(out / "device-key9.pem", lt::P256Pem(k9.key.point));
  Write(out / "demo-key.pem", lt::P256Pem(demo.key.point));
  Write(out / "token-signing.pem", lt::P256Pem(tss.key.point));
}

std::vector<Vector> Vectors() {
  using lumio::ItemType;
  const uint64_t cose = LUMIO_OPT_COSE;
  return {
      {"cose-key9",
       "COSE path, the device key (key ID 9), with location",
       cose | LUMIO_OPT_LOCATION,
       9,
       lt::CallerKind::kApp,
       false,
       true,
       {}},
      {"cose-key1",
       "COSE path, the published demo key (key ID 1)",
       cose,
       1,
       lt::CallerKind::kApp,
       false,
       true,
       {}},
      {"cose-key11",
       "COSE path, the published demo key in the device form (key ID 11)",
       cose,
       11,
       lt::CallerKind::kApp,
       false,
       true,
       {}},
      {"cose-test",
       "COSE path, test mode (key ID 5): fixed keys, the test value as signature",
       cose | LUMIO_OPT_TEST_KEYS,
       5,
       lt::CallerKind::kApp,
       false,
       true,
       {}},
      {"cms",
       "CMS path, the token signing service",
       0,
       9,
       lt::CallerKind::kApp,
       false,
       true,
       {Item(ItemType::Int, 1, "Count", "", -7), Item(ItemType::Text, 1, "Note", "hello")}},
      {"cms-test",
       "CMS path, test mode: fixed content key",
       LUMIO_OPT_TEST_KEYS,
       9,
       lt::CallerKind::kApp,
       false,
       true,
       {}},
      {"cms-simulated",
       "CMS path, simulated data",
       LUMIO_OPT_SIMULATED,
       9,
       lt::CallerKind::kApp,
       false,
       true,
       {}},
      {"cms-location",
       "CMS path with the location claim",
       LUMIO_OPT_LOCATION,
       9,
       lt::CallerKind::kApp,
       false,
       true,
       {}},
      {"cose-ta-caller",
       "COSE path, a TA caller with items of its own in group 3",
       cose,
       9,
       lt::CallerKind::kTa,
       false,
       true,
       {Item(ItemType::Text, 3, "Purpose", "vector"), Item(ItemType::OpenMap, 3, "Nested", ""),
        Item(ItemType::Int, 3, "Depth", "", 1), Item(ItemType::CloseMap, 3, "", "")}},
      {"cms-empty-groups",
       "CMS path, no client items and no time (fixed credential record): no group 1",
       LUMIO_OPT_NO_RTIC,
       9,
       lt::CallerKind::kApp,
       true,
       false,
       {}},
  };
}

// One vector's token, issued.
lt::Bytes Issue(const Vector &v) {
  lt::IssueRequest r;
  r.recipient = DemoCert();
  r.options = v.options;
  r.key_id = v.key_id;
  r.caller = v.caller;
  r.legacy_creds = v.legacy;
  r.time_ms = kCallerTimeMs;
  r.ta_name = "vector_ta";
  r.app.name = "com.example.vectors";
  r.app.permissions = {"android.permission.ACCESS_FINE_LOCATION"};
  if (v.nonce) {
    lt::Bytes nonce(16);
    for (size_t i = 0; i < nonce.size(); i++) nonce[i] = static_cast<uint8_t>(0xA0 + i);
    r.items.push_back(lt::NonceItem(nonce));
    if (v.caller == lt::CallerKind::kTa) r.items.back().descriptor.group = 3;
  }
  r.items.insert(r.items.end(), v.items.begin(), v.items.end());
  lumio::TokenOutcome o = lt::IssueToken(r);
  if (o.result != 0) throw lt::Failure(std::string(v.name) + ": " + lt::ResultLine(o.result));
  return o.token;
}

// The vector's line of vectors.tsv: how the expected output is made (and
// checked): in OUTDIR, trusting the exported keys only (key ID 9's by the
// device-form identifier its tokens carry, and the published demo key),
// appraised one minute after the token was made.
std::string IndexLine(const Vector &v, const host::Device &device) {
  char kid9[24];
  snprintf(kid9, sizeof kid9, "09%016llx", static_cast<unsigned long long>(device.facts.device_id));
  std::string args = std::string(v.name) +
                     ".token --key recipient.key --cert recipient.crt --trust-kid " + kid9 +
                     "=device-key9.pem --trust token-signing.pem --trust-demo-key --json --at " +
                     std::to_string(kUtc + 60);
  if (v.nonce) args += " --expect-nonce a0a1a2a3a4a5a6a7a8a9aaabacadaeaf --max-age 300";
  return std::string(v.name) + "\t" + args + "\t" + v.about + "\n";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: lumiotoken_vectors OUTDIR DEVICEDIR (DEVICEDIR must not exist)\n";
    return lt::kExitUsage;
  }
  try {
    const fs::path out = argv[1], devDir = argv[2];
    PinRandomness();
    const host::Device device = MakeDevice(devDir);
    fs::create_directories(out);
    WriteKeys(out, device);
    const std::vector<Vector> vectors = Vectors();
    std::string index;
    for (const Vector &v : vectors) {
      Write(out / (std::string(v.name) + ".token"), Issue(v));
      index += IndexLine(v, device);
    }
    Write(out / "vectors.tsv", index);
    std::cout << "made " << vectors.size() << " vectors in " << out.string() << "\n";
    return lt::kExitOk;
  } catch (const std::exception &e) {
    std::cerr << "lumiotoken_vectors: " << e.what() << "\n";
    return lt::kExitFailure;
  }
}
