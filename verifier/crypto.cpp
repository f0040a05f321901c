#include "verifier/crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace lt {
namespace {

// Bytes in one P-256 coordinate; r and s of an ES256 signature have the same width.
constexpr size_t kCoord = 32;
constexpr size_t kPoint = 2 * kCoord;
constexpr uint8_t kUncompressed = 0x04;
constexpr size_t kGcmTag = 16;

struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Encrypted PEM keys are refused rather than prompted for: the tools run in scripts.
int NoPassphrase(char *, int, int, void *) {
  return 0;
}

Bio MemBio(const Bytes &b) {
  // OpenSSL reads the vector's memory in place without copying it, so b must outlive the returned
  // Bio.
  return Bio(BIO_new_mem_buf(b.data(), static_cast<int>(b.size())));
}

// The marker may stand anywhere, so a PEM file with text before its first block still counts as
// PEM. The loaders treat what fails this test as DER.
bool LooksPem(const Bytes &b) {
  static const char marker[] = "-----BEGIN ";
  std::string s(b.begin(), b.end());
  return s.find(marker) != std::string::npos;
}

// Reads the affine coordinates out of a key and joins them as X || Y. Keys of another algorithm or
// curve are turned away first, so a returned point has exactly 64 bytes. why may be null when the
// caller wants no reason.
std::optional<Bytes> PointOf(EVP_PKEY *key, std::string *why) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
    if (why) *why = "not an elliptic-curve key";
    return std::nullopt;
  }
  char curve[64] = {};
  size_t n = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &n) !=
          1 ||
      std::string(curve) != "prime256v1") {
    if (why) *why = std::string("not a P-256 key (curve ") + curve + ")";
    return std::nullopt;
  }
  // Starting from null makes OpenSSL allocate both numbers, which are then owned here. BN_free
  // accepts null, so the same two calls serve when the first or second read fails.
  BIGNUM *x = nullptr, *y = nullptr;
  Bytes point(kPoint);
  // The padded conversion fills a short number with leading zeros. An X that needs only 31 bytes
  // still takes 32, so Y starts at offset 32 whatever the values.
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
            BN_bn2binpad(x, point.data(), kCoord) == kCoord &&
            BN_bn2binpad(y, point.data() + kCoord, kCoord) == kCoord;
  BN_free(x);
  BN_free(y);
  if (!ok) {
    if (why) *why = "cannot read the public point";
    return std::nullopt;
  }
  return point;
}

// The single way from a bare point to a usable key. Null means a wrong length, a failed
// construction or a point off the curve, so callers need only test the result and P256PointValid
// is no more than that test.
Pkey PublicKeyOf(const Bytes &point) {
  if (point.size() != kPoint) return nullptr;
  Bytes pub(1 + kPoint);
  // OpenSSL takes an EC public key as an encoded point: the form byte 04, then X and Y, 65 bytes
  // in all.
  pub[0] = kUncompressed;
  std::copy(point.begin(), point.end(), pub.begin() + 1);
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM *params = nullptr;
  EVP_PKEY_CTX *ctx = nullptr;
  EVP_PKEY *key = nullptr;
  // The chain stops at the first step that fails. What was not reached is still null, and the free
  // calls below accept null, so one cleanup serves success and failure alike.
  if (bld != nullptr &&
      OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
      (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) != nullptr &&
      EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // The point must lie on the curve.
  if (key != nullptr) {
    EVP_PKEY_CTX *check = EVP_PKEY_CTX_new(key, nullptr);
    const bool onCurve = check != nullptr && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!onCurve) {
      EVP_PKEY_free(key);
      key = nullptr;
    }
  }
  // A rejected point leaves entries in the queue that a later call could mistake for its own.
  ERR_clear_error();
  return Pkey(key);
}

// The algorithms, fetched from the default provider once per process
// (OpenSSL 3 looks an implicit EVP_sha256() up again on every use).
struct Algorithms {
  EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER *cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
};
const Algorithms &Algs() {
  static const Algorithms a;  // never freed: they live as long as the process
  return a;
}

