// `lumiotoken issue`: the command line's request checked, then one token
// issued on the device and written out.
#include <iostream>

#include "context/options.h"
#include "context/result.h"
#include "cose/signing_keys.h"
#include "location/location_claim.h"
#include "platform/host/control/control.h"
#include "tools/cert_info.h"
#include "tools/commands.h"
#include "tools/issue.h"
#include "tools/result_text.h"
#include "tools/text.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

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
  if (a.path == "cose" && (options & LUMIO_OPT_CMS) != 0)
    throw UsageError("--path cose contradicts --options " + a.options +
                     ", which has bit 8 (CMS path) set");
  if (a.path == "cms" && (options & LUMIO_OPT_COSE) != 0)
    throw UsageError("--path cms contradicts --options " + a.options +
                     ", which has bit 9 (COSE path) set");
  if (a.path == "cose") options |= LUMIO_OPT_COSE;
  if (a.simulated) options |= LUMIO_OPT_SIMULATED;
  if (a.test_keys) options |= LUMIO_OPT_TEST_KEYS;
  if (a.location) options |= LUMIO_OPT_LOCATION;
  if (a.with_app_cert) options |= LUMIO_OPT_APP_CERT;
  return options;
}

// The signing key ID: test mode on the COSE path signs with the null test
// key (ID 5) only, and that key signs in test mode only.
uint32_t KeyId(const IssueArgs &a, uint64_t options) {
  const bool testKeys = (options & LUMIO_OPT_TEST_KEYS) != 0;
  const char *testFlag = a.test_keys ? "--test-keys" : "test keys (bit 61 of --options)";
  const std::string testPath = std::string("the COSE path with ") + testFlag;
  if (!IsCosePath(options)) return ParseU32Arg(a.key_id, "--key-id");
  if (!a.key_id_given)
    return testKeys ? SIGNING_KEY_ID_TEST_MODE : ParseU32Arg(a.key_id, "--key-id");
  const uint32_t id = ParseU32Arg(a.key_id, "--key-id");
  if (testKeys && id != SIGNING_KEY_ID_TEST_MODE)
    throw UsageError(testPath + " signs with key ID 5 only; --key-id " + a.key_id +
                     " contradicts it");
  if (!testKeys && id == SIGNING_KEY_ID_TEST_MODE)
    throw UsageError(
        "--key-id 5 is the null test key, which signs on the COSE path only with "
        "--test-keys");
  return id;
}

// How an item was asked for, by position: `--item 2 "int:N=5"`.
// A long value is cut: the message names the item, it need not repeat it.
std::string ItemName(const char *option, size_t index, const std::string &text) {
  constexpr size_t kShown = 48;
  const std::string shown = text.size() > kShown ? text.substr(0, kShown) + "..." : text;
  return std::string(option) + " " + std::to_string(index + 1) + " \"" + shown + "\"";
}

// Containers opened and closed in order, and a label for every entry of a
// map, checked before the TA sees them: the TA's own refusal (12 at GetSize)
// cannot say which item is wrong. Raw and unlabelled CBOR pass unchecked.
void CheckNesting(const std::vector<std::string> &texts,
                  const std::vector<lumio::ClientItem> &items, const char *option) {
  using lumio::ItemType;
  struct Open {
    bool map;
    size_t index;
  };
  std::vector<Open> open;  // the group itself is a map
  auto name = [&](size_t i) { return ItemName(option, i, texts[i]); };
  for (size_t i = 0; i < items.size(); i++) {
    const ItemType t = items[i].descriptor.type;
    const bool inMap = open.empty() || open.back().map;
    const bool labelled = t == ItemType::Int || t == ItemType::Text || t == ItemType::Bytes ||
                          t == ItemType::OpenMap || t == ItemType::OpenArray;
    if (inMap && labelled && items[i].label.empty())
      throw UsageError(name(i) + ": an entry of a map needs a label (KIND:LABEL=VALUE)");
    if (t == ItemType::OpenMap || t == ItemType::OpenArray)
      open.push_back({t == ItemType::OpenMap, i});
    if (t == ItemType::CloseMap || t == ItemType::CloseArray) {
      const bool map = t == ItemType::CloseMap;
      const char *kind = map ? "map" : "array";
      if (open.empty())
        throw UsageError(name(i) + ": closes " + (map ? "a map" : "an array") +
                         ", but none is open");
      if (open.back().map != map)
        throw UsageError(name(i) + ": closes a " + kind + ", but the open container is the " +
                         (map ? "array" : "map") + " of " + name(open.back().index));
      open.pop_back();
    }
  }
  if (!open.empty())
    throw UsageError(name(open.back().index) + ": opens " +
                     (open.back().map ? "a map that no end-map" : "an array that no end-array") +
                     " closes");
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
    request->app.permissions = {TLOC_FINE_LOCATION_PERMISSION};
  else
    request->app.permissions = a.permissions;
}

