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
    g->trust.keys.push_back({name, *p, false, {}, std::nullopt});
  }
  // The device form of key ID 9 on the vectors' device (vectors.tsv names it).
  const lt::Bytes tsv = ReadFile(dir / "vectors.tsv");
  const std::string text(tsv.begin(), tsv.end());
  const size_t at = text.find("--trust-kid ");
  Require(at != std::string::npos);
  lt::Bytes kid;
  for (size_t i = at + 12; i + 1 < text.size() && text[i] != '='; i += 2)
    kid.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  g->trust.keys[0].kids.push_back(kid);
  g->trust.keys.push_back(
      {"demo",
       lt::Bytes(LT_CFG_DEMO_SIGN_PUBLIC, LT_CFG_DEMO_SIGN_PUBLIC + LT_CFG_DEMO_SIGN_PUBLIC_LEN),
       true,
       {},
       11});
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".token") continue;
    const lt::Bytes t = ReadFile(e.path());
    const lt::Verification v = Verify(t.data(), t.size());
    if (v.verified() || v.signature == lt::SignatureStatus::kPublishedKey)
      g->seeds.insert(ContentOf(v));
  }
  Require(g->seeds.size() >= 8);  // every vector but the test-value one has a valid signature
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const lt::Verification v = Verify(data, size);
  const bool signedOk =
      v.verified() || (!v.error && v.signature == lt::SignatureStatus::kPublishedKey);
  if (signedOk) Require(g->seeds.count(ContentOf(v)) == 1);
  // A verified signature with a binding other than verified never passes.
  if (v.verified()) Require(v.binding == lt::BindingStatus::kVerified);
  return 0;
}
