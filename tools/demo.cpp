// `lumiotoken demo`: one COSE-path and one CMS-path token with a nonce, from
// the default device for the bundled demo recipient, both opened and verified.
#include <openssl/rand.h>
#include <time.h>

#include <iostream>

#include "context/options.h"
#include "location/location_claim.h"
#include "lt_demo_material.h"
#include "platform/host/control/control.h"
#include "tools/commands.h"
#include "tools/device_keys.h"
#include "tools/issue.h"
#include "tools/report.h"
#include "tools/result_text.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

constexpr size_t kNonceLen = 16;
constexpr uint64_t kDemoMaxAge = 300;  // seconds: the demo verifies what it just issued
constexpr uint32_t kDemoKeyId = 9;     // the device's own key from the key service
constexpr const char *kDemoApp = "com.example.lumiodemo";
constexpr uint32_t kDemoUid = 10123;

// Makes an owned copy of an embedded array, as the functions called below take Bytes.
Bytes Embedded(const uint8_t *p, uint32_t n) {
  return Bytes(p, p + n);
}

}  // namespace

int RunDemo(const std::string &device_dir, bool verbose) {
  host::logs().set_debug(verbose);  // debug lines only with -v, as on a device
  if (verbose) host::logs().echo_to(stderr);
  host::Device device = UseDevice(device_dir);
  const Bytes cert = Embedded(LT_DEMO_RECIPIENT_CRT, LT_DEMO_RECIPIENT_CRT_LEN);
  const Bytes keyPem = Embedded(LT_DEMO_RECIPIENT_KEY, LT_DEMO_RECIPIENT_KEY_LEN);
  std::optional<CertSummary> recipient = LoadCertificate(cert);
  std::optional<CertSummary> appCert =
      LoadCertificate(Embedded(LT_DEMO_APP_CRT, LT_DEMO_APP_CRT_LEN));
  Pkey key = LoadPrivateKey(keyPem);
  if (!recipient || !appCert || !key) throw Failure("the embedded demo material is unreadable");

  std::cout << "lumiotoken demo\n"
            << "device:    " << device.dir.string()
            << (device_dir.empty() ? " (the default device)" : "") << "\n"
            << "recipient: " << NameText(recipient->subject).value_or("?")
            << "\n           (data/demo/recipient.crt and recipient.key: DEMO MATERIAL, the key is "
               "public)\n"
            << "caller:    rich-OS app " << kDemoApp << ", uid " << kDemoUid << ", permission "
            << TLOC_FINE_LOCATION_PERMISSION << "\n";

  // The keys the demo trusts, named: this device's own (it just made them sign).
  TrustStore store;
  store.keys = DeviceKeys(device.dir);
  std::cout << "trusting: ";
  for (size_t i = 0; i < store.keys.size(); i++)
    std::cout << (i == 0 ? "" : "\n           ") << store.keys[i].label;
  std::cout << "\n\n";
  bool allGood = true;
  for (bool cose : {true, false}) {
    Bytes nonce(kNonceLen);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
      throw Failure("the random generator failed");
    IssueRequest request;
    request.recipient = cert;
    request.options = LUMIO_OPT_LOCATION | (cose ? LUMIO_OPT_COSE : 0);
    request.key_id = kDemoKeyId;
    request.app.uid = kDemoUid;
    request.app.name = kDemoApp;
    request.app.certs.push_back(appCert->der);
    request.app.permissions = {TLOC_FINE_LOCATION_PERMISSION};
    request.items.push_back(NonceItem(nonce));

    std::cout
        << "== "
        << (cose ? "COSE path: COSE_Encrypt of a COSE_Sign1 signed with the device key (key ID 9)"
                 : "CMS path (the default): CMS EnvelopedData of a token signed by the token "
                   "signing service")
        << " ==\n";
    lumio::TokenOutcome out = IssueToken(request);
    if (out.result != 0) {
      std::cout << "issue failed at " << lumio::TokenStepName(out.step) << ": "
                << ResultLine(out.result) << "\n\n";
      allGood = false;
      continue;
    }
    std::cout << "issued:    " << out.token.size() << " bytes, options " << (cose ? "0x204" : "0x4")
              << ", nonce " << Hex(nonce) << "\n";
    VerifyInput in;
    in.token = out.token;
    in.recipient_key = key.get();
    in.recipient_cert = recipient->der;
    in.trust = &store;
    const Verification v = VerifyToken(in);
    AppraisalPolicy policy;
    policy.nonce = nonce;
    policy.max_age = kDemoMaxAge;
    policy.now = static_cast<int64_t>(time(nullptr));
    policy.app_name = kDemoApp;
    const Appraisal appraisal = AppraiseToken(v, policy);
    std::cout << VerificationReport(v, &appraisal);
    bool nonceOk = false;
    for (const ClaimEntry &e : v.groups[0].entries)
      nonceOk = nonceOk || (!e.ta_claim && e.label.IsText("Nonce") &&
                            e.value.kind == CborNode::kBytes && e.value.bytes == nonce);
    std::cout << "nonce:     " << (nonceOk ? "matches the one sent" : "MISSING OR DIFFERENT")
              << "\n\n";
    allGood = allGood && v.verified() && appraisal.status == TrustTier::kAffirming;
  }
  std::cout << (allGood ? "both tokens verified.\n" : "demo FAILED: see above.\n");
  return allGood ? kExitOk : kExitFailure;
}

}  // namespace lt
