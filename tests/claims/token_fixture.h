// Whole tokens for the claim tests: an emulated device, a token object opened
// for a chosen caller, an OpenSSL recipient, and the COSE path taken apart
// again (RSA-OAEP-SHA-256, AES-256-GCM, COSE_Sign1) down to the group maps.
#pragma once
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "claims_test_util.h"
#include "platform/host/credentials.h"
#include "platform/host/device_info.h"
#include "platform/host/key_service.h"
#include "platform/host/storage.h"
#include "platform/host/token_signing.h"
#include "shell/entry.h"
#include "shell/token_object.h"

namespace claims_test {

// ---- A small definite-length CBOR reader, independent of the TA's decoder ----

struct Cbor {
  enum Kind { UInt, NInt, ByteStr, TextStr, Array, Map, Tag, Simple } kind = Simple;
  uint64_t u = 0;  // UInt; NInt as -1 - u; Tag number; Simple value
  Bytes bytes;     // ByteStr / TextStr
  std::vector<Cbor> items;                 // Array; Tag: its one item
  std::vector<std::pair<Cbor, Cbor>> map;  // Map, in order
  Bytes encoded;                           // this item's own bytes

  std::string Str() const { return std::string(bytes.begin(), bytes.end()); }
  const Cbor *Find(const std::string &key) const {
    for (const auto &[k, v] : map)
      if (k.kind == TextStr && k.Str() == key) return &v;
    return nullptr;
  }
  const Cbor *Find(uint64_t key) const {
    for (const auto &[k, v] : map)
      if (k.kind == UInt && k.u == key) return &v;
    return nullptr;
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    for (const auto &[k, v] : map) out.push_back(k.kind == TextStr ? k.Str() : std::to_string(k.u));
    return out;
  }
};

inline Cbor CborAt(const Bytes &b, size_t &pos, int depth = 0) {
  auto need = [&](size_t n) {
    if (b.size() - pos < n) throw std::runtime_error("truncated CBOR");
  };
  if (depth > 32) throw std::runtime_error("CBOR nested too deeply");
  const size_t start = pos;
  need(1);
  const uint8_t ib = b[pos++];
  const int major = ib >> 5, ai = ib & 31;
  uint64_t arg = static_cast<uint64_t>(ai);
  if (ai >= 24 && ai <= 27) {
    const size_t n = size_t{1} << (ai - 24);
    need(n);
    arg = 0;
    for (size_t i = 0; i < n; i++) arg = (arg << 8) | b[pos++];
  } else if (ai > 27) {
    throw std::runtime_error("indefinite or reserved CBOR head");
  }
  Cbor c;
  switch (major) {
    case 0: c.kind = Cbor::UInt, c.u = arg; break;
    case 1: c.kind = Cbor::NInt, c.u = arg; break;
    case 2:
    case 3:
      need(arg);
      c.kind = major == 2 ? Cbor::ByteStr : Cbor::TextStr;
      c.bytes.assign(b.begin() + static_cast<ptrdiff_t>(pos), b.begin() + static_cast<ptrdiff_t>(pos + arg));
      pos += arg;
      break;
    case 4:
      c.kind = Cbor::Array;
      for (uint64_t i = 0; i < arg; i++) c.items.push_back(CborAt(b, pos, depth + 1));
      break;
    case 5:
      c.kind = Cbor::Map;
      for (uint64_t i = 0; i < arg; i++) {
        Cbor k = CborAt(b, pos, depth + 1);
        Cbor v = CborAt(b, pos, depth + 1);
        c.map.emplace_back(std::move(k), std::move(v));
      }
      break;
    case 6:
      c.kind = Cbor::Tag, c.u = arg;
      c.items.push_back(CborAt(b, pos, depth + 1));
      break;
    default: c.kind = Cbor::Simple, c.u = arg; break;
  }
  c.encoded.assign(b.begin() + static_cast<ptrdiff_t>(start), b.begin() + static_cast<ptrdiff_t>(pos));
  return c;
}

// One whole item, nothing after it.
inline Cbor ParseCbor(const Bytes &b) {
  size_t pos = 0;
  Cbor c = CborAt(b, pos);
  if (pos != b.size()) throw std::runtime_error("bytes after the CBOR item");
  return c;
}

// ---- The recipient: an RSA-2048 key and a self-signed certificate with SKID ----

struct Recipient {
  EVP_PKEY *key = nullptr;
  Bytes cert_der;
  Bytes skid;
};

inline const Recipient &TestRecipient() {
  static Recipient r = [] {
    Recipient out;
    out.key = EVP_RSA_gen(2048);
    X509 *x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x4C54);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
    X509_set_pubkey(x, out.key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("claims test recipient"), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_key_identifier, "hash");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, out.key, EVP_sha256());
    unsigned char *der = nullptr;
    int len = i2d_X509(x, &der);
    out.cert_der.assign(der, der + len);
    OPENSSL_free(der);
    const ASN1_OCTET_STRING *id = X509_get0_subject_key_id(x);
    out.skid.assign(ASN1_STRING_get0_data(id), ASN1_STRING_get0_data(id) + ASN1_STRING_length(id));
    X509_free(x);
    return out;
  }();
  return r;
}

