// `lumiotoken inspect`: a token opened with the recipient's key, verified
// against the trusted keys, printed and appraised.
#include <time.h>

#include <iostream>

#include "tools/cbor_view.h"
#include "tools/commands.h"
#include "tools/device_keys.h"
#include "tools/report.h"
#include "verifier/crypto.h"
#include "verifier/ear.h"

namespace lt {
namespace {

// The recipient: --key, and its certificate from --cert or from the key file.
Pkey LoadRecipient(const InspectArgs &a, VerifyInput *in) {
  const Bytes keyFile = ReadInput(a.key, "recipient key", kKeyFileLimit);
  Pkey key = LoadPrivateKey(keyFile);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    throw UsageError(
        "--key " + a.key +
        ": not an RSA private key in PEM or DER (an encrypted key must be decrypted first)");
  in->recipient_key = key.get();
  if (!a.cert.empty()) {
    std::optional<CertSummary> c =
        LoadCertificate(ReadInput(a.cert, "recipient certificate", kCertFileLimit));
    if (!c) throw UsageError("--cert " + a.cert + ": not a certificate in PEM or DER");
    if (!CertMatchesKey(c->der, key.get()))
      throw UsageError("--cert " + a.cert + ": its public key is not the one of --key " + a.key);
    in->recipient_cert = c->der;
  } else if (std::optional<CertSummary> c = LoadCertificate(keyFile)) {
    if (CertMatchesKey(c->der, key.get()))
      in->recipient_cert = c->der;  // a key file that carries its certificate too
  }
  return key;
}

Bytes HexOption(const std::string &option, const std::string &text) {
  Bytes b;
  if (!ParseHex(text, &b) || b.empty())
    throw UsageError(option + " " + text + ": expected hex digit pairs");
  return b;
}

// What the appraisal expects of the token (each only when given).
AppraisalPolicy Policy(const InspectArgs &a) {
  AppraisalPolicy policy;
  if (a.expect_nonce) policy.nonce = HexOption("--expect-nonce", *a.expect_nonce);
  if (a.expect_cert_hash)
    policy.app_cert_hash = HexOption("--expect-cert-hash", *a.expect_cert_hash);
  if (a.max_age) {
    uint64_t age = 0;
    if (!ParseU64(*a.max_age, &age))
      throw UsageError("--max-age " + *a.max_age + ": expected a number of seconds");
    policy.max_age = age;
  }
  policy.now = static_cast<int64_t>(time(nullptr));
  if (a.at && !ParseI64(*a.at, &policy.now))
    throw UsageError("--at " + *a.at + ": expected seconds since 1970");
  policy.production = a.production;
  policy.app_name = a.expect_app;
  return policy;
}

// The signers accepted: exactly the keys the command line names.
TrustStore Trust(const InspectArgs &a) {
  if (a.production && !a.trust_choice.device.empty())
    throw UsageError("--production refuses the keys of an emulated device (--device " +
                     a.trust_choice.device + "): name the production keys with --trust");
  return BuildTrustStore(a.trust_choice);
}

// Why a token is not verified, in one line.
std::string NotVerifiedText(const Verification &v) {
  if (v.error) return *v.error;
  if (v.signature == SignatureStatus::kTestValue)
    return "not signed: test mode puts a fixed test value where the signature goes";
  if (v.signature == SignatureStatus::kPublishedKey)
    return "signed by a published key (" + v.signer + "): anyone can make such a token";
  return "not verified";
}

// The exit status, with the reason on standard error for a token that does
// not verify or whose appraisal is not affirming.
int Verdict(const InspectArgs &a, const Verification &v, const Appraisal &appraisal) {
  if (!v.verified()) {
    std::cerr << "lumiotoken inspect: " << a.token << ": " << EscapeText(NotVerifiedText(v))
              << "\n";
    return kExitFailure;
  }
  if (!a.no_appraisal && appraisal.status != TrustTier::kAffirming) {
    std::string why;
    for (const AppraisalReason &r : appraisal.reasons)
      if (r.tier == appraisal.status && why.empty()) why = r.text;
    std::cerr << "lumiotoken inspect: " << a.token << ": verified, but the appraisal is "
              << TrustTierName(appraisal.status) << " (" << EscapeText(why) << ")\n";
    return kExitFailure;
  }
  return kExitOk;
}

// The verifier's ES256 key for --ear (read before anything is verified).
Pkey EarKey(const InspectArgs &a) {
  if (a.ear.has_value() != a.ear_key.has_value())
    throw UsageError("--ear and --ear-key go together: the EAR is signed by the verifier's key");
  if (!a.ear_key) return nullptr;
  const Bytes file = ReadInput(*a.ear_key, "EAR signing key", kKeyFileLimit);
  Pkey key = LoadPrivateKey(file);
  std::string why;
  if (!key || !LoadP256Point(file, &why))
    throw UsageError("--ear-key " + *a.ear_key + ": not a P-256 private key in PEM or DER");
  return key;
}

void WriteEar(const InspectArgs &a, EVP_PKEY *key, const Verification &v,
              const Appraisal &appraisal, const AppraisalPolicy &policy) {
  EarContext c;
  c.iat = policy.now;
  c.verifier_build = a.verifier_build;
  c.nonce = policy.nonce;
  c.production = policy.production;
  std::string why;
  std::optional<std::string> jwt = SignEarJwt(EarClaims(v, appraisal, c), key, &why);
  if (!jwt) throw Failure("--ear-key " + *a.ear_key + ": " + why);
  WriteOutput(*a.ear, Bytes(jwt->begin(), jwt->end()));
}

}  // namespace

int RunInspect(const InspectArgs &a) {
  if (a.payload == "-")
    throw UsageError("--payload -: the report takes standard output; name a file for the payload");
  VerifyInput in;
  in.token = ReadInput(a.token, "token", kTokenFileLimit);
  const Pkey key = LoadRecipient(a, &in);
  const AppraisalPolicy policy = Policy(a);
  const Pkey earKey = EarKey(a);
  const TrustStore store = Trust(a);
  in.trust = &store;
  const Verification v = VerifyToken(in);
  const Appraisal appraisal = AppraiseToken(v, policy);
  const Appraisal *shown = a.no_appraisal ? nullptr : &appraisal;
  std::cout << (a.json ? VerificationJson(v, shown) : VerificationReport(v, shown));
  if (earKey) WriteEar(a, earKey.get(), v, appraisal, policy);
  if (!a.payload.empty()) {
    // Only what opened: nothing is written for a token this key cannot open.
    if (v.opened)
      WriteOutput(a.payload, v.content);
    else
      std::cerr << "lumiotoken inspect: --payload " << a.payload
                << ": not written, the token did not open\n";
  }
  return Verdict(a, v, appraisal);
}

}  // namespace lt
