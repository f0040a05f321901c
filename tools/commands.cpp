#include "tools/commands.h"

#include <openssl/rand.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "context/options.h"
#include "platform/host/control/control.h"
#include "platform/host/services/storage.h"
#include "tools/cbor_view.h"
#include "tools/cert_info.h"
#include "tools/device_keys.h"
#include "tools/issue.h"
#include "tools/report.h"
#include "tools/result_text.h"
#include "tools/text.h"
#include "verifier/crypto.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

constexpr const char *kFineLocation = "android.permission.ACCESS_FINE_LOCATION";
constexpr uint32_t kDefaultUid = 10123;

bool IsCosePath(uint64_t options) {
  return (options & LUMIO_OPT_COSE) != 0 && (options & LUMIO_OPT_CMS) == 0;
}

uint32_t ParseU32Arg(const std::string &text, const char *option) {
  uint64_t v = 0;
  if (!ParseU64(text, &v) || v > UINT32_MAX)
    throw UsageError(std::string(option) + " " + text + ": expected an unsigned 32-bit number");
  return static_cast<uint32_t>(v);
}

constexpr mode_t kSecretMode = 0600;

std::string ModeText(const host::DeviceFileState &f) {
  if (f.status == host::FileStatus::kAbsent) return "missing";
  if (f.status == host::FileStatus::kFailed) return f.error;
  if (f.link) return "a link, not followed";
  if (!f.plain) return "not a plain file";
  char buf[8];
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(f.mode));
  return buf;
}

// The salt as it really is: absent, valid, or broken with its size.
std::string SaltLine(const host::Device &d) {
  const host::DeviceFileState f = host::InspectDeviceFile(d, host::kSaltFileName);
  switch (f.status) {
    case host::FileStatus::kAbsent:
      return "salt absent: the first token with a derived DevID makes it";
    case host::FileStatus::kFailed:
      return "salt broken: " + f.error;
    case host::FileStatus::kOk:
      break;
  }
  if (!f.plain) return "salt broken: " + ModeText(f);
  if (f.size != host::kSaltFileSize)
    return "salt broken: " + std::to_string(f.size) + " bytes, not " +
           std::to_string(host::kSaltFileSize) +
           "; tokens with a derived DevID fail until the "
           "device's storage is reset";
  return "salt valid, " + std::to_string(f.size) + " bytes";
}

}  // namespace

host::Device UseDevice(const std::string &dir) {
  // One TA session per process: the device stays locked until the command ends.
  static host::DeviceLock lock;
  host::Device d;
  std::string err;
  if (dir.empty()) {
    if (!host::OpenDefaultDevice(&d, &lock, &err)) throw Failure("default device: " + err);
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(dir) / host::kDeviceFileName, ec))
      throw UsageError("--device " + dir + ": not a device directory (no " + host::kDeviceFileName +
                       "; `lumiotoken device init " + dir + "` makes one)");
    if (!host::LockDevice(dir, &lock, &err)) throw Failure(err);
    if (!host::LoadDevice(dir, host::SecretsMode::kRequire, &d, &err)) throw Failure(err);
  }
  if (!host::InstallDevice(d, &err)) throw Failure(err);
  return d;
}

// ---- issue ----------------------------------------------------------------

