// Shared pieces of the Start / AddDataItem / credentials tests: a token object
// opened with an emulated credentials object and driven through its invoke
// function with real argument arrays, the sample certificate, OpenSSL-made
// recipient certificates and a cbor2 oracle.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cbor/encode.h"
#include "claims/credentials.h"
#include "platform/host/control.h"
#include "platform/host/credentials.h"
#include "shell/alloc.h"
#include "shell/entry.h"
#include "shell/token_object.h"
#include "shell/trusted_time.h"
#include "token/data_items.h"
#include "token/result.h"
#include "x509/rsa_key.h"

inline std::vector<uint8_t> &operator+=(std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a += b;
  return a;
}

namespace st {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Hex(std::string_view hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

inline Bytes SampleCert() {
  size_t n = 0;
  const uint8_t *p = CredSample_Cert(&n);
  return Bytes(p, p + n);
}

inline Bytes ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string SourceDir() {
  const char *d = std::getenv("LT_SOURCE_DIR");
  return d != nullptr ? d : ".";
}

inline void PutLE(Bytes &b, size_t at, uint64_t v, int n) {
  if (b.size() < at + static_cast<size_t>(n)) b.resize(at + static_cast<size_t>(n));
  for (int i = 0; i < n; i++) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- Certificates made with OpenSSL (the oracle side) -----------------------

struct CertOptions {
  bool skid = true;
  int rsa_bits = 2048;
  std::string cn = "recipient.example.com";
};

inline Bytes MakeCertDER(const CertOptions &o = {}) {
  EVP_PKEY *key = EVP_RSA_gen(static_cast<unsigned>(o.rsa_bits));
  X509 *x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
  X509_set_pubkey(x, key);
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Recipient Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(o.cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  if (o.skid) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_key_identifier, "hash");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  unsigned char *der = nullptr;
  int len = i2d_X509(x, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

inline std::string DerToPem(const Bytes &der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char *data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return pem;
}

// The DER of a certificate's subject, issuer and raw serial, and its SKID.
struct CertFacts {
  Bytes subject, issuer, serial, skid;
};
inline CertFacts Facts(const Bytes &der) {
  CertFacts f;
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  auto name_der = [](X509_NAME *n) {
    unsigned char *d = nullptr;
    int len = i2d_X509_NAME(n, &d);
    Bytes b(d, d + len);
    OPENSSL_free(d);
    return b;
  };
  f.subject = name_der(X509_get_subject_name(x));
  f.issuer = name_der(X509_get_issuer_name(x));
  const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
  f.serial = Bytes(serial->data, serial->data + serial->length);
  const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(x);
  if (skid != nullptr) f.skid = Bytes(skid->data, skid->data + skid->length);
  X509_free(x);
  return f;
}

// ---- Python cbor2 as an independent decoder ---------------------------------

// cbor2's repr of the decoded bytes, or "" when the oracle is unavailable.
inline std::string Cbor2Repr(const Bytes &cbor) {
  std::string cmd = "/usr/bin/python3 -c 'import sys,cbor2; print(repr(cbor2.loads(bytes.fromhex(sys.argv[1]))))' " +
                    ToHex(cbor) + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return "ERROR: " + out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// ---- Token object driven through its invoke function ------------------------

inline VaelArg InBuf(const void *p, uint64_t n) {
  VaelArg a{};
  a.b = VaelBuf{const_cast<void *>(p), n};
  return a;
}

inline Bytes StartInput(uint64_t options, uint32_t keyId) {
  Bytes in;
  for (int i = 0; i < 8; i++) in.push_back(static_cast<uint8_t>(options >> (8 * i)));
  for (int i = 0; i < 4; i++) in.push_back(static_cast<uint8_t>(keyId >> (8 * i)));
  return in;
}

inline Bytes Descriptor(uint32_t type, uint32_t group, int64_t value = 0, uint32_t count = 0) {
  Bytes d(24, 0xEE);  // bytes 20..23 are not read: any content must do
  PutLE(d, 0, type, 4);
  PutLE(d, 4, group, 4);
  PutLE(d, 8, static_cast<uint64_t>(value), 8);
  PutLE(d, 16, count, 4);
  return d;
}

// A label buffer as a client sends it: the text and its NUL.
inline Bytes Label(std::string_view s) {
  Bytes b = B(s);
  b.push_back(0);
  return b;
}

// Frees whatever a token context holds (GetSize/Finish's clean-up, done by
// hand so these tests do not depend on them).
inline void ReleaseContext(SvcCtx &c) {
  DIList_Free(&c.items);
  if (c.recipientKey != nullptr) vael_rsa_deinit(c.recipientKey);
  c.recipientKey = nullptr;
  InvokerCredsDeinit(&c.creds);
  _lumiot_free(c.token.ptr);
  c.token.ptr = nullptr;
  c.token.len = 0;
}

class TokenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    SetTime(0);
    recipient_ = SampleCert();
  }
  void TearDown() override {
    Close();
    EXPECT_EQ(host::heap().current(), 0u) << "heap bytes left";
    SetTime(0);
  }

  // Opens a token object for a caller with these credentials.
  void Open(host::CredentialsConfig config) {
    Close();
    creds_ = std::make_unique<host::Credentials>(std::move(config));
    ASSERT_EQ(tz_module_open(LUMIO_SERVICE_ID, creds_->object().invoke, creds_->object().context, &obj_), 0);
  }
  void Close() {
    if (obj_.invoke == nullptr) return;
    ReleaseContext(ctx());
    obj_.invoke(obj_.context, VAEL_OP_RELEASE, nullptr, 0);
    obj_ = VaelObject{nullptr, nullptr};
  }

  SvcCtx &ctx() { return static_cast<TokenObject *>(obj_.context)->ctx; }

  int32_t Invoke(uint32_t op, std::vector<VaelArg> args, uint32_t counts) {
    return obj_.invoke(obj_.context, op, args.empty() ? nullptr : args.data(), counts);
  }

  int32_t Start(uint64_t options, uint32_t keyId = 0, const Bytes *bundle = nullptr) {
    const Bytes in = StartInput(options, keyId);
    const Bytes &b = bundle != nullptr ? *bundle : recipient_;
    return Invoke(LUMIO_OP_START, {InBuf(in.data(), in.size()), InBuf(b.data(), b.size())},
                  VaelCounts(2, 0));
  }

  int32_t Add(const Bytes &descriptor, const Bytes &label, const Bytes &data) {
    return Invoke(LUMIO_OP_ADD_DATA_ITEM,
                  {InBuf(descriptor.data(), descriptor.size()), InBuf(label.data(), label.size()),
                   InBuf(data.data(), data.size())},
                  VaelCounts(3, 0));
  }

  int32_t SetTimeOpCall(uint64_t value = 0) {
    Bytes in;
    PutLE(in, 0, value, 8);
    return Invoke(LUMIO_OP_GET_CLIENT_INFO_AND_SET_TIME, {InBuf(in.data(), in.size())}, VaelCounts(1, 0));
  }

  // The context's group as encoded CBOR bytes (empty when the group is absent).
  Bytes Group(uint32_t group) {
    UCBOREncoded e{};
    const uint32_t r = DIList_EncodeGroupAlloc(&ctx().items, group, &e);
    EXPECT_EQ(r, LUMIO_OK);
    Bytes out;
    if (e.bytes.ptr != nullptr) out.assign(e.bytes.ptr, e.bytes.ptr + e.bytes.len);
    _lumiot_free(e.bytes.ptr);
    return out;
  }

  std::unique_ptr<host::Credentials> creds_;
  VaelObject obj_{nullptr, nullptr};
  Bytes recipient_;
};

}  // namespace st
