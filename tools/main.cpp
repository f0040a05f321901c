// lumiotoken: issue, inspect and verify attestation tokens on an emulated
// device; the command line. Each subcommand is one Add* function that
// declares its options and, once parsed, the command it runs.
#include <cbor/configuration.h>
#include <openssl/crypto.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <memory>

#include "tools/commands.h"
#include "tools/util.h"

// The TA's version property (shell/entry.cpp): the tools are released with it.
extern "C" const char ta_version[];

namespace {

// The command the parsed subcommand runs; set by the subcommand's callback.
using Run = std::function<int()>;

constexpr const char *kFooter =
    "Exit status: 0 success; 1 a token, verification or device failure, or an inspected token\n"
    "whose appraisal is not affirming; 2 a usage error.\n"
    "Without --device, commands use the default device in $XDG_STATE_HOME/lumiotoken\n"
    "(or ~/.local/state/lumiotoken), made on first use.";

void AddDeviceOption(CLI::App *cmd, std::string *dir) {
  cmd->add_option("--device", *dir, "Device directory (default: the built-in default device)")
      ->type_name("DIR");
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
  cmd->add_option("--key-id", a->key_id,
                  "Signing key ID (default 9, the device key; 1, 5 and 11 are demo/test keys)")
      ->type_name("N");
  cmd->add_option("--options", a->options,
                  "The whole options word (decimal or 0x...); the flags are OR-ed in")
      ->type_name("WORD");
  cmd->add_flag("--simulated", a->simulated, "Simulated data (options bit 0)");
  cmd->add_flag("--test-keys", a->test_keys,
                "Insecure test keys (options bit 61; the COSE path then takes --key-id 5)");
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
  cmd->add_option("--item", a->items, "Client item of group 1" + itemHelp)
      ->type_name("KIND:LABEL=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--ta-item", a->ta_items, "Item of group 3, with --caller ta" + itemHelp)
      ->type_name("KIND:LABEL=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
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
  CLI::Option *perm = cmd->add_option("--permission", a->permissions,
                                      "A permission of the caller (repeatable; default: fine "
                                      "location)")
                          ->type_name("NAME")
                          ->expected(1)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("--no-permissions", a->no_permissions, "The caller holds no permission")
      ->excludes(perm);
  cmd->add_flag("-v,--verbose", a->verbose, "Echo the TA's log to standard error");
  cmd->callback([a, run, uid, appCert] {
    a->uid_given = uid->count() > 0;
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
  AddDeviceOption(cmd, &a->device);
  cmd->add_flag("--no-device", a->no_device,
                "Use no device: only the --trust keys (and the published demo key)");
  cmd->add_option("--trust", a->trust,
                  "A P-256 public key (PEM/DER, or a certificate; at most " +
                      lt::LimitText(lt::kKeyFileLimit) + ") to accept as signer (repeatable)")
      ->type_name("PUBKEY")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("--json", a->json, "Print one JSON object (with the appraisal)");
  cmd->add_option("--expect-nonce", a->expect_nonce, "Appraisal: the \"Nonce\" item sent")
      ->type_name("HEX");
  cmd->add_option("--max-age", a->max_age,
                  "Appraisal: the TA's \"Time\" at most this old (and required)")
      ->type_name("SECONDS");
  cmd->add_flag("--production", a->production,
                "Appraisal: simulated data, test keys and published keys contraindicate");
  cmd->add_option("--expect-app", a->expect_app,
                  "Appraisal: the calling application's (or TA's) \"Name\"")
      ->type_name("NAME");
  cmd->add_option("--expect-cert-hash", a->expect_cert_hash,
                  "Appraisal: the calling application's \"CertHash\"")
      ->type_name("HEX");
  cmd->add_option("--at", a->at, "Appraisal: appraise as at this time (default: now)")
      ->type_name("SECONDS");
  cmd->add_flag("--no-appraisal", a->no_appraisal,
                "No appraisal: exit 0 for any token that verifies");
  cmd->callback([a, run] { *run = [a] { return lt::RunInspect(*a); }; });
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
  auto dir = std::make_shared<std::string>();
  CLI::App *cmd =
      device->add_subcommand("show", "Print a device's facts and public keys (never its secrets)");
  AddDeviceOption(cmd, dir.get());
  cmd->callback([dir, run] { *run = [dir] { return lt::RunDeviceShow(*dir); }; });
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
      cmd->add_option("--key-id", a->key_id, "Signing key ID (9/10 key service, 1/11 demo key)")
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

// Runs the parsed command: its failures become exit statuses and messages.
int RunCommand(const Run &run) {
  int rc = lt::kExitUsage;
  try {
    rc = run ? run() : lt::kExitUsage;
  } catch (const lt::UsageError &e) {
    std::cerr << "lumiotoken: " << e.what() << "\nRun with --help for more information.\n";
    rc = lt::kExitUsage;
  } catch (const std::exception &e) {
    std::cerr << "lumiotoken: " << e.what() << "\n";
    rc = lt::kExitFailure;
  }
  // Whatever a command printed must really have been written.
  std::string why;
  if (!lt::CloseStandardOutput(&why)) {
    std::cerr << "lumiotoken: cannot write to standard output: " << why << "\n";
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int rc = app.exit(e);
    return rc == 0 ? lt::kExitOk : lt::kExitUsage;
  }
  return RunCommand(run);
}
