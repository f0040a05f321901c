// Fuzz target past the envelope: the signed token itself (a COSE_Sign1, or
// the CMS path's service-signed array) is the input, put into a test-mode
// envelope with the fixed test-mode keys before it goes through the
// verifier, so that every mutation reaches the headers, the signature and
// the claims instead of failing the envelope's authentication.
//
// Input: one byte for the path (even: COSE, odd: CMS), then the content.
// Checks (fuzz/verifier_fixture.h): nothing but the seeds' signed content
// ever verifies, and a verified token is bound to the recipient.
//
// Seeds in corpus/verifier_content: the decrypted content of the tokens of
// data/vectors, path byte first (scripts/make-vectors writes them).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "fuzz/verifier_fixture.h"
#include "lt_cms_config.h"
#include "verifier/cbor_write.h"

namespace {

using fuzz_verifier::Require;
using lt::Bytes;

fuzz_verifier::Fixture *g = nullptr;
Bytes g_issuer_and_serial;  // the recipient's IssuerAndSerialNumber, DER

constexpr uint8_t kMajorMap = 5;
constexpr uint8_t kMajorTag = 6;
constexpr char kCosePlaceholder[] = "This is where the output of RSA encrypt normally goes";
constexpr char kCmsPlaceholder[] = "EncryptedSessionKey";

// One cipher pass; tag: GCM's 16 bytes appended (encrypting with aad).
Bytes Encrypt(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &iv, const Bytes &aad,
              const Bytes &plain, bool gcm) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 32);
  int n = 0, fin = 0;
  bool ok = c != nullptr && EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr) == 1;
  if (gcm)
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1;
  ok = ok && EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), iv.data()) == 1;
  if (gcm) ok = ok && EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  ok = ok && EVP_EncryptUpdate(c, out.data(), &n, plain.data(), static_cast<int>(plain.size())) &&
       EVP_EncryptFinal_ex(c, out.data() + n, &fin) == 1;
  out.resize(static_cast<size_t>(n + fin));
  if (gcm) {
    Bytes tag(16);
    ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    out.insert(out.end(), tag.begin(), tag.end());
  }
  EVP_CIPHER_CTX_free(c);
  Require(ok);
  return out;
}

// COSE_Encrypt in test mode: the placeholder for the encrypted key, the
// fixed content key.
Bytes CoseEnvelope(const Bytes &content) {
  const Bytes prot = {0xA1, 0x01, 0x03};  // {1: 3}
  Bytes aad;
  lt::CborHead(&aad, lt::kMajorArray, 3);
  lt::CborText(&aad, "Encrypt");
  lt::CborBytes(&aad, prot);
  lt::CborBytes(&aad, {});
  const Bytes iv(12, 0x42);
  const Bytes ct =
      Encrypt(EVP_aes_256_gcm(), Bytes(32, LT_CFG_TEST_FILL_BYTE[0]), iv, aad, content, true);
  Bytes out;
  lt::CborHead(&out, kMajorTag, 96);
  lt::CborHead(&out, lt::kMajorArray, 4);
  lt::CborBytes(&out, prot);
  lt::CborHead(&out, kMajorMap, 1);
  lt::CborHead(&out, lt::kMajorUInt, 5);
  lt::CborBytes(&out, iv);
  lt::CborBytes(&out, ct);
  lt::CborHead(&out, lt::kMajorArray, 1);
  lt::CborHead(&out, lt::kMajorArray, 3);
  lt::CborBytes(&out, {0xA1, 0x01, 0x38, 0x28});  // {1: -41}
  lt::CborHead(&out, kMajorMap, 0);
  lt::CborBytes(&out, Bytes(kCosePlaceholder, kCosePlaceholder + strlen(kCosePlaceholder)));
  return out;
}

Bytes Der(uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// CMS EnvelopedData in test mode, as the TA writes it (docs/token-format.md).
Bytes CmsEnvelope(const Bytes &content) {
  static const Bytes kEnveloped = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x07, 0x03};
  static const Bytes kData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  static const Bytes kOaep = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                              0xF7, 0x0D, 0x01, 0x01, 0x07, 0x30, 0x00};
  static const Bytes kAes = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
  const Bytes iv(16, 0x42);
  const Bytes ct =
      Encrypt(EVP_aes_256_cbc(), Bytes(32, LT_CFG_CMS_TEST_KEY_BYTE[0]), iv, {}, content, false);
  const Bytes version = {0x02, 0x01, 0x00};
  const Bytes ktri = Der(
      0x30, Cat({version, g_issuer_and_serial, kOaep,
                 Der(0x04, Bytes(kCmsPlaceholder, kCmsPlaceholder + strlen(kCmsPlaceholder)))}));
  const Bytes eci = Der(0x30, Cat({kData, Der(0x30, Cat({kAes, Der(0x04, iv)})), Der(0x80, ct)}));
  return Der(0x30, Cat({kEnveloped, Der(0xA0, Der(0x30, Cat({version, Der(0x31, ktri), eci})))}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g = fuzz_verifier::MakeFixture();
  const unsigned char *p = g->cert.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(g->cert.size()));
  Require(x != nullptr);
  unsigned char *name = nullptr, *serial = nullptr;
  const int n = i2d_X509_NAME(X509_get_issuer_name(x), &name);
  const int s = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &serial);
  Require(n > 0 && s > 0);
  g_issuer_and_serial = Der(0x30, Cat({Bytes(name, name + n), Bytes(serial, serial + s)}));
  OPENSSL_free(name);
  OPENSSL_free(serial);
  X509_free(x);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const Bytes content(data + 1, data + size);
  const Bytes token = data[0] % 2 == 0 ? CoseEnvelope(content) : CmsEnvelope(content);
  const lt::Verification v = fuzz_verifier::Verify(*g, token);
  // The envelope is always opened: every mutation is tried on the content.
  Require(v.error_step != lt::VerifyStep::kEnvelope || !v.error || *v.error == lt::kOpenFailure);
  fuzz_verifier::Check(*g, v);
  return 0;
}