// The data items in the order given: the nonce, then group 1, then group 3;
// *names says how each was asked for.
std::vector<lumio::ClientItem> Items(const IssueArgs &a, std::vector<std::string> *names) {
  std::vector<lumio::ClientItem> items;
  if (!a.nonce.empty()) {
    Bytes nonce;
    if (!ParseHex(a.nonce, &nonce) || nonce.empty())
      throw UsageError("--nonce " + a.nonce + ": expected hex digit pairs");
    items.push_back(NonceItem(nonce));
    names->push_back("--nonce " + a.nonce);
  }
  std::vector<lumio::ClientItem> group;
  for (const std::string &s : a.items) group.push_back(ParseItem(s, kGroupClient, "--item"));
  CheckNesting(a.items, group, "--item");
  for (size_t i = 0; i < a.items.size(); i++) names->push_back(ItemName("--item", i, a.items[i]));
  items.insert(items.end(), group.begin(), group.end());
  if (!a.ta_items.empty() && a.caller != "ta")
    throw UsageError(
        "--ta-item adds to group 3, which takes items from a TA caller only "
        "(--caller ta); the TA refuses it from an application with " +
        ResultLine(LUMIO_ERR_GROUP_NOT_ALLOWED));
  group.clear();
  for (const std::string &s : a.ta_items) group.push_back(ParseItem(s, kGroupTa, "--ta-item"));
  CheckNesting(a.ta_items, group, "--ta-item");
  for (size_t i = 0; i < a.ta_items.size(); i++)
    names->push_back(ItemName("--ta-item", i, a.ta_items[i]));
  items.insert(items.end(), group.begin(), group.end());
  return items;
}

// Which step refused, with the result in words, and advice about the recipient.
void ReportFailure(const IssueArgs &a, const IssueRequest &request,
                   const std::vector<std::string> &item_names, const lumio::TokenOutcome &out) {
  std::string where = lumio::TokenStepName(out.step);
  if (out.step == lumio::TokenStep::kAddDataItem)
    where += " of " + (out.item < item_names.size() ? item_names[out.item]
                                                    : "item " + std::to_string(out.item + 1));
  std::cerr << "lumiotoken issue: " << where << " failed: " << ResultLine(out.result) << "\n";
  // The recipient's own failures: at Start, or the COSE encryption of GetSize.
  const bool cose = IsCosePath(request.options);
  if (out.step == lumio::TokenStep::kStart ||
      (out.step == lumio::TokenStep::kGetSize && out.result == LUMIO_ERR_ENCRYPTION)) {
    const std::string advice =
        RecipientAdvice(request.recipient, static_cast<uint32_t>(out.result), cose);
    if (!advice.empty())
      std::cerr << "lumiotoken issue: --recipient " << a.recipient << ": " << advice << "\n";
  }
}

}  // namespace

int RunIssue(const IssueArgs &a) {
  IssueRequest request;
  request.recipient = ReadInput(a.recipient, "recipient certificate", kCertFileLimit);
  request.options = OptionsWord(a);
  request.key_id = KeyId(a, request.options);
  SetCaller(a, &request);
  std::vector<std::string> itemNames;
  request.items = Items(a, &itemNames);
  if (a.output.empty()) throw UsageError("-o FILE is required (- for standard output)");

  // Debug lines (hex dumps, location progress) only with -v, as on a device.
  host::logs().set_debug(a.verbose);
  if (a.verbose) host::logs().echo_to(stderr);
  host::Device device = UseDevice(a.device);
  lumio::TokenOutcome out = IssueToken(request);
  if (out.result != 0) {
    ReportFailure(a, request, itemNames, out);
    return kExitFailure;
  }
  WriteOutput(a.output, out.token);
  // What was issued goes beside the token: to standard error when the token
  // takes standard output.
  std::ostream &info = a.output == "-" ? std::cerr : std::cout;
  const char *path = IsCosePath(request.options) ? "cose" : "cms";
  if (a.json) {
    json j = json::object();
    j["path"] = path;
    j["options"] = HexWord(request.options);
    j["key_id"] = request.key_id;
    j["size"] = out.token.size();
    j["device"] = device.dir.string();
    j["output"] = a.output;
    info << Dump(j);
  } else {
    info << "issued a " << out.token.size() << "-byte "
         << (IsCosePath(request.options) ? "COSE" : "CMS") << "-path token (signing key ID "
         << request.key_id << ", options " << HexWord(request.options) << ") on device "
         << device.dir.string() << (a.output == "-" ? "" : " -> " + a.output) << "\n";
  }
  return kExitOk;
}

}  // namespace lt
