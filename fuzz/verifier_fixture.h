// The fixed set-up of the verifier's fuzz targets: the published test
// vectors' recipient key and certificate, a trust store of the vectors'
// device key (key ID 9, by its device-form key identifier), the token
// signing key and the published demo key, and the signed content of every
// vector whose signature holds: the only content that may ever verify.
#pragma once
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
#include "verifier/verifier.h"

namespace fuzz_verifier {

using SignedContent =
    std::tuple<lt::Bytes, lt::Bytes, lt::Bytes, std::optional<uint64_t>, std::optional<uint32_t>>;

struct Fixture {
  lt::Pkey key;
  lt::Bytes cert;
  lt::TrustStore trust;
  std::set<SignedContent> seeds;
};

inline void Require(bool ok) {
  if (!ok) __builtin_trap();
}

inline lt::Bytes ReadFile(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  Require(static_cast<bool>(f));
  return lt::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline SignedContent ContentOf(const lt::Verification &v) {
  return {v.groups[0].present ? v.groups[0].encoded : lt::Bytes{1},
          v.groups[1].present ? v.groups[1].encoded : lt::Bytes{1},
          v.groups[2].present ? v.groups[2].encoded : lt::Bytes{1}, v.signed_options,
          v.signed_key_id};
}

// Its signature holds: by a trusted key, or by the published one.
inline bool SignatureHolds(const lt::Verification &v) {
  return !v.error && (v.signature == lt::SignatureStatus::kVerified ||
                      v.signature == lt::SignatureStatus::kPublishedKey);
}

inline lt::Verification Verify(const Fixture &g, const lt::Bytes &token) {
  lt::VerifyInput in;
  in.token = token;
  in.recipient_key = g.key.get();
  in.recipient_cert = g.cert;
  in.trust = &g.trust;
  return lt::VerifyToken(in);
}

// Every check a target makes of a verification.
inline void Check(const Fixture &g, const lt::Verification &v) {
  // Nothing but the seeds' signed content ever verifies.
  if (SignatureHolds(v)) Require(g.seeds.count(ContentOf(v)) == 1);
  // A verified signature with a binding other than verified never passes.
  if (v.verified()) Require(v.binding == lt::BindingStatus::kVerified);
}

inline Fixture *MakeFixture() {
  Fixture *g = new Fixture;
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
  // The device form of key ID 9 on the vectors' device, as vectors.tsv names it.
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
    const lt::Verification v = Verify(*g, ReadFile(e.path()));
    if (SignatureHolds(v)) g->seeds.insert(ContentOf(v));
  }
  Require(g->seeds.size() >= 8);  // every vector but the test-value one has a valid signature
  return g;
}

}  // namespace fuzz_verifier