inline Bytes RsaOaepSha256Decrypt(EVP_PKEY *key, const Bytes &in) {
  EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(512);
  size_t n = out.size();
  bool ok = c != nullptr && EVP_PKEY_decrypt_init(c) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(c, EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(c, EVP_sha256()) == 1 &&
            EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size()) == 1;
  EVP_PKEY_CTX_free(c);
  if (!ok) throw std::runtime_error("RSA-OAEP decryption failed");
  out.resize(n);
  return out;
}

inline Bytes Aes256GcmDecrypt(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &ct) {
  if (ct.size() < 16 || key.size() != 32 || iv.size() != 12) throw std::runtime_error("bad GCM input");
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  Bytes out(ct.size() - 16);
  int n = 0, fin = 0;
  Bytes tag(ct.end() - 16, ct.end());
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) == 1 &&
            EVP_DecryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c, out.data(), &n, ct.data(), static_cast<int>(out.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c, out.data() + n, &fin) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) throw std::runtime_error("AES-GCM decryption failed");
  return out;
}

// The group maps of a COSE-path token, checked on the way down.
struct OpenedToken {
  Bytes e1, e3, e4;  // group encodings, empty when absent
  Cbor g1, g3;       // decoded group maps (empty maps when absent)
  Bytes kid;         // recipient key identifier
};

inline OpenedToken OpenCoseToken(const Bytes &token, const Recipient &r) {
  Cbor msg = ParseCbor(token);
  if (msg.kind != Cbor::Tag || msg.u != 96 || msg.items[0].items.size() != 4)
    throw std::runtime_error("not a COSE_Encrypt");
  const Cbor &enc = msg.items[0];
  const Cbor *iv = enc.items[1].Find(uint64_t{5});
  const Cbor &rcpt = enc.items[3].items.at(0);
  OpenedToken out;
  out.kid = rcpt.items.at(1).Find(uint64_t{4})->bytes;
  Bytes cek = RsaOaepSha256Decrypt(r.key, rcpt.items.at(2).bytes);
  // Enc_structure ["Encrypt", h'A10103', h'']
  Bytes aad = Hex("83 67") + Text("Encrypt") + Hex("43 a10103 40");
  Bytes signed_token = Aes256GcmDecrypt(cek, iv->bytes, aad, enc.items[2].bytes);
  Cbor sign1 = ParseCbor(signed_token);
  if (sign1.kind != Cbor::Tag || sign1.u != 18) throw std::runtime_error("not a COSE_Sign1");
  Cbor payload = ParseCbor(sign1.items[0].items.at(2).bytes);
  if (const Cbor *p = payload.Find(uint64_t{1})) out.e1 = p->bytes;
  if (const Cbor *p = payload.Find(uint64_t{3})) out.e3 = p->bytes;
  if (const Cbor *p = payload.Find(uint64_t{4})) out.e4 = p->bytes;
  out.g1 = out.e1.empty() ? ParseCbor(Hex("a0")) : ParseCbor(out.e1);
  out.g3 = out.e3.empty() ? ParseCbor(Hex("a0")) : ParseCbor(out.e3);
  return out;
}

// The group maps of a CMS-path token: EnvelopedData around the
// service-signed array [protected, {-70000: kid}, payload map, signature].
inline OpenedToken OpenCmsToken(const Bytes &token, const Recipient &r) {
  const unsigned char *p = r.cert_der.data();
  X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(r.cert_der.size()));
  BIO *in = BIO_new_mem_buf(token.data(), static_cast<int>(token.size()));
  CMS_ContentInfo *cms = d2i_CMS_bio(in, nullptr);
  BIO *out = BIO_new(BIO_s_mem());
  const bool ok = cert != nullptr && cms != nullptr && CMS_decrypt(cms, r.key, cert, nullptr, out, 0) == 1;
  Bytes plain;
  if (ok) {
    char *data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    plain.assign(data, data + n);
  }
  BIO_free(out);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  X509_free(cert);
  if (!ok) throw std::runtime_error("CMS decryption failed");
  Cbor signed_token = ParseCbor(plain);
  if (signed_token.kind != Cbor::Array || signed_token.items.size() != 4)
    throw std::runtime_error("not a service-signed token");
  const Cbor &payload = signed_token.items[2];
  OpenedToken t;
  if (const Cbor *q = payload.Find(uint64_t{1})) t.e1 = q->bytes;
  if (const Cbor *q = payload.Find(uint64_t{3})) t.e3 = q->bytes;
  if (const Cbor *q = payload.Find(uint64_t{4})) t.e4 = q->bytes;
  t.g1 = t.e1.empty() ? ParseCbor(Hex("a0")) : ParseCbor(t.e1);
  t.g3 = t.e3.empty() ? ParseCbor(Hex("a0")) : ParseCbor(t.e3);
  return t;
}