// The public keys of the points verified so far, each made and checked on
// the curve once: a trust store holds a handful. Shared by every thread.
std::shared_ptr<EVP_PKEY> CachedPublicKey(const Bytes &point) {
  constexpr size_t kCacheMax = 64;
  static std::mutex mu;
  static std::map<Bytes, std::shared_ptr<EVP_PKEY>> cache;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(point);
    if (it != cache.end()) return it->second;
  }
  std::shared_ptr<EVP_PKEY> key(PublicKeyOf(point).release(), EVP_PKEY_free);
  if (!key) return key;
  std::lock_guard<std::mutex> lock(mu);
  if (cache.size() >= kCacheMax) cache.clear();
  cache.emplace(point, key);
  return key;
}

// The caller owns the result and frees it with X509_free. In a PEM file the first certificate
// block is taken.
X509 *ReadX509(const Bytes &file) {
  if (LooksPem(file)) {
    Bio b = MemBio(file);
    return PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
  }
  // The DER parser advances the pointer it is given, so it gets a local copy.
  const unsigned char *p = file.data();
  return d2i_X509(nullptr, &p, static_cast<long>(file.size()));
}

// The end of a decryption: the context freed, OpenSSL's error queue left
// empty, and the plaintext cut to what the cipher gave.
std::optional<Bytes> Deciphered(EVP_CIPHER_CTX *c, bool ok, Bytes out, int len) {
  EVP_CIPHER_CTX_free(c);
  ERR_clear_error();
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace

// The algorithm is not checked here: a key of a type OpenSSL can read is returned, and its fitness
// shows when it is used.
Pkey LoadPrivateKey(const Bytes &file) {
  EVP_PKEY *k = nullptr;
  if (LooksPem(file)) {
    Bio b = MemBio(file);
    k = PEM_read_bio_PrivateKey(b.get(), nullptr, NoPassphrase, nullptr);
  } else {
    const unsigned char *p = file.data();
    k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(file.size()));
  }
  ERR_clear_error();
  return Pkey(k);
}

std::optional<Bytes> LoadP256Point(const Bytes &file, std::string *why) {
  Pkey key;
  if (LooksPem(file)) {
    std::string s(file.begin(), file.end());
    Bio b = MemBio(file);
    // The certificate marker is tested first, so a PEM file holding both a certificate and a
    // private key gives the certificate's key.
    if (s.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
      X509 *x = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
      // X509_get_pubkey hands out its own reference, so the key stays valid after the certificate
      // is freed.
      if (x != nullptr) key.reset(X509_get_pubkey(x));
      X509_free(x);
    } else if (s.find("PRIVATE KEY-----") != std::string::npos) {
      key.reset(PEM_read_bio_PrivateKey(b.get(), nullptr, NoPassphrase, nullptr));
    } else {
      key.reset(PEM_read_bio_PUBKEY(b.get(), nullptr, nullptr, nullptr));
    }
  } else {
    const unsigned char *p = file.data();
    // DER carries no label telling its type, so the types are tried in turn: a bare public key
    // first, then a certificate.
    key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(file.size())));
    if (!key) {
      X509 *x = ReadX509(file);
      if (x != nullptr) key.reset(X509_get_pubkey(x));
      X509_free(x);
    }
  }
  // A DER certificate has already failed as a public key by now, so errors can be queued even on
  // success.
  ERR_clear_error();
  if (!key) {
    *why = "not a public key, certificate or private key in PEM or DER";
    return std::nullopt;
  }
  return PointOf(key.get(), why);
}

std::optional<Bytes> P256PointFromSpki(const Bytes &spki) {
  const unsigned char *p = spki.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  ERR_clear_error();
  if (!key) return std::nullopt;
  return PointOf(key.get(), nullptr);
}

bool P256PointValid(const Bytes &point) {
  return PublicKeyOf(point) != nullptr;
}