int RunIssue(const IssueArgs &a) {
  IssueRequest request;
  request.recipient = ReadInput(a.recipient, "recipient certificate", kCertFileLimit);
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
  request.options = options;
  request.key_id = ParseU32Arg(a.key_id, "--key-id");

  if (a.caller == "ta") {
    if (a.uid_given || a.app_cert_given || !a.permissions.empty() || a.no_permissions ||
        a.legacy_creds)
      throw UsageError(
          "--uid, --app-cert, --permission, --no-permissions and --legacy-creds describe a rich-OS "
          "caller; "
          "they do not go with --caller ta");
    request.caller = CallerKind::kTa;
    if (!a.app_name.empty()) request.ta_name = a.app_name;
  } else {
    request.caller = CallerKind::kApp;
    request.legacy_creds = a.legacy_creds;
    request.app.uid = a.uid.empty() ? kDefaultUid : ParseU32Arg(a.uid, "--uid");
    if (!a.app_name.empty()) request.app.name = a.app_name;
    if (!a.app_cert.empty()) {
      std::optional<CertSummary> c =
          LoadCertificate(ReadInput(a.app_cert, "application certificate", kCertFileLimit));
      if (!c) throw UsageError("--app-cert " + a.app_cert + ": not a certificate in PEM or DER");
      request.app.certs.push_back(c->der);
    }
    if (a.no_permissions)
      request.app.permissions.clear();
    else if (a.permissions.empty())
      request.app.permissions = {kFineLocation};
    else
      request.app.permissions = a.permissions;
  }
  if (!a.nonce.empty()) {
    Bytes nonce;
    if (!ParseHex(a.nonce, &nonce) || nonce.empty())
      throw UsageError("--nonce " + a.nonce + ": expected hex digit pairs");
    request.items.push_back(NonceItem(nonce));
  }
  constexpr uint32_t kGroupClient = 1, kGroupTa = 3;
  for (const std::string &s : a.items)
    request.items.push_back(ParseItem(s, kGroupClient, "--item"));
  if (!a.ta_items.empty() && a.caller != "ta")
    throw UsageError(
        "--ta-item adds to group 3, which takes items from a TA caller only "
        "(--caller ta); the TA refuses it from an application with 34");
  for (const std::string &s : a.ta_items)
    request.items.push_back(ParseItem(s, kGroupTa, "--ta-item"));
  if (a.output.empty()) throw UsageError("-o FILE is required (- for standard output)");

  // Debug lines (hex dumps, location progress) only with -v, as on a device.
  host::logs().set_debug(a.verbose);
  if (a.verbose) host::logs().echo_to(stderr);
  host::Device device = UseDevice(a.device);
  lumio::TokenOutcome out = IssueToken(request);
  if (out.result != 0) {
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
    return kExitFailure;
  }
  WriteOutput(a.output, out.token);
  std::ostream &info = a.output == "-" ? std::cerr : std::cout;
  info << "issued a " << out.token.size() << "-byte " << (IsCosePath(options) ? "COSE" : "CMS")
       << "-path token (signing key ID " << request.key_id << ", options " << HexWord(options)
       << ") on device " << device.dir.string() << (a.output == "-" ? "" : " -> " + a.output)
       << "\n";
  return kExitOk;
}

// ---- inspect --------------------------------------------------------------

