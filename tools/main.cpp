// lumiotoken: issue, inspect and verify attestation tokens on an emulated
// device; the command line.
#include <cbor/configuration.h>
#include <openssl/crypto.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>

#include "tools/commands.h"
#include "tools/util.h"

// The TA's version property (shell/entry.cpp): the tools are released with it.
extern "C" const char ta_version[];

namespace {

// The statuses promised here are produced at the end of main and by the commands' return values,
// so a change to either must be matched in this text.
constexpr const char *kFooter =
    "Exit status: 0 success; 1 a token, verification or device failure, or an inspected token\n"
    "whose appraisal is not affirming; 2 a usage error.\n"
    "Without --device, commands use the default device in $XDG_STATE_HOME/lumiotoken\n"
    "(or ~/.local/state/lumiotoken), made on first use.";

// CLI11 keeps a reference to the string and writes it during parsing, so it must outlive both the
// parse and the command. Each command passes a string of its own, which keeps its initial value
// when --device is absent.
void AddDevice(CLI::App *cmd, std::string *dir) {
  cmd->add_option("--device", *dir, "Device directory (default: the built-in default device)")
      ->type_name("DIR");
}

}  // namespace

// Works in three stages: declare all commands and bind their options to locals, parse, then run
// the one action that parsing chose. Standard output is closed last, because a failed write can
// still change the exit status.
int main(int argc, char **argv) {
  CLI::App app{"lumiotoken - attestation tokens from the lumiotoken TA on an emulated device"};
  app.name("lumiotoken");
  app.footer(kFooter);
  app.require_subcommand(1);
  // The libcbor numbers are macros fixed when this was compiled, whereas OpenSSL_version asks the
  // library that is loaded at run time. CLI11 reports --version by throwing from parse, so it
  // leaves through the ParseError handler below with status 0.
  app.set_version_flag(
      "--version",
      std::string("lumiotoken ") + ta_version + " (the TA and its tools; verifier with libcbor " +
          std::to_string(CBOR_MAJOR_VERSION) + "." + std::to_string(CBOR_MINOR_VERSION) + "." +
          std::to_string(CBOR_PATCH_VERSION) + " and " + OpenSSL_version(OPENSSL_VERSION) + ")");
  // Holds the chosen command until parsing is over. The callbacks only assign it, so a command
  // never starts on a line that later proves invalid, and its exceptions stay apart from parse
  // errors. The lambdas capture main's locals by reference, which works because run is called
  // while those locals are still alive.
  std::function<int()> run;

  // demo
  std::string demoDevice;
  bool demoVerbose = false;
  CLI::App *demo = app.add_subcommand("demo",
                                      "Issue a COSE-path and a CMS-path token for the bundled demo "
                                      "recipient, verify both, print their claims");
  AddDevice(demo, &demoDevice);
  demo->add_flag("-v,--verbose", demoVerbose, "Echo the TA's log to standard error");
  demo->callback([&] { run = [&] { return lt::RunDemo(demoDevice, demoVerbose); }; });

  // issue
  lt::IssueArgs ia;
  CLI::App *issue = app.add_subcommand(
      "issue", "Issue a token: Start, AddDataItem..., GetSize, GetBytes, Finish");
  // The limits in the help texts come from the same named constants through LimitText, so the
  // wording follows when a constant changes.
  issue
      ->add_option("--recipient", ia.recipient,
                   "Recipient certificate bundle (PEM or DER; the first certificate counts; at "
                   "most " +
                       lt::LimitText(lt::kCertFileLimit) + ")")
      ->type_name("CERT")
      ->required();
  // IsMember rejects other spellings during parsing, so a wrong path ends as a usage error before
  // RunIssue is reached.
  issue->add_option("--path", ia.path, "cose (options bit 9) or cms (the default)")
      ->type_name("PATH")
      ->check(CLI::IsMember({"cose", "cms"}));
  issue
      ->add_option("--key-id", ia.key_id,
                   "Signing key ID (default 9, the device key; 1, 5 and 11 are demo/test keys)")
      ->type_name("N");
  issue
      ->add_option("--options", ia.options,
                   "The whole options word (decimal or 0x...); the flags are OR-ed in")
      ->type_name("WORD");
  issue->add_flag("--simulated", ia.simulated, "Simulated data (options bit 0)");
  issue->add_flag("--test-keys", ia.test_keys,
                  "Insecure test keys (options bit 61; the COSE path then takes --key-id 5)");
  issue->add_flag("--location", ia.location, "Collect the location claim (options bit 2)");
  issue->add_flag("--with-app-cert", ia.with_app_cert,
                  "The application claim carries the caller's certificate (bit 1)");
  issue
      ->add_option("--caller", ia.caller, "app (a rich-OS application, default) or ta (another TA)")
      ->type_name("CALLER")
      ->check(CLI::IsMember({"app", "ta"}));
  issue->add_flag("--legacy-creds", ia.legacy_creds,
                  "Send the caller's credentials as the fixed credential record");
  // Shared by --item and --ta-item. It describes the grammar that ParseItem implements, so a new
  // kind has to be added here as well as there.
  const std::string itemHelp =
      "; KIND is int, text, bytes (hex) or cbor (hex of one item); raw:COUNT=HEX sends type 3 "
      "with that count as it stands; map[:LABEL] and array[:LABEL] open a container, end-map and "
      "end-array close one; VALUE @FILE takes the bytes (or text) of FILE, at most " +
      lt::LimitText(lt::kItemFileLimit) + " (repeatable, in order)";
  // One word is taken per occurrence, and TakeAll keeps every occurrence in command-line order.
  // That order matters for containers: --item map:M --item int:a=1 --item end-map puts a inside M.
  // Without TakeAll, CLI11 would refuse the second --item.
  issue->add_option("--item", ia.items, "Client item of group 1" + itemHelp)
      ->type_name("KIND:LABEL=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  issue->add_option("--ta-item", ia.ta_items, "Item of group 3, with --caller ta" + itemHelp)
      ->type_name("KIND:LABEL=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  issue->add_option("--nonce", ia.nonce, "Add the byte string item \"Nonce\" (hex) to group 1")
      ->type_name("HEX");
  AddDevice(issue, &ia.device);
  issue->add_option("-o,--output", ia.output, "Where the token goes (- for standard output)")
      ->type_name("FILE")
      ->required();
  // The option handle is kept, as for --app-cert, so that the callback can ask whether the option
  // appeared at all.
  CLI::Option *uid =
      issue->add_option("--uid", ia.uid, "Caller's user ID (default 10123)")->type_name("N");
  issue
      ->add_option("--app-name", ia.app_name,
                   "Caller's name (default com.example.app; with --caller ta the TA's)")
      ->type_name("NAME");
  CLI::Option *appCert =
      issue->add_option("--app-cert", ia.app_cert, "Caller's signing certificate (PEM or DER)")
          ->type_name("FILE");
  // Declared before --no-permissions, which needs this handle to exclude it.
  CLI::Option *perm =
      issue
          ->add_option("--permission", ia.permissions,
                       "A permission of the caller (repeatable; default: fine location)")
          ->type_name("NAME")
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // CLI11 makes the exclusion mutual, so giving both options is a usage error whichever comes
  // first.
  issue->add_flag("--no-permissions", ia.no_permissions, "The caller holds no permission")
      ->excludes(perm);
  issue->add_flag("-v,--verbose", ia.verbose, "Echo the TA's log to standard error");
  // Runs inside parse, once the options of this command are filled in. Counting occurrences tells
  // a given value from a default, even where the two are equal: --uid 10123 still sets uid_given.
  issue->callback([&] {
    ia.uid_given = uid->count() > 0;
    ia.app_cert_given = appCert->count() > 0;
    run = [&] { return lt::RunIssue(ia); };
  });

  // inspect
  lt::InspectArgs ins;
  CLI::App *inspect = app.add_subcommand(
      "inspect",
      "Decrypt a token, verify its signature and its recipient, print its claims and appraise it");
  // A positional argument, so no other option of this command may swallow it.
  inspect
      ->add_option(
          "TOKEN", ins.token,
          "The token (- for standard input; at most " + lt::LimitText(lt::kTokenFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  inspect
      ->add_option("--key", ins.key,
                   "The recipient's RSA private key (PEM or DER; at most " +
                       lt::LimitText(lt::kKeyFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  inspect
      ->add_option("--cert", ins.cert,
                   "The recipient's certificate (at most " + lt::LimitText(lt::kCertFileLimit) +
                       "): binds the token to this recipient (CMS: the subject the service "
                       "signature covers; COSE: the SKID). Default: a certificate in the key "
                       "file; without one a CMS token's binding is unchecked")
      ->type_name("CERT");
  AddDevice(inspect, &ins.device);
  inspect->add_flag("--no-device", ins.no_device,
                    "Use no device: only the --trust keys (and the published demo key)");
  // Taking exactly one word per --trust protects the positional TOKEN: in --trust a.pem --trust
  // b.pem t.bin, the two keys are collected and t.bin remains the token.
  inspect
      ->add_option("--trust", ins.trust,
                   "A P-256 public key (PEM/DER, or a certificate; at most " +
                       lt::LimitText(lt::kKeyFileLimit) + ") to accept as signer (repeatable)")
      ->type_name("PUBKEY")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  inspect->add_flag("--json", ins.json, "Print one JSON object (with the appraisal)");
  inspect->add_option("--expect-nonce", ins.expect_nonce, "Appraisal: the \"Nonce\" item sent")
      ->type_name("HEX");
  inspect
      ->add_option("--max-age", ins.max_age,
                   "Appraisal: the TA's \"Time\" at most this old (and required)")
      ->type_name("SECONDS");
  inspect->add_flag("--production", ins.production,
                    "Appraisal: simulated data, test keys and published keys contraindicate");
  inspect
      ->add_option("--expect-app", ins.expect_app,
                   "Appraisal: the calling application's (or TA's) \"Name\"")
      ->type_name("NAME");
  inspect
      ->add_option("--expect-cert-hash", ins.expect_cert_hash,
                   "Appraisal: the calling application's \"CertHash\"")
      ->type_name("HEX");
  inspect->add_option("--at", ins.at, "Appraisal: appraise as at this time (default: now)")
      ->type_name("SECONDS");
  inspect->add_flag("--no-appraisal", ins.no_appraisal,
                    "No appraisal: exit 0 for any token that verifies");
  // The options are read through ins when run is called, not copied here.
  inspect->callback([&] { run = [&] { return lt::RunInspect(ins); }; });

  // cert
  std::string certFile;
  bool certJson = false;
  CLI::App *cert = app.add_subcommand(
      "cert", "Show what the TA's recipient set-up takes from a certificate bundle");
  cert->add_option("CERT", certFile,
                   "Certificate bundle, PEM or DER (- for standard input; at most " +
                       lt::LimitText(lt::kCertFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  cert->add_flag("--json", certJson, "Print one JSON object");
  cert->callback([&] { run = [&] { return lt::RunCert(certFile, certJson); }; });

  // device
  CLI::App *device =
      app.add_subcommand("device", "Create, show and export the keys of an emulated device");
  // A bare "device" is therefore a parse error. Without this line it would parse successfully and
  // leave run empty.
  device->require_subcommand(1);
  std::string initDir;
  CLI::App *init = device->add_subcommand("init", "Create a device directory with fresh secrets");
  // Unlike --device elsewhere, the directory is positional and required, so init never falls back
  // to the default device.
  init->add_option("DIR", initDir, "The new device's directory")->type_name("PATH")->required();
  init->callback([&] { run = [&] { return lt::RunDeviceInit(initDir); }; });
  std::string showDir;
  CLI::App *show =
      device->add_subcommand("show", "Print a device's facts and public keys (never its secrets)");
  AddDevice(show, &showDir);
  show->callback([&] { run = [&] { return lt::RunDeviceShow(showDir); }; });
  std::string pubDir, pubKeyId;
  bool pubService = false;
  CLI::App *pubkey = device->add_subcommand(
      "pubkey",
      "Export a public key as PEM: the key of a signing key ID, or the token signing service's");
  // Kept as text and as a handle: the handle shows whether an ID was given, and --service below
  // excludes it.
  CLI::Option *keyIdOpt =
      pubkey->add_option("--key-id", pubKeyId, "Signing key ID (9/10 key service, 1/11 demo key)")
          ->type_name("N");
  pubkey->add_flag("--service", pubService, "The token signing service's key")->excludes(keyIdOpt);
  AddDevice(pubkey, &pubDir);
  // With --key-id 1 the command receives "1"; with --service it receives nullopt and true. With
  // neither it receives nullopt and false, and RunDevicePubkey decides what that means.
  pubkey->callback([&] {
    const std::optional<std::string> id =
        keyIdOpt->count() > 0 ? std::optional<std::string>(pubKeyId) : std::nullopt;
    // The ID is captured by value because it is local to this callback, which has returned by the
    // time run is called. The other variables belong to main and can stay references.
    run = [&, id] { return lt::RunDevicePubkey(pubDir, id, pubService); };
  });

  // cbor
  std::string cborFile;
  CLI::App *cbor = app.add_subcommand(
      "cbor", "Print a CBOR item in diagnostic notation (the verifier's decoder, libcbor)");
  cbor->add_option(
          "FILE", cborFile,
          "The item (- for standard input; at most " + lt::LimitText(lt::kCborFileLimit) + ")")
      ->type_name("FILE")
      ->required();
  cbor->callback([&] { run = [&] { return lt::RunCbor(cborFile); }; });

  // Help and version requests arrive here as exceptions too. CLI11's exit prints the matching text
  // and returns 0 for them; its various nonzero codes are all folded into kExitUsage.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int rc = app.exit(e);
    return rc == 0 ? lt::kExitOk : lt::kExitUsage;
  }
  int rc = lt::kExitUsage;
  try {
    // The test guards against calling an empty std::function, which would throw bad_function_call.
    rc = run ? run() : lt::kExitUsage;
  } catch (const lt::UsageError &e) {
    // Commands find some malformed arguments only while running, such as an item that ParseItem
    // refuses. Those get the usage status and the hint, while other exceptions are reported as
    // failures.
    std::cerr << "lumiotoken: " << e.what() << "\nRun with --help for more information.\n";
    rc = lt::kExitUsage;
  } catch (const std::exception &e) {
    std::cerr << "lumiotoken: " << e.what() << "\n";
    rc = lt::kExitFailure;
  }
  // Whatever a command printed must really have been written.
  std::string why;
  // Must follow the command, since output may sit in a buffer until the close. Only a success is
  // downgraded: a command that already failed keeps its own status, and the write error is still
  // reported.
  if (!lt::CloseStandardOutput(&why)) {
    std::cerr << "lumiotoken: cannot write to standard output: " << why << "\n";
    if (rc == lt::kExitOk) rc = lt::kExitFailure;
  }
  return rc;
}