std::string P256Pem(const Bytes &point) {
  Pkey key = PublicKeyOf(point);
  if (!key) return {};
  Bio b(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(b.get(), key.get()) != 1) return {};
  char *data = nullptr;
  // data points into memory the BIO owns, so the text is copied before b goes out of scope.
  const long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

bool Es256Verify(const Bytes &point, const Bytes &msg, const Bytes &sig) {
  if (sig.size() != kPoint) return false;
  std::shared_ptr<EVP_PKEY> key = CachedPublicKey(point);
  if (!key) return false;
  ECDSA_SIG *s = ECDSA_SIG_new();
  BIGNUM *r = BN_bin2bn(sig.data(), kCoord, nullptr);
  BIGNUM *ss = BN_bin2bn(sig.data() + kCoord, kCoord, nullptr);
  if (s == nullptr || r == nullptr || ss == nullptr || ECDSA_SIG_set0(s, r, ss) != 1) {
    BN_free(r);
    BN_free(ss);
    ECDSA_SIG_free(s);
    return false;
  }
  unsigned char *der = nullptr;
  const int derLen = i2d_ECDSA_SIG(s, &der);
  ECDSA_SIG_free(s);
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  const bool ok =
      derLen > 0 && md != nullptr &&
      EVP_DigestVerifyInit(md, nullptr, Algs().sha256, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(md, der, static_cast<size_t>(derLen), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  ERR_clear_error();
  return ok;
}

Bytes Sha1(const Bytes &b) {
  Bytes d(SHA_DIGEST_LENGTH);
  SHA1(b.data(), b.size(), d.data());
  return d;
}

// Neither length nor curve is checked: the hash covers 04 and whatever follows. A 64-byte point
// gives 65 bytes of input and a 20-byte identifier.
Bytes PointKeyId(const Bytes &point) {
  Bytes pub(1 + point.size());
  pub[0] = kUncompressed;
  std::copy(point.begin(), point.end(), pub.begin() + 1);
  return Sha1(pub);
}

Bytes Sha256(const Bytes &b) {
  Bytes d(SHA256_DIGEST_LENGTH);
  SHA256(b.data(), b.size(), d.data());
  return d;
}

namespace {

std::optional<Bytes> RsaOaepDecrypt(EVP_PKEY *key, const EVP_MD *md, const Bytes &in) {
  EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)) + 1);
  size_t n = out.size();
  const bool ok = c != nullptr && EVP_PKEY_decrypt_init(c) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_oaep_md(c, md) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(c, md) == 1 &&
                  EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size()) == 1;
  EVP_PKEY_CTX_free(c);
  ERR_clear_error();
  if (!ok) return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

std::optional<Bytes> RsaOaepSha256Decrypt(EVP_PKEY *key, const Bytes &in) {
  return RsaOaepDecrypt(key, Algs().sha256, in);
}

std::optional<Bytes> RsaOaepSha1Decrypt(EVP_PKEY *key, const Bytes &in) {
  return RsaOaepDecrypt(key, Algs().sha1, in);
}

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) std::fill(b.begin(), b.end(), 0);
  ERR_clear_error();
  return b;
}

std::optional<Bytes> Aes256GcmDecrypt(const Bytes &key, const Bytes &iv, const Bytes &aad,
                                      const Bytes &ct) {
  if (ct.size() < kGcmTag || key.size() != 32 || iv.empty()) return std::nullopt;
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  Bytes out(ct.size() - kGcmTag + 16);
  Bytes tag(ct.end() - kGcmTag, ct.end());
  int n = 0, fin = 0;
  const bool ok =
      c != nullptr && EVP_DecryptInit_ex(c, Algs().gcm, nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), iv.data()) == 1 &&
      EVP_DecryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c, out.data(), &n, ct.data(), static_cast<int>(ct.size() - kGcmTag)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTag), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c, out.data() + n, &fin) == 1;
  return Deciphered(c, ok, std::move(out), n + fin);
}

std::optional<Bytes> Aes256CbcDecrypt(const Bytes &key, const Bytes &iv, const Bytes &ct) {
  if (key.size() != 32 || iv.size() != 16) return std::nullopt;
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  Bytes out(ct.size() + 16);
  int n = 0, fin = 0;
  const bool ok =
      c != nullptr && EVP_DecryptInit_ex(c, Algs().cbc, nullptr, key.data(), iv.data()) == 1 &&
      EVP_DecryptUpdate(c, out.data(), &n, ct.data(), static_cast<int>(ct.size())) == 1 &&
      EVP_DecryptFinal_ex(c, out.data() + n, &fin) == 1;
  return Deciphered(c, ok, std::move(out), n + fin);
}

