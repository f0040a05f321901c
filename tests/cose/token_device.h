// An emulated device with a token object on it, driven the way a client
// drives the TA: through CLumioTokenApp_invoke with real argument arrays.
// Shared by the token tests and the interop driver.
#pragma once
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/config_props.h"
#include "platform/host/control.h"
#include "platform/host/credentials.h"
#include "platform/host/device_info.h"
#include "platform/host/fuse.h"
#include "platform/host/key_service.h"
#include "platform/host/rtic.h"
#include "platform/host/storage.h"
#include "shell/entry.h"
#include "shell/token_object.h"

namespace td {

using Bytes = std::vector<uint8_t>;

// A fixed time keeps the client's credentials the same from run to run.
constexpr uint64_t kClientTimeMs = 1700000000123ull;

// Secure storage, the key service's secret and every emulated service the
// COSE path meets, under one device directory.
struct EmulatedDevice {
  // Everything that lasts between instances lies below this directory, so a second device on the
  // same path finds the same salt and key service secret.
  std::filesystem::path dir;
  host::DeviceInfoConfig info;

  explicit EmulatedDevice(std::filesystem::path d) : dir(std::move(d)) {}
  std::filesystem::path storage() const { return dir / "sfs"; }
  std::filesystem::path salt() const { return storage() / "vendor/data/salt.txt"; }

  void Install() {
    host::install_storage({storage()});
    host::install_device_info(info);
    host::KeyServiceConfig ks;
    ks.secret_file = dir / "key_service.secret";
    host::install_key_service(ks);
    host::install_rtic();
    host::install_fuses();
    host::install_config_props();
  }
  // Only the storage service is detached; the files stay on disk for a later instance.
  ~EmulatedDevice() { host::uninstall_storage(); }
};

// A rich-OS client's token object.
class Client {
 public:
  Client() {
    host::RichOsClient c;
    c.time_ms = kClientTimeMs;
    creds_ = std::make_unique<host::Credentials>(host::RichOsClientCredentials(c));
    // The result is not returned. If the open fails and leaves the object empty, the destructor
    // skips it, but the other methods would call through a null pointer.
    tz_module_open(LUMIO_SERVICE_ID, creds_->object().invoke, creds_->object().context, &obj_);
  }
  ~Client() {
    if (obj_.invoke != nullptr) {
      // The token operation is finished before the reference is released, since the object cannot
      // be called after that.
      Invoke(LUMIO_OP_FINISH, {}, 0);
      obj_.invoke(obj_.context, VAEL_OP_RELEASE, nullptr, 0);
    }
  }
  // A copy would hold the same object and release it a second time.
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  SvcCtx &ctx() { return static_cast<TokenObject *>(obj_.context)->ctx; }

  // The arguments are taken by value, so data written into the buffers reaches the caller but a
  // changed size does not.
  int32_t Invoke(uint32_t op, std::vector<VaelArg> args, uint32_t counts) {
    return obj_.invoke(obj_.context, op, args.empty() ? nullptr : args.data(), counts);
  }
  static VaelArg Buf(const void *p, uint64_t n) {
    VaelArg a{};
    a.b = VaelBuf{const_cast<void *>(p), n};
    return a;
  }

