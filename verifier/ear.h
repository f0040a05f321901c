// The appraisal as an EAR (EAT Attestation Result, draft-ietf-rats-ear) in a
// JWT signed ES256 by the verifier's own key: what a relying party's
// service hands on instead of the token.
//
//   {"eat_profile": "tag:github.com,2023:veraison/ear", "iat": ...,
//    "ear.verifier-id": {"developer": ..., "build": ...}, "eat_nonce": ...,
//    "submods": {"lumiotoken": {"ear.status": "affirming", "ear.trustworthiness-vector": {...},
//                               "ear.appraisal-policy-id": ...}}}
//
// The trustworthiness vector follows AR4SI (draft-ietf-rats-ar4si): 0 no
// claim, 2 affirming, 32 warning, 96 contraindicated, 97 not recognized;
// docs/token-format.md tables what each component is made of.
#pragma once
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "verifier/verifier.h"

namespace lt {

constexpr const char kEarProfile[] = "tag:github.com,2023:veraison/ear";
constexpr const char kEarSubmodule[] = "lumiotoken";

struct EarContext {
  int64_t iat = 0;             // when the appraisal was made (seconds since 1970)
  std::string verifier_build;  // "ear.verifier-id" "build"
  std::optional<Bytes> nonce;  // the nonce the relying party expected: "eat_nonce"
  bool production = false;     // the appraisal's policy
};

// The EAR claims set of a verification and its appraisal.
nlohmann::ordered_json EarClaims(const Verification &v, const Appraisal &a, const EarContext &c);

// The claims as a compact JWS (RFC 7515 section 7.1) with {"alg": "ES256",
// "typ": "JWT"}, signed by key (a P-256 private key). Nothing (and *why)
// when the key is not one or signing fails.
std::optional<std::string> SignEarJwt(const nlohmann::ordered_json &claims, EVP_PKEY *key,
                                      std::string *why);

// base64url without padding (RFC 4648 section 5).
std::string Base64Url(const Bytes &b);

}  // namespace lt