// ---- The emulated device and one token object --------------------------------

class TokenTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    char tmpl[] = "/tmp/lt_claims_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    host::install_storage({dir_ / "sfs"});
    host::install_device_info(host::DeviceInfoConfig{});
    host::KeyServiceConfig ks;
    ks.secret_file = dir_ / "key_secret";
    host::install_key_service(ks);
    ASSERT_TRUE(host::install_token_signing(host::TokenSigningConfig{}));
    host::clock().set_uptime_ms(1000);
  }
  void TearDown() override {
    Close();
    host::uninstall_storage();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    HostTest::TearDown();
  }

  void Open(host::CredentialsConfig cfg) {
    Close();
    creds_ = std::make_unique<host::Credentials>(std::move(cfg));
    VaelObject c = creds_->object();
    ASSERT_EQ(tz_module_open(LUMIO_SERVICE_ID, c.invoke, c.context, &obj_), 0);
  }
  void Close() {
    if (obj_.invoke != nullptr) {
      Call(LUMIO_OP_FINISH, nullptr, 0);
      Call(VAEL_OP_RELEASE, nullptr, 0);
      obj_ = VaelObject{nullptr, nullptr};
    }
  }
  int32_t Call(uint32_t op, VaelArg *args, uint32_t counts) {
    return obj_.invoke(obj_.context, op, args, counts);
  }
  int32_t Start(uint64_t options, uint32_t key_id) {
    uint8_t in[12];
    std::memcpy(in, &options, 8);
    std::memcpy(in + 8, &key_id, 4);
    const Recipient &r = TestRecipient();
    VaelArg a[2];
    a[0].b = VaelBuf{in, sizeof in};
    a[1].b = VaelBuf{const_cast<uint8_t *>(r.cert_der.data()), r.cert_der.size()};
    return Call(LUMIO_OP_START, a, VaelCounts(2, 0));
  }
  int32_t AddItem(uint32_t type, uint32_t group, const std::string &label, int64_t value,
                  const Bytes &data = {}) {
    uint8_t desc[24] = {};
    std::memcpy(desc, &type, 4);
    std::memcpy(desc + 4, &group, 4);
    std::memcpy(desc + 8, &value, 8);
    std::string l = label;
    VaelArg a[3];
    a[0].b = VaelBuf{desc, sizeof desc};
    a[1].b = VaelBuf{l.data(), label.empty() ? 0 : l.size() + 1};
    a[2].b = VaelBuf{const_cast<uint8_t *>(data.data()), data.size()};
    return Call(LUMIO_OP_ADD_DATA_ITEM, a, VaelCounts(3, 0));
  }
  // GetSize then GetBytes; the token, or the GetSize result with no bytes.
  int32_t Produce(Bytes *token) {
    uint64_t size = 0;
    VaelArg a[2];
    a[0].b = VaelBuf{&size, sizeof size};
    int32_t rc = Call(LUMIO_OP_GET_SIZE, a, VaelCounts(0, 1));
    if (rc != 0) return rc;
    token->assign(size, 0);
    uint64_t offset = 0;
    a[0].b = VaelBuf{&offset, sizeof offset};
    a[1].b = VaelBuf{token->data(), token->size()};
    rc = Call(LUMIO_OP_GET_BYTES, a, VaelCounts(1, 1));
    if (rc == 0 && a[1].b.size != size) return -1;
    return rc;
  }
  // Start, the client's items (already added through AddItem if any), the
  // token, opened. Fails the test on any non-zero result.
  OpenedToken CoseToken(uint64_t options, uint32_t key_id = 1) {
    EXPECT_EQ(Start(options | LUMIO_OPT_COSE_BIT, key_id), 0);
    return Finish();
  }
  // The same on the CMS path (options bit 9 clear).
  OpenedToken CmsToken(uint64_t options, uint32_t key_id = 1) {
    EXPECT_EQ(Start(options & ~LUMIO_OPT_COSE_BIT, key_id), 0);
    return Finish(true);
  }
  OpenedToken Finish(bool cms = false) {
    Bytes token;
    EXPECT_EQ(Produce(&token), 0);
    OpenedToken t;
    if (token.empty()) return t;
    try {
      t = cms ? OpenCmsToken(token, TestRecipient()) : OpenCoseToken(token, TestRecipient());
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
    return t;
  }

  static constexpr uint64_t LUMIO_OPT_COSE_BIT = 1ull << 9;
  std::filesystem::path dir_;
  std::unique_ptr<host::Credentials> creds_;
  VaelObject obj_{nullptr, nullptr};
};

}  // namespace claims_test
