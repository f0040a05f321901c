#include "bench/bench_device.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <stdexcept>

#include "bench/platform_timing.h"
#include "claims/credentials.h"
#include "platform/host/control.h"
#include "platform/host/device.h"
#include "platform/host/location.h"
#include "platform/host/secure_channel.h"
#include "platform/host/storage.h"
#include "token/options.h"

namespace bench {

Bytes MakeRecipientCert(int bits) {
  EVP_PKEY *key = EVP_RSA_gen(static_cast<unsigned>(bits));
  X509 *x = X509_new();
  if (key == nullptr || x == nullptr) throw std::runtime_error("recipient key");
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x4C54);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_set_pubkey(x, key);
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("benchmark recipient"), -1, -1,
                             0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_key_identifier, "hash");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, key, EVP_sha256());
  unsigned char *der = nullptr;
  const int len = i2d_X509(x, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

Device::Device() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lt-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  host::reset_all();
  host::logs().set_capture(false);  // thousands of tokens: keep no log lines
  host::DeviceSpec spec = host::DefaultDeviceSpec();
  host::LocationFix fix;
  fix.latitude = 48.8566;
  fix.longitude = 2.3522;
  fix.accuracy = 12.5f;
  fix.technology = 1;
  fix.utc_ms = 1700000000123ull;
  fix.altitude = 35.0f;
  fix.bearing = 90.5f;
  fix.speed = 1.25f;
  spec.location = fix;
  host::Device device;
  std::string error;
  if (!host::CreateDevice(dir_ / "device", spec, &device, &error) ||
      !host::InstallDevice(device, &error))
    throw std::runtime_error("emulated device: " + error);
}

Device::~Device() {
  host::remove_location_listener();
  host::remove_secure_channel();
  host::uninstall_storage();
  host::services().clear();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<Item> TypicalItems() {
  using lumio::ItemType;
  const std::string nonce = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  return {
      {{ItemType::Text, 1}, "Nonce", Bytes(nonce.begin(), nonce.end())},
      {{ItemType::Int, 1, 1700000000}, "Counter", {}},
      {{ItemType::Bytes, 1}, "Challenge", Bytes(32, 0x5A)},
  };
}

const std::vector<TokenKind> &TokenKinds() {
  static const std::vector<TokenKind> kinds = {
      {"cose", LUMIO_OPT_COSE | LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION, 1},
      {"cms", LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION, 1},
      {"cose-sim", LUMIO_OPT_COSE | LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION, 1},
  };
  return kinds;
}

Session::Session() {
  host::RichOsClient c;
  c.uid = 10234;
  c.name = "com.example.pay";
  size_t n = 0;
  const uint8_t *cert = CredSample_Cert(&n);
  c.certs = {Bytes(cert, cert + n)};
  c.permissions = {"android.permission.ACCESS_FINE_LOCATION"};
  c.time_ms = 1700000000123ull;
  creds_ = std::make_unique<host::Credentials>(host::RichOsClientCredentials(c));
  if (lumio::TokenObject::Open(bench::TimedObject(creds_->object()), &obj_) != 0)
    throw std::runtime_error("open service 78");
}

int32_t Session::MakeToken(const TokenKind &kind, const Bytes &cert, const std::vector<Item> &items,
                           Bytes *token) {
  int32_t r = obj_.Start(kind.options, kind.key_id, cert);
  for (const Item &i : items)
    if (r == 0) r = obj_.AddDataItem(i.descriptor, i.label, i.data);
  uint64_t size = 0;
  if (r == 0) r = obj_.GetSize(&size);
  if (r == 0) {
    Bytes local;
    Bytes &out = token != nullptr ? *token : local;
    out.resize(size);
    uint64_t copied = 0;
    r = obj_.GetBytes(0, out, &copied);
    if (r == 0 && copied != size) r = -1;
  }
  const int32_t f = obj_.Finish();
  return r != 0 ? r : f;
}

}  // namespace bench
