// Fuzz target: token bytes through the relying party's verifier, with the
// published test vectors' recipient key and certificate and a fixed trust
// store (the vectors' device and token signing keys, the demo key).
// Checks: no crash, hang or unbounded allocation (libFuzzer's limits), and
// no altered content ever verifies: a token that still verifies carries
// exactly the signed content of one of the seeds (groups, signed options
// and signing key ID); only unsigned framing may differ.
//
// Seeds in corpus/verifier: the tokens of data/vectors (scripts/make-vectors
// copies them there).
#include "verifier/verifier.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "lt_cose_config.h"
#include "verifier/crypto.h"

namespace {

using SignedContent =
    std::tuple<lt::Bytes, lt::Bytes, lt::Bytes, std::optional<uint64_t>, std::optional<uint32_t>>;

struct State {
  lt::Pkey key;
  lt::Bytes cert;
  lt::TrustStore trust;
  std::set<SignedContent> seeds;
};
State *g = nullptr;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

lt::Bytes ReadFile(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  Require(static_cast<bool>(f));
  return lt::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

SignedContent ContentOf(const lt::Verification &v) {
  return {v.groups[0].present ? v.groups[0].encoded : lt::Bytes{1},
          v.groups[1].present ? v.groups[1].encoded : lt::Bytes{1},
          v.groups[2].present ? v.groups[2].encoded : lt::Bytes{1}, v.signed_options,
          v.signed_key_id};
}

lt::Verification Verify(const uint8_t *data, size_t size) {
  lt::VerifyInput in;
  in.token.assign(data, data + size);
  in.recipient_key = g->key.get();
  in.recipient_cert = g->cert;
  in.trust = &g->trust;
  return lt::VerifyToken(in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g = new State;
  const std::filesystem::path dir = LT_VECTORS_DIR;
  g->key = lt::LoadPrivateKey(ReadFile(dir / "recipient.key"));
  std::optional<lt::CertSummary> c = lt::LoadCertificate(ReadFile(dir / "recipient.crt"));
  Require(g->key && c.has_value());
  g->cert = c->der;
  std::string why;
  for (const char *name : {"device-key9.pem", "token-signing.pem"}) {
    std::optional<lt::Bytes> p = lt::LoadP256Point(ReadFile(dir / name), &why);
    Require(p.has_value());
    g->trust.trusted.push_back({name, *p, false});
  }
  g->trust.demo = lt::SignerKey{
      "demo",
      lt::Bytes(LT_CFG_DEMO_SIGN_PUBLIC, LT_CFG_DEMO_SIGN_PUBLIC + LT_CFG_DEMO_SIGN_PUBLIC_LEN),
      true};
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".token") continue;
    const lt::Bytes t = ReadFile(e.path());
    const lt::Verification v = Verify(t.data(), t.size());
    if (v.verified()) g->seeds.insert(ContentOf(v));
  }
  Require(g->seeds.size() >= 8);  // every vector but the test-value one verifies
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const lt::Verification v = Verify(data, size);
  if (v.verified()) Require(g->seeds.count(ContentOf(v)) == 1);
  // A verified signature with a binding other than verified never passes.
  if (v.verified()) Require(v.binding == lt::BindingStatus::kVerified);
  return 0;
}
