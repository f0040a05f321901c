// Makes CMS-path tokens on an emulated device for the interop test:
//   cms_token_driver token DEVDIR CERT OPTIONS OUT [empty-issuer]
//     a token through the token object (one client item "Nonce"); writes OUT
//     and the service's public key to OUT.svc.pem
//   cms_token_driver budget DEVDIR CERT OPTIONS EACH OUT
//     a token whose client items fill the whole item budget: one item (EACH
//     0) or items of EACH bytes (tests/support/budget_items.h)
//   cms_token_driver envelope DEVDIR CERT SIZE FLAGS OUT [empty-issuer]
//     CMSEnvelopedData of SIZE pattern bytes (byte i = i*7+1) for the
//     recipient that Start read from CERT
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "cms/cms_enveloped_data.h"
#include "platform/host/control.h"
#include "platform/host/token_signing.h"
#include "tests/support/budget_items.h"
#include "tests/support/device.h"
#include "tests/support/token_client.h"
#include "context/options.h"

namespace {

using lt_test::Bytes;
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

int Fail(const char *what, long code) {
  std::fprintf(stderr, "%s: %ld\n", what, code);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) return Fail("usage", argc);
  const std::string mode = argv[1];
  std::unique_ptr<lt_test::EmulatedDevice> dev;
  try {
    dev = std::make_unique<lt_test::EmulatedDevice>(argv[2]);
    dev->Install();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return Fail("emulated device", 0);
  }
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
    } else if (mode == "envelope" && argc >= 7) {
      const size_t size = std::stoul(argv[4]);
      const uint32_t flags = static_cast<uint32_t>(std::stoul(argv[5], nullptr, 0));
      int32_t r = client.Start(0, 0, cert);
      if (r != 0) return Fail("Start", r);
      SvcCtx &c = client.ctx();
      if (argc > 7 && std::string(argv[7]) == "empty-issuer") c.issuer.len = 0;
      Bytes content(size);
      for (size_t i = 0; i < size; i++) content[i] = static_cast<uint8_t>(i * 7 + 1);
      uint64_t len = 0;
      uint32_t s =
          CMSEnvelopedData(flags, content.data(), content.size(), c.recipientKey, c.issuer.ptr,
                           c.issuer.len, c.serial.ptr, c.serial.len, nullptr, 0, &len);
      if (s != CMS_ERR_NO_ROOM) return Fail("CMSEnvelopedData measure", s);
      Bytes out(len);
      s = CMSEnvelopedData(flags, content.data(), content.size(), c.recipientKey, c.issuer.ptr,
                           c.issuer.len, c.serial.ptr, c.serial.len, out.data(), out.size(), &len);
      if (s != CMS_OK) return Fail("CMSEnvelopedData", s);
      if (!WriteFile(argv[6], out)) return Fail("write", 0);
    } else {
      rc = Fail("unknown mode", 0);
    }
  }
  dev->Uninstall();
  if (host::heap().current() != 0)
    return Fail("TA heap bytes left", static_cast<long>(host::heap().current()));
  return rc;
}