std::shared_ptr<const RecipientCertFacts> RecipientCert(const Bytes &cert_der) {
  constexpr size_t kCacheMax = 16;
  static std::mutex mu;
  static std::map<Bytes, std::shared_ptr<const RecipientCertFacts>> cache;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(cert_der);
    if (it != cache.end()) return it->second;
  }
  const unsigned char *p = cert_der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  ERR_clear_error();
  if (x == nullptr) return nullptr;
  auto facts = std::make_shared<RecipientCertFacts>();
  auto der = [](auto encode) {
    unsigned char *d = nullptr;
    const int n = encode(&d);
    Bytes b;
    if (n > 0) b.assign(d, d + n);
    OPENSSL_free(d);
    return b;
  };
  facts->subject =
      der([&](unsigned char **d) { return i2d_X509_NAME(X509_get_subject_name(x), d); });
  facts->issuer = der([&](unsigned char **d) { return i2d_X509_NAME(X509_get_issuer_name(x), d); });
  const Bytes serial =
      der([&](unsigned char **d) { return i2d_ASN1_INTEGER(X509_get0_serialNumber(x), d); });
  // The INTEGER's content octets, after its head (X.690 section 8.1.3: a
  // serial of at most 20 octets has a two-byte head).
  if (serial.size() > 2) facts->serial.assign(serial.begin() + 2, serial.end());
  if (const ASN1_OCTET_STRING *k = X509_get0_subject_key_id(x))
    facts->skid = Bytes(k->data, k->data + k->length);
  X509_free(x);
  std::lock_guard<std::mutex> lock(mu);
  if (cache.size() >= kCacheMax) cache.clear();
  cache.emplace(cert_der, facts);
  return facts;
}

std::optional<CertSummary> LoadCertificate(const Bytes &file) {
  X509 *x = ReadX509(file);
  ERR_clear_error();
  if (x == nullptr) return std::nullopt;
  CertSummary s;
  unsigned char *p = nullptr;
  // The subject belongs to x and is encoded into bytes of its own, so the summary outlives the
  // certificate.
  int n = i2d_X509_NAME(X509_get_subject_name(x), &p);
  if (n > 0) s.subject.assign(p, p + n);
  OPENSSL_free(p);
  // With p null again, the next call allocates a fresh buffer instead of writing through the freed
  // one.
  p = nullptr;
  n = i2d_X509(x, &p);
  if (n > 0) s.der.assign(p, p + n);
  OPENSSL_free(p);
  X509_free(x);
  return s;
}

std::optional<KeyKind> CertKeyKind(const Bytes &cert_der) {
  const unsigned char *p = cert_der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  // A borrowed pointer that lives as long as x, so it is not freed here and x is freed only after
  // its last use.
  EVP_PKEY *k = x != nullptr ? X509_get0_pubkey(x) : nullptr;
  std::optional<KeyKind> out;
  if (k != nullptr) {
    KeyKind kind;
    kind.bits = EVP_PKEY_get_bits(k);
    const int id = EVP_PKEY_get_base_id(k);
    if (id == EVP_PKEY_RSA) {
      kind.name = "RSA";
    } else if (id == EVP_PKEY_RSA_PSS) {
      kind.name = "RSA-PSS";
    } else if (id == EVP_PKEY_EC) {
      char curve[64] = {};
      size_t n = 0;
      EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &n);
      // Gives the NIST name where there is one, so prime256v1 becomes "EC P-256"; a curve without
      // one keeps OpenSSL's name.
      const char *nist = EC_curve_nid2nist(OBJ_sn2nid(curve));
      kind.name = std::string("EC ") + (nist != nullptr ? nist : curve);
    } else {
      const char *sn = OBJ_nid2sn(id);
      kind.name = sn != nullptr ? sn : "unknown";
    }
    out = kind;
  }
  X509_free(x);
  ERR_clear_error();
  return out;
}

bool CertMatchesKey(const Bytes &cert_der, EVP_PKEY *key) {
  const unsigned char *p = cert_der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  // OpenSSL compares the public parts only, so a match does not show that key holds a private
  // half.
  const bool ok = x != nullptr && X509_check_private_key(x, key) == 1;
  X509_free(x);
  ERR_clear_error();
  return ok;
}

std::optional<std::string> NameText(const Bytes &name_der) {
  const unsigned char *p = name_der.data();
  X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(name_der.size()));
  if (name == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  Bio b(BIO_new(BIO_s_mem()));
  // Fields keep their encoded order, with short names and ", " between them. Control characters
  // are escaped, so a line break inside a name cannot break the line it is shown on.
  X509_NAME_print_ex(
      b.get(), name, 0,
      XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL);
  X509_NAME_free(name);
  char *data = nullptr;
  const long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace lt