int RunInspect(const InspectArgs &a) {
  VerifyInput in;
  in.token = ReadInput(a.token, "token", kTokenFileLimit);
  const Bytes keyFile = ReadInput(a.key, "recipient key", kKeyFileLimit);
  Pkey key = LoadPrivateKey(keyFile);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    throw UsageError(
        "--key " + a.key +
        ": not an RSA private key in PEM or DER (an encrypted key must be decrypted first)");
  in.recipient_key = key.get();
  if (!a.cert.empty()) {
    std::optional<CertSummary> c =
        LoadCertificate(ReadInput(a.cert, "recipient certificate", kCertFileLimit));
    if (!c) throw UsageError("--cert " + a.cert + ": not a certificate in PEM or DER");
    if (!CertMatchesKey(c->der, key.get()))
      throw UsageError("--cert " + a.cert + ": its public key is not the one of --key " + a.key);
    in.recipient_cert = c->der;
  } else if (std::optional<CertSummary> c = LoadCertificate(keyFile)) {
    if (CertMatchesKey(c->der, key.get()))
      in.recipient_cert = c->der;  // a key file that carries its certificate too
  }
  AppraisalPolicy policy;
  if (!a.expect_nonce.empty()) {
    Bytes n;
    if (!ParseHex(a.expect_nonce, &n) || n.empty())
      throw UsageError("--expect-nonce " + a.expect_nonce + ": expected hex digit pairs");
    policy.nonce = n;
  }
  if (!a.expect_cert_hash.empty()) {
    Bytes h;
    if (!ParseHex(a.expect_cert_hash, &h) || h.empty())
      throw UsageError("--expect-cert-hash " + a.expect_cert_hash + ": expected hex digit pairs");
    policy.app_cert_hash = h;
  }
  if (!a.max_age.empty()) {
    uint64_t age = 0;
    if (!ParseU64(a.max_age, &age))
      throw UsageError("--max-age " + a.max_age + ": expected a number of seconds");
    policy.max_age = age;
  }
  if (!a.at.empty()) {
    int64_t at = 0;
    if (!ParseI64(a.at, &at)) throw UsageError("--at " + a.at + ": expected seconds since 1970");
    policy.now = at;
  } else {
    policy.now = static_cast<int64_t>(time(nullptr));
  }
  policy.production = a.production;
  if (!a.expect_app.empty()) policy.app_name = a.expect_app;

  TrustStore store;
  if (a.no_device) {
    if (!a.device.empty()) throw UsageError("--no-device contradicts --device " + a.device);
    store = BuildTrustStore(nullptr, a.trust);
  } else {
    host::Device device = UseDevice(a.device);
    store = BuildTrustStore(&device, a.trust);
  }
  in.trust = &store;
  const Verification v = VerifyToken(in);
  const Appraisal appraisal = AppraiseToken(v, policy);
  const Appraisal *shown = a.no_appraisal ? nullptr : &appraisal;
  std::cout << (a.json ? VerificationJson(v, shown) : VerificationReport(v, shown));
  if (!v.verified()) {
    std::cerr << "lumiotoken inspect: " << a.token << ": "
              << EscapeText(
                     v.error ? *v.error
                     : v.signature == SignatureStatus::kTestValue
                         ? std::string("not signed: test mode puts a fixed test value where the "
                                       "signature goes")
                         : std::string("not verified"))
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

// ---- cert -----------------------------------------------------------------

int RunCert(const std::string &file, bool json_out) {
  const Bytes bundle = ReadInput(file, "certificate", kCertFileLimit);
  CertInfo c = InspectCertificate(bundle);
  auto opt = [&](bool have, const Bytes &b) { return have ? json(Hex(b)) : json(nullptr); };
  if (json_out) {
    json j = json::object();
    j["subject"] = c.parsed ? json(Subject(c.subject)) : json(nullptr);
    j["subject_der"] = opt(c.parsed, c.subject);
    j["issuer"] = c.parsed ? json(Subject(c.issuer)) : json(nullptr);
    j["issuer_der"] = opt(c.parsed, c.issuer);
    j["serial"] = opt(c.parsed, c.serial);
    j["skid"] = c.skid ? json(Hex(*c.skid)) : json(nullptr);
    j["spki_der"] = opt(c.parsed, c.spki);
    j["key_algorithm"] = c.parsed ? json(c.key_algorithm) : json(nullptr);
    j["bits"] = c.parsed ? json(c.bits) : json(nullptr);
    j["certificates"] = c.certificates;
    j["result"] = c.result_cms;
    j["result_text"] = ResultLine(c.result_cms);
    j["result_cose"] = c.result_cose;
    if (!c.parse_error.empty()) j["error"] = c.parse_error;
    if (!c.advice.empty()) j["advice"] = c.advice;
    std::cout << Dump(j);
  } else {
    std::string s;
    if (c.parsed) {
      s += "certificate: the first of " + std::to_string(c.certificates) +
           " in the bundle (the recipient set-up uses it)\n";
      s += "subject:     " + Subject(c.subject) + "\n             " + Hex(c.subject) + "\n";
      s += "issuer:      " + Subject(c.issuer) + "\n             " + Hex(c.issuer) + "\n";
      s += "serial:      " + Hex(c.serial) + "\n";
      s += "SKID:        " + (c.skid ? Hex(*c.skid) : std::string("absent")) + "\n";
      s += "key:         " + c.key_algorithm +
           (c.bits ? ", " + std::to_string(c.bits) + " bits" : "") + "\n";
      s += "SPKI:        " + Hex(c.spki) + "\n";
    }
    if (!c.parse_error.empty()) s += "parser:      " + c.parse_error + "\n";
    if (!c.advice.empty()) s += "advice:      " + c.advice + "\n";
    s += "CMS path:    " + std::string(c.result_cms == 0 ? "usable" : "refused") + " (" +
         ResultLine(c.result_cms) + ")\n";
    s += "COSE path:   " + std::string(c.result_cose == 0 ? "usable" : "refused") + " (" +
         ResultLine(c.result_cose) + ")\n";
    std::cout << s;
  }
  return c.result_cms == 0 ? kExitOk : kExitFailure;
}

// ---- device ---------------------------------------------------------------

int RunDeviceInit(const std::string &dir) {
  host::DeviceFacts facts = host::DefaultDeviceFacts();
  uint8_t id[8];
  if (RAND_bytes(id, sizeof id) != 1) throw Failure("the random generator failed");
  facts.device_id = 0;
  for (uint8_t b : id) facts.device_id = facts.device_id << 8 | b;
  host::Device d;
  std::string err;
  if (!host::CreateDevice(dir, facts, &d, &err)) throw Failure(err);
  std::cout << "created device " << dir << " (device ID " << HexWord(facts.device_id)
            << "): " << host::kDeviceFileName
            << ", secure storage sfs/, fresh secrets in secrets/ (0600)\n";
  return kExitOk;
}

int RunDeviceShow(const std::string &dir) {
  host::Device d = UseDevice(dir);
  std::string s;
  s += "device " + d.dir.string() + (dir.empty() ? " (the default device)" : "") + "\n";
  s += host::kDeviceFileName + std::string(":\n") + host::DeviceFactsToJson(d.facts);
  s += "secure storage: " + d.storage_root().string() + " (" + SaltLine(d) + ")\n";
  std::string warnings;
  s += "secrets (never shown) in " + d.secrets_dir().string() + ":\n";
  for (const char *rel :
       {host::kKeyServiceSecretName, host::kTokenSigningKeyName, host::kSecureChannelKeyName}) {
    const host::DeviceFileState f = host::InspectDeviceFile(d, rel);
    const std::string name = fs::path(rel).filename().string();
    s += "  " + name + " (" + ModeText(f) + ")\n";
    if (f.status == host::FileStatus::kOk && (f.mode & ~kSecretMode) != 0)
      warnings += "lumiotoken: warning: " + (d.dir / rel).string() + " has mode " + ModeText(f) +
                  ", wider than 0600: `chmod 600` it\n";
  }
  s += "signing keys (the key identifiers tokens carry; `lumiotoken device pubkey` exports the "
       "keys):\n";
  Bytes devId;
  for (int i = 7; i >= 0; i--) devId.push_back(static_cast<uint8_t>(d.facts.device_id >> (8 * i)));
  struct Row {
    uint32_t id;
    const char *role;
    bool deviceForm;
  };
  for (const Row &row :
       {Row{9, "device key from the key service", true}, Row{10, "key module 4096", true},
        Row{1, "demo key, insecure", false}, Row{11, "demo key, insecure", true}}) {
    SigningKeyInfo k = SigningKeyPublic(row.id, d);
    std::string kid;
    if (k.found) {
      Bytes id = row.deviceForm ? Bytes(1 + devId.size()) : Bytes(1);
      id[0] = static_cast<uint8_t>(row.deviceForm ? row.id : 0);
      if (row.deviceForm) {
        std::copy(devId.begin(), devId.end(), id.begin() + 1);
      } else {
        const Bytes h = PointKeyId(k.key.point);
        id.resize(1 + h.size());
        std::copy(h.begin(), h.end(), id.begin() + 1);
      }
      kid = "kid " + Hex(id);
    }
    s += "  key ID " + std::to_string(row.id) + " (" + row.role +
         "): " + (k.found ? kid : k.error) + "\n";
  }
  SigningKeyInfo t = TokenSigningPublic(d);
  if (t.found) {
    s += "  token signing service (CMS path): kid " + Hex(PointKeyId(t.key.point)) + "\n";
  } else {
    s += "  token signing service (CMS path): " + t.error + "\n";
  }
  std::cout << s;
  std::cerr << warnings;
  return kExitOk;
}

int RunDevicePubkey(const std::string &dir, const std::optional<std::string> &key_id,
                    bool service) {
  if (service == key_id.has_value())
    throw UsageError("give exactly one of --key-id N and --service");
  const uint32_t id = key_id ? ParseU32Arg(*key_id, "--key-id") : 0;
  host::Device d = UseDevice(dir);
  SigningKeyInfo k = service ? TokenSigningPublic(d) : SigningKeyPublic(id, d);
  if (k.refused_id) throw UsageError("--key-id " + *key_id + ": " + k.error);
  if (!k.found) throw Failure(k.error);
  std::cout << P256Pem(k.key.point);
  return kExitOk;
}

// ---- cbor -----------------------------------------------------------------

int RunCbor(const std::string &file) {
  const Bytes data = ReadInput(file, "CBOR input", kCborFileLimit);
  CborNode n;
  std::string why;
  if (!DecodeCbor(data, &n, &why)) throw Failure(file + ": not one well-formed CBOR item: " + why);
  std::cout << Diag(n) << "\n";
  return kExitOk;
}

}  // namespace lt