  int32_t Start(uint64_t options, uint32_t keyId, const Bytes &bundle) {
    uint8_t in[12];
    // The input is 12 little-endian bytes: the options in 0 to 7 and the key ID in 8 to 11. Key 9
    // gives in[8] = 9 and zeros after it.
    for (int i = 0; i < 8; i++) in[i] = static_cast<uint8_t>(options >> (8 * i));
    for (int i = 0; i < 4; i++) in[8 + i] = static_cast<uint8_t>(keyId >> (8 * i));
    return Invoke(LUMIO_OP_START, {Buf(in, sizeof in), Buf(bundle.data(), bundle.size())},
                  VaelCounts(2, 0));
  }
  // A client text item in group 1.
  int32_t AddText(const std::string &label, const std::string &value) {
    uint8_t d[24] = {};
    d[0] = 1;  // text string
    d[4] = 1;  // group 1
    // The label is sent with its terminating zero and the value without one: "Nonce" goes out as 6
    // bytes, "interop" as 7.
    std::string l = label + '\0';
    return Invoke(LUMIO_OP_ADD_DATA_ITEM,
                  {Buf(d, sizeof d), Buf(l.data(), l.size()), Buf(value.data(), value.size())},
                  VaelCounts(3, 0));
  }
  int32_t GetSize(uint64_t *size) {
    uint8_t out[8] = {};
    int32_t rc = Invoke(LUMIO_OP_GET_SIZE, {Buf(out, sizeof out)}, VaelCounts(0, 1));
    *size = 0;
    // The bytes are little-endian, so the loop starts at the highest: 2c 01 followed by zeros
    // gives 0x012c, or 300.
    for (int i = 7; i >= 0; i--) *size = (*size << 8) | out[i];
    return rc;
  }
  int32_t GetBytes(uint64_t offset, size_t capacity, Bytes *out) {
    uint8_t off[8];
    for (int i = 0; i < 8; i++) off[i] = static_cast<uint8_t>(offset >> (8 * i));
    out->assign(capacity, 0);
    std::vector<VaelArg> args = {Buf(off, sizeof off), Buf(out->data(), out->size())};
    // The object is called directly instead of through Invoke, because the size it writes back
    // into args[1] is needed to trim the output.
    int32_t rc = obj_.invoke(obj_.context, LUMIO_OP_GET_BYTES, args.data(), VaelCounts(1, 1));
    out->resize(static_cast<size_t>(args[1].b.size));
    return rc;
  }
  int32_t Finish() { return Invoke(LUMIO_OP_FINISH, {}, 0); }

  // Start, one client item, GetSize and GetBytes; *rc is the first failure.
  Bytes Produce(uint64_t options, uint32_t keyId, const Bytes &bundle, int32_t *rc) {
    Bytes token;
    if ((*rc = Start(options, keyId, bundle)) != 0) return token;
    if ((*rc = AddText("Nonce", "interop")) != 0) return token;
    uint64_t size = 0;
    if ((*rc = GetSize(&size)) != 0) return token;
    *rc = GetBytes(0, static_cast<size_t>(size), &token);
    return token;
  }

 private:
  // Declared as a member so that the credentials live until the destructor body has released the
  // object opened with them.
  std::unique_ptr<host::Credentials> creds_;
  VaelObject obj_{nullptr, nullptr};
};

// A recipient: a self-signed RSA certificate (DER) with a subject key
// identifier, and its private key.
struct Recipient {
  Bytes cert;
  std::shared_ptr<EVP_PKEY> key;
};

inline Recipient MakeRecipient(int bits, const std::string &cn, bool skid = true) {
  EVP_PKEY *key = EVP_RSA_gen(static_cast<unsigned>(bits));
  X509 *x = X509_new();
  // Version numbers in X.509 count from zero, so 2 means version 3, the one that allows
  // extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x4242);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
  X509_set_pubkey(x, key);
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  if (skid) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    // "hash" derives the identifier from the public key, so the key must already be set on the
    // certificate.
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_key_identifier, "hash");
    X509_add_ext(x, ext, -1);
    // The certificate keeps its own copy of the extension, so this one has to be freed.
    X509_EXTENSION_free(ext);
  }
  // Signing comes last, because a later change to the certificate would not be covered by the
  // signature.
  X509_sign(x, key, EVP_sha256());
  unsigned char *der = nullptr;
  int len = i2d_X509(x, &der);
  Recipient r{Bytes(der, der + len), std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free)};
  OPENSSL_free(der);
  X509_free(x);
  return r;
}

// The subject key identifier of a DER certificate.
inline Bytes CertSkid(const Bytes &der) {
  // The parser advances the pointer it is given, so it gets a separate variable.
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  const ASN1_OCTET_STRING *s = x ? X509_get0_subject_key_id(x) : nullptr;
  // The identifier belongs to the certificate and must be copied before that is freed. An
  // unreadable certificate, or one made without the extension, gives empty bytes.
  Bytes out = s ? Bytes(s->data, s->data + s->length) : Bytes{};
  X509_free(x);
  return out;
}

}  // namespace td
