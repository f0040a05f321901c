// Shared pieces of the COSE-path tests: an emulated device (secure storage,
// device information, key service) in a temporary directory, a small
// definite-length CBOR reader for structure checks, and OpenSSL helpers.
#pragma once
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lt_cose_config.h"
#include "platform/host/aead.h"
#include "platform/host/control.h"
#include "platform/host/device_info.h"
#include "platform/host/key_service.h"
#include "platform/host/storage.h"
#include "shell/platform/storage.h"

namespace ct {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes B(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes Hex(std::string_view hex) {
  Bytes out;
  std::string d;
  for (char c : hex)
    if (!isspace(static_cast<unsigned char>(c))) d += c;
  for (size_t i = 0; i + 1 < d.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(d.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const Bytes &b) {
  static const char *dig = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += dig[c >> 4];
    s += dig[c & 15];
  }
  return s;
}

inline Bytes Sha256(const Bytes &b) {
  Bytes d(32);
  SHA256(b.data(), b.size(), d.data());
  return d;
}

inline Bytes ReadFile(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path &p, const Bytes &b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- A small CBOR reader (definite lengths), enough to check structure ------

struct Cbor {
  enum Kind { UInt, NInt, Bytes_, Text, Array, Map, Tag, Simple } kind = Simple;
  uint64_t u = 0;                          // UInt, Tag number, Simple value; NInt: -1 - u
  Bytes bytes;                             // Bytes_ / Text
  std::vector<Cbor> items;                 // Array; Tag: one item
  std::vector<std::pair<Cbor, Cbor>> map;  // Map, in order
  size_t encodedLen = 0;

  int64_t Int() const {
    return kind == NInt ? -1 - static_cast<int64_t>(u) : static_cast<int64_t>(u);
  }
  std::string Str() const { return std::string(bytes.begin(), bytes.end()); }
  const Cbor *Find(std::string_view key) const {
    for (const auto &[k, v] : map)
      if (k.kind == Text && k.Str() == key) return &v;
    return nullptr;
  }
  const Cbor *Find(int64_t key) const {
    for (const auto &[k, v] : map)
      if ((k.kind == UInt || k.kind == NInt) && k.Int() == key) return &v;
    return nullptr;
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> ks;
    for (const auto &[k, v] : map) ks.push_back(k.kind == Text ? k.Str() : std::to_string(k.Int()));
    return ks;
  }
};

inline Cbor ParseAt(const Bytes &b, size_t &pos) {
  auto need = [&](size_t n) {
    if (b.size() - pos < n) throw std::runtime_error("truncated CBOR");
  };
  need(1);
  const size_t start = pos;
  const uint8_t ib = b[pos++];
  const uint8_t major = ib >> 5, ai = ib & 31;
  uint64_t arg = ai;
  if (ai >= 24 && ai <= 27) {
    const size_t n = size_t{1} << (ai - 24);
    need(n);
    arg = 0;
    for (size_t i = 0; i < n; i++) arg = (arg << 8) | b[pos++];
  } else if (ai > 27) {
    throw std::runtime_error("indefinite or reserved CBOR");
  }
  Cbor c;
  switch (major) {
    case 0:
      c.kind = Cbor::UInt;
      c.u = arg;
      break;
    case 1:
      c.kind = Cbor::NInt;
      c.u = arg;
      break;
    case 2:
    case 3:
      need(arg);
      c.kind = major == 2 ? Cbor::Bytes_ : Cbor::Text;
      c.bytes.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + arg));
      pos += arg;
      break;
    case 4:
      c.kind = Cbor::Array;
      for (uint64_t i = 0; i < arg; i++) c.items.push_back(ParseAt(b, pos));
      break;
    case 5:
      c.kind = Cbor::Map;
      for (uint64_t i = 0; i < arg; i++) {
        Cbor k = ParseAt(b, pos);
        Cbor v = ParseAt(b, pos);
        c.map.emplace_back(std::move(k), std::move(v));
      }
      break;
    case 6:
      c.kind = Cbor::Tag;
      c.u = arg;
      c.items.push_back(ParseAt(b, pos));
      break;
    default:
      c.kind = Cbor::Simple;
      c.u = arg;
      break;
  }
  c.encodedLen = pos - start;
  return c;
}

// Parses exactly one item that spans all of b.
inline Cbor Parse(const Bytes &b) {
  size_t pos = 0;
  Cbor c = ParseAt(b, pos);
  if (pos != b.size()) throw std::runtime_error("trailing bytes after CBOR item");
  return c;
}

// A sequence of items (the device claims are a run of labelled entries).
inline Cbor ParseRun(const Bytes &b, size_t pairs) {
  size_t pos = 0;
  Cbor c;
  c.kind = Cbor::Map;
  for (size_t i = 0; i < pairs; i++) {
    Cbor k = ParseAt(b, pos);
    Cbor v = ParseAt(b, pos);
    c.map.emplace_back(std::move(k), std::move(v));
  }
  if (pos != b.size()) throw std::runtime_error("trailing bytes after CBOR run");
  return c;
}

// ---- The emulated device ----------------------------------------------------

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lt-cose-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Device {
  TempDir dir;
  std::filesystem::path storage() const { return dir.path / "sfs"; }
  std::filesystem::path secret() const { return dir.path / "key_service.secret"; }
  std::filesystem::path salt() const { return storage() / "vendor/data/salt.txt"; }

  void Install(const host::DeviceInfoConfig &info = {}) {
    host::install_storage({storage()});
    host::install_device_info(info);
    host::KeyServiceConfig ks;
    ks.secret_file = secret();
    host::install_key_service(ks);
  }
  ~Device() { host::uninstall_storage(); }
};

// The public key of key module 40960 as the emulated key service derives it.
inline Bytes Module40960PublicKey() {
  // Only the header and the first two sequences are set; the rest of the struct keeps its
  // defaults.
  host::ModuleSequence seq;
  seq.header = {1, 0, 0, 0};
  seq.seq1.assign(LT_CFG_PROD01_SEQ1, LT_CFG_PROD01_SEQ1 + LT_CFG_PROD01_SEQ1_LEN);
  seq.seq2.assign(LT_CFG_PROD01_SEQ2, LT_CFG_PROD01_SEQ2 + LT_CFG_PROD01_SEQ2_LEN);
  auto q = host::key_service_public_key(seq);
  // An empty result means that no key could be derived. Callers should check for 64 bytes before
  // using it.
  if (!q) return {};
  return Bytes(q->begin(), q->end());
}

// The key is the bare X || Y without the leading 04; whoever needs the uncompressed point puts
// that byte in front.
inline Bytes DemoPublicKey() {
  return Bytes(LT_CFG_DEMO_SIGN_PUBLIC, LT_CFG_DEMO_SIGN_PUBLIC + LT_CFG_DEMO_SIGN_PUBLIC_LEN);
}
inline Bytes TestValue() {
  return Bytes(LT_CFG_TEST_VALUE, LT_CFG_TEST_VALUE + LT_CFG_TEST_VALUE_LEN);
}

// ES256 verification with OpenSSL: signature r||s over SHA-256(message), key X||Y.
inline bool VerifyES256(const Bytes &pubXY, const Bytes &message, const Bytes &sig) {
  // Guards the fixed offsets used below: 32 bytes each for r and s, and for X and Y.
  if (pubXY.size() != 64 || sig.size() != 64) return false;
  // 04 marks an uncompressed point, the form in which OpenSSL takes the public key.
  Bytes point = {0x04};
  point.insert(point.end(), pubXY.begin(), pubXY.end());
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY *key = nullptr;
  EVP_PKEY_fromdata_init(pctx);
  EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  ECDSA_SIG *s = ECDSA_SIG_new();
  // The signature object takes over both numbers, so they are released with it and must not be
  // freed separately.
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which is why it is freed with
  // OPENSSL_free. The conversion is needed because EVP_DigestVerify expects a DER signature and
  // not r || s.
  unsigned char *der = nullptr;
  int derLen = i2d_ECDSA_SIG(s, &der);
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  // The null test comes first, so a key that could not be built gives false and the verification
  // is not started.
  bool ok =
      key != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(md, der, static_cast<size_t>(derLen), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

// RSA-OAEP-SHA-256 decryption with the recipient's private key (empty on failure).
inline Bytes OaepDecrypt(EVP_PKEY *k, const Bytes &c) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
  size_t n = 512;
  Bytes out(n);
  if (EVP_PKEY_decrypt(ctx, out.data(), &n, c.data(), c.size()) != 1) n = 0;
  EVP_PKEY_CTX_free(ctx);
  out.resize(n);
  return out;
}

// AES-256-GCM open; nullopt when the tag does not verify.
inline std::optional<Bytes> GcmOpen(const Bytes &key, const Bytes &iv, const Bytes &aad,
                                    const Bytes &ctTag) {
  if (ctTag.size() < 16 || key.size() != 32) return std::nullopt;
  const size_t n = ctTag.size() - 16;
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  Bytes out(n + 16);
  int len = 0, fin = 0;
  bool ok =
      EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), iv.data()) == 1 &&
      EVP_DecryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c, out.data(), &len, ctTag.data(), static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t *>(ctTag.data() + n)) ==
          1 &&
      EVP_DecryptFinal_ex(c, out.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  out.resize(n);
  return out;
}

// Meant for TearDown, when the locals of the test body are already destroyed; keys still held
// there would count as leaks. These are expectations and not assertions, so one kind of leak does
// not hide the others.
inline void ExpectNoLiveResources() {
  EXPECT_EQ(host::heap().current(), 0u) << "TA heap bytes left";
  EXPECT_EQ(host::key_service_live_objects(), 0u) << "key service objects left";
  EXPECT_EQ(host::aead_live_contexts(), 0u) << "cipher contexts left";
  EXPECT_EQ(host::storage_open_files(), 0u) << "storage files left open";
}

}  // namespace ct
