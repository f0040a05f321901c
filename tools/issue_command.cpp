// `lumiotoken issue`: the command line's request checked, then one token
// issued on the device and written out.
#include <iostream>

#include "context/options.h"
#include "platform/host/control/control.h"
#include "tools/cert_info.h"
#include "tools/commands.h"
#include "tools/issue.h"
#include "tools/result_text.h"
#include "tools/text.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

constexpr const char *kFineLocation = "android.permission.ACCESS_FINE_LOCATION";
constexpr uint32_t kDefaultUid = 10123;
constexpr uint32_t kGroupClient = 1, kGroupTa = 3;

bool IsCosePath(uint64_t options) {
  return (options & LUMIO_OPT_COSE) != 0 && (options & LUMIO_OPT_CMS) == 0;
}

// The options word: --options with the flags OR-ed in.
uint64_t OptionsWord(const IssueArgs &a) {
  uint64_t options = 0;
  if (!a.options.empty() && !ParseU64(a.options, &options))
    throw UsageError("--options " + a.options +
                     ": expected an unsigned 64-bit number (decimal or 0x...)");
  if (a.path == "cose") options |= LUMIO_OPT_COSE;
  if (a.path == "cms" && (options & LUMIO_OPT_COSE) != 0)
    throw UsageError("--path cms contradicts --options " + a.options +
                     ", which has bit 9 (COSE path) set");
  if (a.simulated) options |= LUMIO_OPT_SIMULATED;
  if (a.test_keys) options |= LUMIO_OPT_TEST_KEYS;
  if (a.location) options |= LUMIO_OPT_LOCATION;
  if (a.with_app_cert) options |= LUMIO_OPT_APP_CERT;
  return options;
}

// Who calls the TA: another TA, or a rich-OS application with its
// identity, certificate and permissions.
void SetCaller(const IssueArgs &a, IssueRequest *request) {
  if (a.caller == "ta") {
    if (a.uid_given || a.app_cert_given || !a.permissions.empty() || a.no_permissions ||
        a.legacy_creds)
      throw UsageError(
          "--uid, --app-cert, --permission, --no-permissions and --legacy-creds describe a rich-OS "
          "caller; "
          "they do not go with --caller ta");
    request->caller = CallerKind::kTa;
    if (!a.app_name.empty()) request->ta_name = a.app_name;
    return;
  }
  request->caller = CallerKind::kApp;
  request->legacy_creds = a.legacy_creds;
  request->app.uid = a.uid.empty() ? kDefaultUid : ParseU32Arg(a.uid, "--uid");
  if (!a.app_name.empty()) request->app.name = a.app_name;
  if (!a.app_cert.empty()) {
    std::optional<CertSummary> c =
        LoadCertificate(ReadInput(a.app_cert, "application certificate", kCertFileLimit));
    if (!c) throw UsageError("--app-cert " + a.app_cert + ": not a certificate in PEM or DER");
    request->app.certs.push_back(c->der);
  }
  if (a.no_permissions)
    request->app.permissions.clear();
  else if (a.permissions.empty())
    request->app.permissions = {kFineLocation};
  else
    request->app.permissions = a.permissions;
}

// The data items in the order given: the nonce, then group 1, then group 3.
std::vector<lumio::ClientItem> Items(const IssueArgs &a) {
  std::vector<lumio::ClientItem> items;
  if (!a.nonce.empty()) {
    Bytes nonce;
    if (!ParseHex(a.nonce, &nonce) || nonce.empty())
      throw UsageError("--nonce " + a.nonce + ": expected hex digit pairs");
    items.push_back(NonceItem(nonce));
  }
  for (const std::string &s : a.items) items.push_back(ParseItem(s, kGroupClient, "--item"));
  if (!a.ta_items.empty() && a.caller != "ta")
    throw UsageError(
        "--ta-item adds to group 3, which takes items from a TA caller only "
        "(--caller ta); the TA refuses it from an application with 34");
  for (const std::string &s : a.ta_items) items.push_back(ParseItem(s, kGroupTa, "--ta-item"));
  return items;
}

// Which step refused, with the result in words, and advice about the recipient.
void ReportFailure(const IssueArgs &a, const IssueRequest &request,
                   const lumio::TokenOutcome &out) {
  std::string where = lumio::TokenStepName(out.step);
  if (out.step == lumio::TokenStep::kAddDataItem)
    where += " of item " + std::to_string(out.item + 1);
  std::cerr << "lumiotoken issue: " << where << " failed: " << ResultLine(out.result) << "\n";
  if (out.step == lumio::TokenStep::kStart) {
    const std::string advice =
        RecipientAdvice(request.recipient, static_cast<uint32_t>(out.result));
    if (!advice.empty())
      std::cerr << "lumiotoken issue: --recipient " << a.recipient << ": " << advice << "\n";
  }
}

}  // namespace

int RunIssue(const IssueArgs &a) {
  IssueRequest request;
  request.recipient = ReadInput(a.recipient, "recipient certificate", kCertFileLimit);
  request.options = OptionsWord(a);
  request.key_id = ParseU32Arg(a.key_id, "--key-id");
  SetCaller(a, &request);
  request.items = Items(a);
  if (a.output.empty()) throw UsageError("-o FILE is required (- for standard output)");

  // Debug lines (hex dumps, location progress) only with -v, as on a device.
  host::logs().set_debug(a.verbose);
  if (a.verbose) host::logs().echo_to(stderr);
  host::Device device = UseDevice(a.device);
  lumio::TokenOutcome out = IssueToken(request);
  if (out.result != 0) {
    ReportFailure(a, request, out);
    return kExitFailure;
  }
  WriteOutput(a.output, out.token);
  std::ostream &info = a.output == "-" ? std::cerr : std::cout;
  info << "issued a " << out.token.size() << "-byte "
       << (IsCosePath(request.options) ? "COSE" : "CMS") << "-path token (signing key ID "
       << request.key_id << ", options " << HexWord(request.options) << ") on device "
       << device.dir.string() << (a.output == "-" ? "" : " -> " + a.output) << "\n";
  return kExitOk;
}

}  // namespace lt
