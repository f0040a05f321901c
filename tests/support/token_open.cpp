/*
 * Opens a finished token as its recipient would and hands back the layers inside it. The COSE path
 * unwraps the content key with RSA-OAEP, decrypts with AES-GCM and parses the COSE_Sign1 within;
 * the CMS path walks the DER by hand, decrypts AES-256-CBC and parses a bare four-item array. Each
 * path also has a variant that takes the content key from the caller and needs no private key. A
 * token of the wrong shape ends in an exception, not in a partial result.
 */
#include "tests/support/token_open.h"

#include <openssl/asn1.h>

#include <optional>
#include <stdexcept>

#include "tests/support/certs.h"

namespace lt_test {

namespace {

constexpr uint64_t kTagCoseEncrypt = 96, kTagCoseSign1 = 18;
constexpr int64_t kHeaderKid = 4, kHeaderIv = 5;
constexpr size_t kCoseEncryptItems = 4, kGcmIvLen = 12;

// The array must carry no CBOR tag, unlike the COSE path's tag 18. Item 2 is the payload and is
// kept as parsed.
OpenedCms WithSignedArray(OpenedCms out) {
  const Cbor signed_array = ParseCbor(out.signed_token);
  if (signed_array.kind != Cbor::Array || signed_array.items.size() != 4)
    throw std::runtime_error("not a service-signed token");
  out.payload = signed_array.items[2];
  return out;
}

// The content bytes of the DER element at *p (within end), *p moved past it.
Bytes NextDer(const uint8_t **p, const uint8_t *end, int want_tag, int want_class) {
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object moves *p past the header and sets bit 0x80 on error, so len is then compared
  // with what remains after the header. For 04 03 AA BB CC, *p moves by 2 here and by 3 below.
  const int flags = ASN1_get_object(p, &len, &tag, &cls, end - *p);
  if ((flags & 0x80) != 0 || tag != want_tag || cls != want_class || len > end - *p)
    throw std::runtime_error("unexpected DER element");
  Bytes content(*p, *p + len);
  *p += len;
  return content;
}

// The EnvelopedData's elements after its version: recipientInfos, encryptedContentInfo.
std::pair<Bytes, Bytes> CmsEnvelopedParts(const Bytes &der) {
  const uint8_t *p = der.data(), *end = der.data() + der.size();
  const Bytes content_info = NextDer(&p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  // NextDer returns a copy, so each step down aims p and end at that copy, which must stay in a
  // named local while they are in use.
  p = content_info.data(), end = content_info.data() + content_info.size();
  NextDer(&p, end, V_ASN1_OBJECT, V_ASN1_UNIVERSAL);
  const Bytes explicit0 = NextDer(&p, end, 0, V_ASN1_CONTEXT_SPECIFIC);
  p = explicit0.data(), end = explicit0.data() + explicit0.size();
  const Bytes enveloped = NextDer(&p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  p = enveloped.data(), end = enveloped.data() + enveloped.size();
  NextDer(&p, end, V_ASN1_INTEGER, V_ASN1_UNIVERSAL);
  // The SET must follow the version directly; an optional originatorInfo between them would throw.
  Bytes recipients = NextDer(&p, end, V_ASN1_SET, V_ASN1_UNIVERSAL);
  Bytes content = NextDer(&p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  return {std::move(recipients), std::move(content)};
}

Bytes CmsEncryptedKey(const Bytes &der) {
  const Bytes recipients = CmsEnvelopedParts(der).first;
  const uint8_t *p = recipients.data(), *end = recipients.data() + recipients.size();
  // Reads the first recipient only, and the SEQUENCE expected after its version means one named by
  // issuer and serial number, not by subject key identifier.
  const Bytes ktri = NextDer(&p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  p = ktri.data(), end = ktri.data() + ktri.size();
  NextDer(&p, end, V_ASN1_INTEGER, V_ASN1_UNIVERSAL);
  NextDer(&p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);  // issuer and serial number
  NextDer(&p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);  // RSAES-OAEP
  return NextDer(&p, end, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL);
}

// AES-256-CBC content of an EncryptedContentInfo under cek (RFC 5652 padding removed).
Bytes CmsDecryptContent(const Bytes &encrypted_content_info, const Bytes &cek) {
  const uint8_t *p = encrypted_content_info.data();
  const uint8_t *end = p + encrypted_content_info.size();
  NextDer(&p, end, V_ASN1_OBJECT, V_ASN1_UNIVERSAL);
  const Bytes alg = NextDer(&p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  // The [0] tag is implicit, so its content is the ciphertext itself with no OCTET STRING header
  // inside.
  const Bytes ciphertext = NextDer(&p, end, 0, V_ASN1_CONTEXT_SPECIFIC);
  const uint8_t *a = alg.data(), *a_end = alg.data() + alg.size();
  NextDer(&a, a_end, V_ASN1_OBJECT, V_ASN1_UNIVERSAL);
  const Bytes iv = NextDer(&a, a_end, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL);
  // OpenSSL reads 32 key bytes and 16 IV bytes through bare pointers, so both lengths must be
  // checked before the call.
  if (cek.size() != 32 || iv.size() != 16) throw std::runtime_error("not AES-256-CBC");
  // One spare block, as EVP_DecryptUpdate may need more room than its input. With 48 bytes of
  // ciphertext holding 40 of text, Update writes 32, holding back the last block, and Final writes
  // 8.
  Bytes out(ciphertext.size() + 16);
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  const bool ok = c != nullptr &&
                  EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, cek.data(), iv.data()) == 1 &&
                  EVP_DecryptUpdate(c, out.data(), &n1, ciphertext.data(),
                                    static_cast<int>(ciphertext.size())) == 1 &&
                  EVP_DecryptFinal_ex(c, out.data() + n1, &n2) == 1;
  // Freed before the throw so that a failed decryption leaks nothing; a null context is accepted.
  EVP_CIPHER_CTX_free(c);
  if (!ok) throw std::runtime_error("the CMS content does not decrypt");
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

OpenedCose OpenCoseToken(const Bytes &token, EVP_PKEY *key) {
  // The key is unwrapped before the message's tag and item count are checked, so a malformed token
  // can fail in CoseTokenCek's lookups first.
  return OpenCoseTokenWithCek(token, CoseTokenCek(token, key));
}

OpenedCose OpenCoseTokenWithCek(const Bytes &token, const Bytes &cek) {
  const Cbor msg = ParseCbor(token);
  if (msg.kind != Cbor::Tag || msg.u != kTagCoseEncrypt ||
      msg.items.at(0).items.size() != kCoseEncryptItems)
    throw std::runtime_error("not a COSE_Encrypt");
  const Cbor &enc = msg.items[0];
  const Cbor *iv = enc.items[1].Find(kHeaderIv);
  const Cbor &recipient = enc.items[3].items.at(0);
  const Cbor *kid = recipient.items.at(1).Find(kHeaderKid);
  if (iv == nullptr || iv->bytes.size() != kGcmIvLen || kid == nullptr)
    throw std::runtime_error("no 12-byte IV or no key identifier");
  OpenedCose out;
  out.kid = kid->bytes;
  // The Enc_structure that GCM authenticates: an array of three (83), the 7-character text
  // "Encrypt" (67), the protected header {1: 3} as a 3-byte string, and an empty external part. It
  // is fixed, not taken from the token, so a token made with another protected header does not
  // decrypt.
  const Bytes aad = Hex("83 67") + Text("Encrypt") + Hex("43 a10103 40");
  const std::optional<Bytes> plain = GcmOpen(cek, iv->bytes, aad, enc.items[2].bytes);
  if (!plain) throw std::runtime_error("the token does not decrypt");
  out.signed_token = *plain;
  out.sign1 = ParseCbor(out.signed_token);
  if (out.sign1.kind != Cbor::Tag || out.sign1.u != kTagCoseSign1)
    throw std::runtime_error("not a COSE_Sign1");
  // Here the payload is a byte string holding CBOR of its own, hence the second parse.
  out.payload = ParseCbor(out.sign1.items.at(0).items.at(2).bytes);
  return out;
}

Bytes CoseTokenCek(const Bytes &token, EVP_PKEY *key) {
  const Cbor msg = ParseCbor(token);
  // The path is the tag's array, its recipients (item 3), the first of them, then that one's
  // encrypted key (item 2).
  return OaepDecrypt(key, msg.items.at(0).items.at(3).items.at(0).items.at(2).bytes);
}

OpenedCms OpenCmsToken(const Bytes &token, EVP_PKEY *key, X509 *cert) {
  OpenedCms out;
  const std::optional<Bytes> plain = OpenEnvelope(token, key, cert);
  if (!plain) throw std::runtime_error("the CMS token does not decrypt");
  out.signed_token = *plain;
  // Recovers the key separately through the DER walk, with SHA-1 named for OAEP. Decrypting again
  // below and comparing with OpenEnvelope's result proves that cek is the key the content was
  // encrypted under.
  out.cek = OaepDecrypt(key, CmsEncryptedKey(token), EVP_sha1());
  if (CmsDecryptContent(CmsEnvelopedParts(token).second, out.cek) != out.signed_token)
    throw std::runtime_error("the CMS content does not decrypt under the recovered key");
  return WithSignedArray(std::move(out));
}

OpenedCms OpenCmsTokenWithCek(const Bytes &token, const Bytes &cek) {
  OpenedCms out;
  out.cek = cek;
  // CBC carries no authentication tag, so a wrong cek shows up as bad padding or, failing that,
  // when the result is parsed as the signed array.
  out.signed_token = CmsDecryptContent(CmsEnvelopedParts(token).second, cek);
  return WithSignedArray(std::move(out));
}

}  // namespace lt_test
