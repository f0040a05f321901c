/*
 * Turns a finished verification and its appraisal into a JSON claims set, and signs such a set as
 * a compact ES256 JWT. EarClaims takes the overall status from the appraisal, unless the token did
 * not verify, and builds the trust vector from small functions that read the Verification and the
 * EarContext. SignEarJwt is a separate second step: it serializes the claims it is given, signs
 * the header and payload text, and appends the signature. Base64Url serves both steps.
 */
#include "verifier/ear.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include "verifier/verify_parts.h"

namespace lt {
namespace {

using json = nlohmann::ordered_json;

// AR4SI trustworthiness claim values (draft-ietf-rats-ar4si section 2.3).
constexpr int kNoClaim = 0;
constexpr int kAffirming = 2;
constexpr int kWarning = 32;
constexpr int kContraindicated = 96;
constexpr int kUnrecognized = 97;
// Bytes in each of r and s for P-256, so a raw signature takes 64.
constexpr size_t kCoord = 32;

// A published key or test data: a warning, or contraindicated in production.
int Insecure(const EarContext &c) {
  return c.production ? kContraindicated : kWarning;
}

// instance-identity: who signed the claims.
int InstanceIdentity(const Verification &v, const EarContext &c) {
  switch (v.signature) {
    case SignatureStatus::kVerified:
      // A good signature is not the last word: the claims and binding steps run after it and can
      // still set error.
      return v.error ? kContraindicated : kAffirming;
    case SignatureStatus::kPublishedKey:
    case SignatureStatus::kTestValue:
      return Insecure(c);
    case SignatureStatus::kUnknownKey:
      return kUnrecognized;
    case SignatureStatus::kBad:
      return kContraindicated;
    case SignatureStatus::kNotChecked:
      break;
  }
  return kNoClaim;
}

// executables: the runtime-integrity report of the TA ("RTIC").
int Executables(const Verification &v) {
  // The index is a position, not a payload key: groups holds the keys 1, 3 and 4. TaClaim gives
  // null when the last entry with this label is not a TA claim.
  const ClaimEntry *rtic = v.groups[1].TaClaim("RTIC");
  if (rtic == nullptr || rtic->value.kind != CborNode::kMap) return kNoClaim;
  const CborNode *integrity = rtic->value.Find("integrity");
  if (integrity == nullptr) return kNoClaim;
  // Only a CBOR boolean counts as a report. Another type, such as the integer 0, gives no claim
  // rather than a failed check.
  if (integrity->kind == CborNode::kFalse) return kContraindicated;
  if (integrity->kind != CborNode::kTrue) return kNoClaim;
  return CallerItemsMayPass(v) ? kWarning : kAffirming;
}

// configuration: the TA's insecure test keys ("Warn2"), or the test-mode envelope.
int Configuration(const Verification &v, const EarContext &c) {
  // Unread claims have no Warn2 either; without this test that absence would come out as
  // affirming.
  if (!v.claims_read) return kNoClaim;
  return v.groups[2].TaClaim("Warn2") != nullptr || v.test_envelope ? Insecure(c) : kAffirming;
}

// sourced-data: simulated sample values ("Warn1") instead of the device's.
int SourcedData(const Verification &v, const EarContext &c) {
  // As in Configuration, a missing Warn1 means something only once the claims were read.
  if (!v.claims_read) return kNoClaim;
  return v.groups[2].TaClaim("Warn1") != nullptr ? Insecure(c) : kAffirming;
}

// The four components fixed at kNoClaim stay in the object, so a reader finds all eight names
// whatever the token held.
json TrustVector(const Verification &v, const EarContext &c) {
  return json{{"instance-identity", InstanceIdentity(v, c)},
              {"configuration", Configuration(v, c)},
              {"executables", Executables(v)},
              {"file-system", kNoClaim},
              {"hardware", kNoClaim},
              {"runtime-opaque", kNoClaim},
              {"storage-opaque", kNoClaim},
              {"sourced-data", SourcedData(v, c)}};
}

std::string Base64UrlText(const std::string &s) {
  return Base64Url(Bytes(s.begin(), s.end()));
}

}  // namespace

// Each 3 bytes give 4 characters; a rest of 1 or 2 bytes gives 2 or 3, with no padding sign. Empty
// input gives an empty string.
std::string Base64Url(const Bytes &b) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The padded length, an upper bound: 4 bytes reserve 8 characters and use 6.
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    // The bytes 4D 61 6E make 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
    const uint32_t n = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8 | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(n >> k) & 63];
  }
  // Eight bits need two characters, the second filled up with four zero bits: 4D gives "TQ".
  if (b.size() - i == 1) {
    const uint32_t n = uint32_t{b[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (b.size() - i == 2) {
    const uint32_t n = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

json EarClaims(const Verification &v, const Appraisal &a, const EarContext &c) {
  // A token that did not verify is contraindicated, whatever else was found.
  const TrustTier status = v.verified() ? a.status : TrustTier::kContraindicated;
  json sub = json::object();
  sub["ear.status"] = TrustTierName(status);
  // The vector comes from v alone and is not lowered with the status. A published key outside
  // production gives instance-identity 32 while the status is contraindicated, because verified()
  // needs kVerified.
  sub["ear.trustworthiness-vector"] = TrustVector(v, c);
  sub["ear.appraisal-policy-id"] =
      std::string("policy:lumiotoken/") + (c.production ? "production" : "default");
  json claims = json::object();
  claims["eat_profile"] = kEarProfile;
  claims["iat"] = c.iat;
  claims["ear.verifier-id"] = json{{"developer", "lumiotoken"}, {"build", c.verifier_build}};
  // This is the nonce the caller put in the context, not one read from the token; without one the
  // member is left out.
  if (c.nonce) claims["eat_nonce"] = Base64Url(*c.nonce);
  claims["submods"] = json{{kEarSubmodule, sub}};
  return claims;
}

// The caller keeps ownership of key, and why must not be null. Strings in claims must be valid
// UTF-8, since dump() throws otherwise.
std::optional<std::string> SignEarJwt(const json &claims, EVP_PKEY *key, std::string *why) {
  char curve[64] = {};
  size_t n = 0;
  // This looks at type and curve only; a key without its private half fails in the signing calls
  // below.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &n) !=
          1 ||
      std::string(curve) != "prime256v1") {
    ERR_clear_error();
    *why = "not a P-256 private key (ES256 signs with one)";
    return std::nullopt;
  }
  // RFC 7519 section 5.1 and RFC 7518 section 3.4: ES256 is r || s, 32 bytes each.
  const std::string input = Base64UrlText(json{{"alg", "ES256"}, {"typ", "JWT"}}.dump()) + "." +
                            Base64UrlText(claims.dump());
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  size_t derLen = 0;
  Bytes der;
  // With a null output, EVP_DigestSign only reports the largest size the signature can have.
  bool ok =
      md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(md, nullptr, &derLen, reinterpret_cast<const unsigned char *>(input.data()),
                     input.size()) == 1;
  if (ok) {
    der.resize(derLen);
    ok = EVP_DigestSign(md, der.data(), &derLen,
                        reinterpret_cast<const unsigned char *>(input.data()), input.size()) == 1;
    // DER drops leading zeros, so the length varies: up to 72 bytes for P-256, often 70 or 71. The
    // second call sets derLen to the real length, and this cuts the rest off.
    der.resize(derLen);
  }
  EVP_MD_CTX_free(md);
  Bytes rs(2 * kCoord);
  if (ok) {
    const unsigned char *p = der.data();
    // JWS wants fixed-width r and s, not DER. BN_bn2binpad pads on the left, so a 31-byte r gets
    // one zero byte in front and s still starts at offset 32.
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ok =
        sig != nullptr &&
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), kCoord) == static_cast<int>(kCoord) &&
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + kCoord, kCoord) == static_cast<int>(kCoord);
    ECDSA_SIG_free(sig);
  }
  // Empties this thread's OpenSSL error queue, so a later call elsewhere does not pick up an old
  // error.
  ERR_clear_error();
  if (!ok) {
    *why = "ES256 signing failed";
    return std::nullopt;
  }
  return input + "." + Base64Url(rs);
}

}  // namespace lt
