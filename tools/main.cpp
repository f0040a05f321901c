// lumiotoken: issue, inspect and verify attestation tokens on an emulated
// device; the command line. Each subcommand is one Add* function that
// declares its options and, once parsed, the command it runs.
#include <cbor/configuration.h>
#include <openssl/crypto.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <memory>

#include "service/serve_command.h"
#include "tools/commands.h"
#include "tools/refuse_empty.h"
#include "tools/util.h"

// The TA's version property (shell/entry.cpp): the tools are released with it.
extern "C" const char ta_version[];

namespace {

// The command the parsed subcommand runs; set by the subcommand's callback.
using Run = std::function<int()>;

constexpr const char *kFooter =
    "Exit status: 0 success; 1 a token, verification or device failure, or an inspected token\n"
    "whose appraisal is not affirming; 2 a usage error.\n"
    "Without --device, demo, issue and device use the default device in\n"
    "$XDG_STATE_HOME/lumiotoken (or ~/.local/state/lumiotoken), made on first use; inspect\n"
    "trusts only the keys its command line names, and never makes or changes a device.";

void AddDeviceOption(CLI::App *cmd, std::string *dir) {
  cmd->add_option("--device", *dir, "Device directory (default: the built-in default device)")
      ->type_name("DIR");
}

// A repeatable option taking one value per occurrence: `--trust A TOKEN`
// leaves TOKEN to the positional argument.
CLI::Option *Repeatable(CLI::Option *opt) {
  return opt->expected(1)->allow_extra_args(false)->multi_option_policy(
      CLI::MultiOptionPolicy::TakeAll);
}

std::string VersionText() {
  return std::string("lumiotoken ") + ta_version +
         " (the TA and its tools; verifier with libcbor " + std::to_string(CBOR_MAJOR_VERSION) +
         "." + std::to_string(CBOR_MINOR_VERSION) + "." + std::to_string(CBOR_PATCH_VERSION) +
         " and " + OpenSSL_version(OPENSSL_VERSION) + ")";
}

void AddDemo(CLI::App &app, Run *run) {
  struct Args {
    std::string device;
    bool verbose = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App *cmd = app.add_subcommand("demo",
                                     "Issue a COSE-path and a CMS-path token for the bundled demo "
                                     "recipient, verify both, print their claims");
  AddDeviceOption(cmd, &a->device);
  cmd->add_flag("-v,--verbose", a->verbose, "Echo the TA's log to standard error");
  cmd->callback([a, run] { *run = [a] { return lt::RunDemo(a->device, a->verbose); }; });
}

void AddIssue(CLI::App &app, Run *run) {
  auto a = std::make_shared<lt::IssueArgs>();
  CLI::App *cmd = app.add_subcommand(
      "issue", "Issue a token: Start, AddDataItem..., GetSize, GetBytes, Finish");
  cmd->add_option("--recipient", a->recipient,
                  "Recipient certificate bundle (PEM or DER; the first certificate counts; at "
                  "most " +
                      lt::LimitText(lt::kCertFileLimit) + ")")
      ->type_name("CERT")
      ->required();
  cmd->add_option("--path", a->path, "cose (options bit 9) or cms (the default)")
      ->type_name("PATH")
      ->check(CLI::IsMember({"cose", "cms"}));
  CLI::Option *keyId =
      cmd->add_option("--key-id", a->key_id,
                      "Signing key ID (default 9, the device key; with --test-keys on the COSE "
                      "path 5, the null test key; 1 and 11 are the published demo key)")
          ->type_name("N");
  cmd->add_option("--options", a->options,
                  "The whole options word (decimal or 0x...); the flags are OR-ed in")
      ->type_name("WORD");
  cmd->add_flag("--simulated", a->simulated, "Simulated data (options bit 0)");
  cmd->add_flag("--test-keys", a->test_keys,
                "Insecure test keys (options bit 61; on the COSE path the key ID becomes 5)");
  cmd->add_flag("--location", a->location, "Collect the location claim (options bit 2)");
  cmd->add_flag("--with-app-cert", a->with_app_cert,
                "The application claim carries the caller's certificate (bit 1)");
  cmd->add_option("--caller", a->caller, "app (a rich-OS application, default) or ta (another TA)")
      ->type_name("CALLER")
      ->check(CLI::IsMember({"app", "ta"}));
  cmd->add_flag("--legacy-creds", a->legacy_creds,
                "Send the caller's credentials as the fixed credential record");
  const std::string itemHelp =
      "; KIND is int, text, bytes (hex) or cbor (hex of one item); raw:COUNT=HEX sends type 3 "
      "with that count as it stands; map[:LABEL] and array[:LABEL] open a container, end-map and "
      "end-array close one; VALUE @FILE takes the bytes (or text) of FILE, at most " +
      lt::LimitText(lt::kItemFileLimit) + " (repeatable, in order)";
  Repeatable(cmd->add_option("--item", a->items, "Client item of group 1" + itemHelp))
      ->type_name("KIND:LABEL=VALUE");
  Repeatable(
      cmd->add_option("--ta-item", a->ta_items, "Item of group 3, with --caller ta" + itemHelp))
      ->type_name("KIND:LABEL=VALUE");
  cmd->add_option("--nonce", a->nonce, "Add the byte string item \"Nonce\" (hex) to group 1")
      ->type_name("HEX");
  AddDeviceOption(cmd, &a->device);
  cmd->add_option("-o,--output", a->output, "Where the token goes (- for standard output)")
      ->type_name("FILE")
      ->required();
  CLI::Option *uid =
      cmd->add_option("--uid", a->uid, "Caller's user ID (default 10123)")->type_name("N");
  cmd->add_option("--app-name", a->app_name,
                  "Caller's name (default com.example.app; with --caller ta the TA's)")
      ->type_name("NAME");
  CLI::Option *appCert =
      cmd->add_option("--app-cert", a->app_cert, "Caller's signing certificate (PEM or DER)")
          ->type_name("FILE");
  CLI::Option *perm =
      Repeatable(cmd->add_option("--permission", a->permissions,
                                 "A permission of the caller (repeatable; default: fine location)"))
          ->type_name("NAME");
  cmd->add_flag("--no-permissions", a->no_permissions, "The caller holds no permission")
      ->excludes(perm);
  cmd->add_flag("-v,--verbose", a->verbose, "Echo the TA's log to standard error");
  cmd->add_flag("--json", a->json,
                "Say what was issued as one JSON object (path, options, key_id, size, device, "
                "output)");
  cmd->callback([a, run, uid, appCert, keyId] {
    a->uid_given = uid->count() > 0;
    a->key_id_given = keyId->count() > 0;
    a->app_cert_given = appCert->count() > 0;
    *run = [a] { return lt::RunIssue(*a); };
  });
}

void AddInspect(CLI::App &app, Run *run) {
  auto a = std::make_shared<lt::InspectArgs>();
  CLI::App *cmd = app.add_subcommand(
      "inspect",
      "Decrypt a token, verify its signature and its recipient, print its claims and appraise it");
  cmd->add_option(
         "TOKEN", a->token,
         "The token (- for standard input; at most " + lt::LimitText(lt::kTokenFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  cmd->add_option("--key", a->key,
                  "The recipient's RSA private key (PEM or DER; at most " +
                      lt::LimitText(lt::kKeyFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  cmd->add_option("--cert", a->cert,
                  "The recipient's certificate (at most " + lt::LimitText(lt::kCertFileLimit) +
                      "): binds the token to this recipient (CMS: the subject the service "
                      "signature covers; COSE: the SKID). Default: a certificate in the key "
                      "file; without one a CMS token's binding is unchecked")
      ->type_name("CERT");
  cmd->add_option("--device", a->trust_choice.device,
                  "Trust an emulated device's keys: its key service's and its token signing "
                  "service's (read only; never the default device unless named)")
      ->type_name("DIR");
  Repeatable(cmd->add_option("--trust", a->trust_choice.trust,
                             "Trust a P-256 public key (PEM/DER, or a certificate; at most " +
                                 lt::LimitText(lt::kKeyFileLimit) +
                                 ") as the signer its own key identifier names (repeatable)"))
      ->type_name("PUBKEY");
  Repeatable(cmd->add_option("--trust-kid", a->trust_choice.trust_kid,
                             "Trust a public key as the signer of key identifier KID (hex), e.g. "
                             "the device form 09 || device ID of signing key ID 9 (repeatable)"))
      ->type_name("KID=PUBKEY");
  cmd->add_flag("--trust-demo-key", a->trust_choice.demo_key,
                "Accept the published demo key (key IDs 1 and 11): its signatures are shown, "
                "never verified");
  cmd->add_flag("--json", a->json, "Print one JSON object (with the appraisal)");
  cmd->add_option_function<std::string>(
         "--expect-nonce", [a](const std::string &v) { a->expect_nonce = v; },
         "Appraisal: the \"Nonce\" item sent")
      ->type_name("HEX");
  cmd->add_option_function<std::string>(
         "--max-age", [a](const std::string &v) { a->max_age = v; },
         "Appraisal: the TA's \"Time\" at most this old (and required)")
      ->type_name("SECONDS");
  cmd->add_flag("--production", a->production,
                "Appraisal: simulated data, test keys and published keys contraindicate");
  cmd->add_option_function<std::string>(
         "--expect-app", [a](const std::string &v) { a->expect_app = v; },
         "Appraisal: the calling application's (or TA's) \"Name\"")
      ->type_name("NAME");
  cmd->add_option_function<std::string>(
         "--expect-cert-hash", [a](const std::string &v) { a->expect_cert_hash = v; },
         "Appraisal: the calling application's \"CertHash\"")
      ->type_name("HEX");
  cmd->add_option_function<std::string>(
         "--at", [a](const std::string &v) { a->at = v; },
         "Appraisal: appraise as at this time (default: now)")
      ->type_name("SECONDS");
  cmd->add_option_function<std::string>(
         "--ear", [a](const std::string &v) { a->ear = v; },
         "Write the appraisal as an EAR (draft-ietf-rats-ear), a JWT signed ES256 with --ear-key "
         "(- for standard output)")
      ->type_name("FILE");
  cmd->add_option_function<std::string>(
         "--ear-key", [a](const std::string &v) { a->ear_key = v; },
         "The verifier's P-256 private key (PEM or DER) that signs the EAR")
      ->type_name("KEY");
  cmd->add_flag("--no-appraisal", a->no_appraisal,
                "No appraisal: exit 0 for any token that verifies");
  cmd->add_option("--payload", a->payload,
                  "Also write the decrypted, still signed content to FILE: the COSE_Sign1, or "
                  "the CMS path's service-signed array (for checking with other tools)")
      ->type_name("FILE");
  cmd->callback([a, run] {
    a->verifier_build = std::string("lumiotoken ") + ta_version;
    *run = [a] { return lt::RunInspect(*a); };
  });
}

void AddCert(CLI::App &app, Run *run) {
  struct Args {
    std::string file;
    bool json = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App *cmd = app.add_subcommand(
      "cert", "Show what the TA's recipient set-up takes from a certificate bundle");
  cmd->add_option("CERT", a->file,
                  "Certificate bundle, PEM or DER (- for standard input; at most " +
                      lt::LimitText(lt::kCertFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  cmd->add_flag("--json", a->json, "Print one JSON object");
  cmd->callback([a, run] { *run = [a] { return lt::RunCert(a->file, a->json); }; });
}

void AddDeviceInit(CLI::App *device, Run *run) {
  auto dir = std::make_shared<std::string>();
  CLI::App *cmd = device->add_subcommand("init", "Create a device directory with fresh secrets");
  cmd->add_option("DIR", *dir, "The new device's directory")->type_name("PATH")->required();
  cmd->callback([dir, run] { *run = [dir] { return lt::RunDeviceInit(*dir); }; });
}

void AddDeviceShow(CLI::App *device, Run *run) {
  struct Args {
    std::string dir;
    bool json = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App *cmd = device->add_subcommand(
      "show",
      "Print every part of a device with its state: lock, facts, storage, secrets (never their "
      "contents), signing keys; exit 1 naming each broken part");
  AddDeviceOption(cmd, &a->dir);
  cmd->add_flag("--json", a->json, "Print one JSON object");
  cmd->callback([a, run] { *run = [a] { return lt::RunDeviceShow(a->dir, a->json); }; });
}

void AddDevicePubkey(CLI::App *device, Run *run) {
  struct Args {
    std::string dir, key_id;
    bool service = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App *cmd = device->add_subcommand(
      "pubkey",
      "Export a public key as PEM: the key of a signing key ID, or the token signing service's");
  CLI::Option *keyId =
      cmd->add_option(
             "--key-id", a->key_id,
             "Signing key ID (9/10 key service, 1/11 demo key; one the TA refuses is a usage "
             "error, exit 2; one without a key in this build a failure, exit 1)")
          ->type_name("N");
  cmd->add_flag("--service", a->service, "The token signing service's key")->excludes(keyId);
  AddDeviceOption(cmd, &a->dir);
  cmd->callback([a, run, keyId] {
    const std::optional<std::string> id =
        keyId->count() > 0 ? std::optional<std::string>(a->key_id) : std::nullopt;
    *run = [a, id] { return lt::RunDevicePubkey(a->dir, id, a->service); };
  });
}

void AddDevice(CLI::App &app, Run *run) {
  CLI::App *cmd =
      app.add_subcommand("device", "Create, show and export the keys of an emulated device");
  cmd->require_subcommand(1);
  AddDeviceInit(cmd, run);
  AddDeviceShow(cmd, run);
  AddDevicePubkey(cmd, run);
}

void AddCbor(CLI::App &app, Run *run) {
  auto file = std::make_shared<std::string>();
  CLI::App *cmd = app.add_subcommand(
      "cbor", "Print a CBOR item in diagnostic notation (the verifier's decoder, libcbor)");
  cmd->add_option(
         "FILE", *file,
         "The item (- for standard input; at most " + lt::LimitText(lt::kCborFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  cmd->callback([file, run] { *run = [file] { return lt::RunCbor(*file); }; });
}

// "lumiotoken" and the subcommands named on the command line, as far as
// they are subcommands ("lumiotoken device show"); *next is the index of
// the first argument after them.
std::string CommandPath(CLI::App &app, const std::vector<std::string> &args, size_t *next,
                        CLI::App **leaf) {
  std::string path = "lumiotoken";
  CLI::App *cmd = &app;
  size_t i = 0;
  for (; i < args.size(); i++) {
    CLI::App *sub = nullptr;
    for (CLI::App *c : cmd->get_subcommands([](CLI::App *) { return true; }))
      if (c->get_name() == args[i]) sub = c;
    if (sub == nullptr) break;
    cmd = sub;
    path += " " + args[i];
  }
  *next = i;
  *leaf = cmd;
  return path;
}

// A usage error in the one voice of every message: "lumiotoken device:
// unknown command "frob"; see lumiotoken device --help".
int UsageMessage(const std::string &path, const std::string &text) {
  std::cerr << path << ": " << text << "; see " << path << " --help\n";
  return lt::kExitUsage;
}

// What CLI11 would say less clearly on a command that takes subcommands:
// an unknown or missing command, an unknown option. 0 when nothing is wrong.
int CheckCommandWord(CLI::App &app, const std::vector<std::string> &args) {
  size_t next = 0;
  CLI::App *cmd = nullptr;
  const std::string path = CommandPath(app, args, &next, &cmd);
  const std::vector<CLI::App *> subs = cmd->get_subcommands([](CLI::App *) { return true; });
  if (subs.empty()) return 0;
  std::string names;
  for (CLI::App *c : subs) names += (names.empty() ? "" : ", ") + c->get_name();
  if (next == args.size()) return UsageMessage(path, "a command is required (" + names + ")");
  const std::string &word = args[next];
  if (word == "-h" || word == "--help" || (cmd == &app && word == "--version")) return 0;
  if (!word.empty() && word[0] == '-') return UsageMessage(path, "unknown option \"" + word + "\"");
  return UsageMessage(path, "unknown command \"" + word + "\"");
}

// An option the command does not have, named before CLI11 would report a
// missing required option instead. 0 when every option is known.
int CheckOptions(CLI::App *leaf, const std::string &path, const std::vector<std::string> &args,
                 size_t from) {
  if (leaf->get_allow_extras()) return 0;  // serve: its program checks its own
  for (size_t i = from; i < args.size(); i++) {
    const std::string &word = args[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) continue;
    const std::string name = word.substr(0, word.find('='));
    const CLI::Option *opt = leaf->get_option_no_throw(name);
    if (opt == nullptr) return UsageMessage(path, "unknown option \"" + name + "\"");
    if (name.size() == word.size() && opt->get_items_expected_min() > 0) i++;  // its value
  }
  return 0;
}

// CLI11's sentences as a clause after the prefix: "the following ...".
std::string Clause(std::string text) {
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Runs the parsed command: its failures become exit statuses and messages.
int RunCommand(const std::string &path, const Run &run) {
  int rc = lt::kExitUsage;
  try {
    rc = run ? run() : lt::kExitUsage;
  } catch (const lt::UsageError &e) {
    rc = UsageMessage(path, e.what());
  } catch (const std::exception &e) {
    std::cerr << path << ": " << e.what() << "\n";
    rc = lt::kExitFailure;
  }
  // Whatever a command printed must really have been written.
  std::string why;
  if (!lt::CloseStandardOutput(&why)) {
    std::cerr << path << ": cannot write to standard output: " << why << "\n";
    if (rc == lt::kExitOk) rc = lt::kExitFailure;
  }
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"lumiotoken - attestation tokens from the lumiotoken TA on an emulated device"};
  app.name("lumiotoken");
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText());
  Run run;
  AddDemo(app, &run);
  AddIssue(app, &run);
  AddInspect(app, &run);
  AddCert(app, &run);
  AddDevice(app, &run);
  AddCbor(app, &run);
  lt::service::AddServeCommand(&app, &run);
  lt::RefuseEmptyValues(&app);
  std::vector<std::string> args(argv + 1, argv + argc);
  // `lumiotoken help [COMMAND...]` is `lumiotoken [COMMAND...] --help`.
  if (!args.empty() && args[0] == "help") {
    args.erase(args.begin());
    args.push_back("--help");
  }
  if (const int rc = CheckCommandWord(app, args); rc != 0) return rc;
  size_t next = 0;
  CLI::App *leaf = nullptr;
  const std::string path = CommandPath(app, args, &next, &leaf);
  if (const int rc = CheckOptions(leaf, path, args, next); rc != 0) return rc;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::Success &e) {
    return app.exit(e) == 0 ? lt::kExitOk : lt::kExitUsage;
  } catch (const CLI::ParseError &e) {
    return UsageMessage(path, Clause(e.what()));
  }
  return RunCommand(path, run);
}
