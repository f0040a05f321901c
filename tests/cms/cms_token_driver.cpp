// Makes CMS-path tokens on an emulated device for the interop test:
//   cms_token_driver token DEVDIR CERT OPTIONS OUT [empty-issuer]
//     a token through the token object (one client item "Nonce"); writes OUT
//     and the service's public key to OUT.svc.pem
//   cms_token_driver budget DEVDIR CERT OPTIONS EACH OUT
//     a token whose client items fill the whole item budget: one item (EACH
//     0) or items of EACH bytes (tests/support/budget_items.h)
// It reaches the TA through the entry points alone, so that on AArch64 it
// can take it from the image (cms_envelope_driver calls the core directly).
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "context/options.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/token_signing.h"
#include "tests/cms/driver_device.h"
#include "tests/support/budget_items.h"
#include "tests/support/token_client.h"

namespace {

using lt_test::Bytes;
using lt_test::Fail;
using lt_test::ReadFile;
using lt_test::WriteFile;

bool WritePublicKey(const std::string &p) {
  Bytes der = host::token_signing_public_key_der();
  const unsigned char *d = der.data();
  EVP_PKEY *k = d2i_PUBKEY(nullptr, &d, static_cast<long>(der.size()));
  if (k == nullptr) return false;
  FILE *f = std::fopen(p.c_str(), "w");
  bool ok = f != nullptr && PEM_write_PUBKEY(f, k) == 1;
  if (f) std::fclose(f);
  EVP_PKEY_free(k);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) return Fail("usage", argc);
  const std::string mode = argv[1];
  std::unique_ptr<lt_test::EmulatedDevice> dev = lt_test::OpenDevice(argv[2]);
  if (!dev) return Fail("emulated device", 0);
  const Bytes cert = ReadFile(argv[3]);
  host::logs().set_capture(false);

  int rc = 0;
  {
    lt_test::TokenClient client(lt_test::RichOsClientAt());
    if (mode == "token") {
      const uint64_t options = std::stoull(argv[4], nullptr, 0);
      const bool emptyIssuer = argc > 6 && std::string(argv[6]) == "empty-issuer";
      int32_t r = client.Start(options, 0, cert);
      if (r != 0) return Fail("Start", r);
      if (emptyIssuer) client.ctx().issuer.len = 0;
      r = client.AddText("Nonce", "interop-nonce-1");
      if (r != 0) return Fail("AddDataItem", r);
      Bytes token;
      r = client.ReadToken(&token);
      if (r != 0) return Fail("GetSize/GetBytes", r);
      if (!WriteFile(argv[5], token) || !WritePublicKey(std::string(argv[5]) + ".svc.pem"))
        return Fail("write", 0);
    } else if (mode == "budget" && argc >= 7) {
      const uint64_t options = std::stoull(argv[4], nullptr, 0);
      int32_t r = client.Start(options, 0, cert);
      if (r != 0) return Fail("Start", r);
      for (const lt_test::BudgetItem &it :
           lt_test::BudgetItems(lt_test::kItemBudget, std::stoul(argv[5]))) {
        r = client.AddItem(2, 1, it.label, 0, it.data);
        if (r != 0) return Fail("AddDataItem", r);
      }
      Bytes token;
      r = client.ReadToken(&token);
      if (r != 0) return Fail("GetSize/GetBytes", r);
      if (!WriteFile(argv[6], token)) return Fail("write", 0);
    } else {
      rc = Fail("unknown mode", 0);
    }
  }
  return lt_test::CloseDevice(dev.get(), rc);
}
