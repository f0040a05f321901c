// The CMS path: EnvelopedData (RFC 5652 section 6) opened by OpenSSL's CMS,
// holding the service-signed array, bound to its recipient through the
// subject of the recipient's own certificate.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "lt_cms_config.h"
#include "verifier/cbor_write.h"
#include "verifier/crypto.h"
#include "verifier/verify_parts.h"

namespace lt {
namespace {

constexpr int64_t kHdrAlg = 1;
constexpr int64_t kAlgEs256 = -7;
constexpr int64_t kHdrServiceKid = -70000;
constexpr int64_t kHdrOptions = -70001;
constexpr int64_t kHdrSigningKeyId = -70002;
constexpr char kTbsContext[] = "LumioServiceSigned1";
constexpr char kCmsPlaceholder[] = "EncryptedSessionKey";
constexpr size_t kCekLen = 32;

struct CmsFree {
  void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};

// Takes the newest queue entry for the text, then empties the whole queue so that an old error
// cannot show up in a later message. Call it right after the call that failed.
std::string OpenSslError() {
  const unsigned long e = ERR_peek_last_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// i2d allocates the buffer because p starts null, so it is copied and freed here. A failed
// encoding gives empty Bytes.
Bytes NameDer(const X509_NAME *name) {
  unsigned char *p = nullptr;
  const int n = i2d_X509_NAME(name, &p);
  Bytes out;
  if (n > 0) out.assign(p, p + n);
  OPENSSL_free(p);
  return out;
}

// ---- The parts of the DER re-encoding that test mode needs ---------------
// OpenSSL has parsed the envelope (DER or BER); its DER re-encoding is
// walked here for what its API does not hand out: the encrypted keys, the IV
// and the ciphertext (X.690 section 8.1 TLV, definite lengths only).

struct Tlv {
  uint8_t tag = 0;
  const uint8_t *content = nullptr;
  size_t len = 0;
};

// Walks sibling TLVs in a borrowed buffer: Next moves past a whole element, In opens a second
// cursor on its content. Nothing is copied, so the DER must outlive the cursors and Tlvs made from
// it.
struct DerCursor {
  const uint8_t *p;
  size_t n;
  bool Next(Tlv *t) {
    if (n < 2) return false;
    t->tag = p[0];
    // For 30 82 01 0A the length byte 82 gives k = 2, len becomes 0x010A = 266 and head 4, so the
    // content starts at the fifth byte.
    size_t len = p[1];
    size_t head = 2;
    if (len & 0x80) {  // X.690 section 8.1.3.5: long form
      const size_t k = len & 0x7F;
      // A k of 0 is the indefinite form. The other two tests keep the length within size_t and its
      // bytes within the buffer; n is at least 2 here, so n - 2 cannot wrap.
      if (k == 0 || k > sizeof(size_t) || n - 2 < k) return false;
      len = 0;
      for (size_t i = 0; i < k; i++) len = len << 8 | p[2 + i];
      head += k;
    }
    // head is at most n by now, so the subtraction cannot wrap, whereas head + len could for a
    // huge len.
    if (n - head < len) return false;
    t->content = p + head;
    t->len = len;
    p += head + len;
    n -= head + len;
    return true;
  }
  static DerCursor In(const Tlv &t) { return DerCursor{t.content, t.len}; }
};

constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;
constexpr uint8_t kDerOctets = 0x04;
constexpr uint8_t kDerImplicit0 = 0x80;
constexpr uint8_t kDerContext0 = 0xA0;

struct TestParts {
  std::vector<Bytes> encrypted_keys;  // of the key-transport recipients
  Bytes iv, ciphertext;
};

// Descends through ContentInfo and [0] to EnvelopedData, then reads its recipients and its
// encrypted content. False means an unexpected layout, on which VerifyCms leaves test false and
// goes on to CMS_decrypt; out may then already hold some encrypted keys.
bool WalkForTestMode(const Bytes &der, TestParts *out) {
  DerCursor top{der.data(), der.size()};
  Tlv ci, oid, wrap, env, t, ris, eci;
  if (!top.Next(&ci) || ci.tag != kDerSequence) return false;
  DerCursor c = DerCursor::In(ci);
  if (!c.Next(&oid) || !c.Next(&wrap) || wrap.tag != kDerContext0) return false;
  DerCursor w = DerCursor::In(wrap);
  if (!w.Next(&env) || env.tag != kDerSequence) return false;
  DerCursor e = DerCursor::In(env);
  if (!e.Next(&t)) return false;  // version
  if (!e.Next(&ris)) return false;
  // The optional originatorInfo has tag A0, so one more step brings ris to the SET of recipients.
  if (ris.tag == kDerContext0 && !e.Next(&ris)) return false;  // originatorInfo
  if (ris.tag != kDerSet || !e.Next(&eci) || eci.tag != kDerSequence) return false;
  DerCursor rs = DerCursor::In(ris);
  Tlv ri;
  while (rs.Next(&ri)) {
    // Key transport is the one kind encoded as a plain SEQUENCE; the others carry context tags.
    if (ri.tag != kDerSequence) continue;  // another kind of RecipientInfo
    DerCursor r = DerCursor::In(ri);
    Tlv ver, rid, alg, ek;
    if (r.Next(&ver) && r.Next(&rid) && r.Next(&alg) && r.Next(&ek) && ek.tag == kDerOctets)
      out->encrypted_keys.emplace_back(ek.content, ek.content + ek.len);
  }
  DerCursor ec = DerCursor::In(eci);
  Tlv ctype, calg, ct;
  if (!ec.Next(&ctype) || !ec.Next(&calg) || calg.tag != kDerSequence || !ec.Next(&ct) ||
      ct.tag != kDerImplicit0)
    return false;
  DerCursor ca = DerCursor::In(calg);
  Tlv coid, iv;
  // For AES-CBC the algorithm parameters are just the IV as an OCTET STRING.
  if (!ca.Next(&coid) || !ca.Next(&iv) || iv.tag != kDerOctets) return false;
  out->iv.assign(iv.content, iv.content + iv.len);
  out->ciphertext.assign(ct.content, ct.content + ct.len);
  return true;
}

// The recipients the envelope names (unauthenticated: facts, never the binding).
std::vector<Bytes> DescribeRecipients(CMS_ContentInfo *cms, Verification *v) {
  // Only recipients named by issuer and serial add an entry, so the list may be empty. VerifyCms
  // later tries its entries as signed subjects.
  std::vector<Bytes> issuers;
  STACK_OF(CMS_RecipientInfo) *ris = CMS_get0_RecipientInfos(cms);
  for (int i = 0; i < sk_CMS_RecipientInfo_num(ris); i++) {
    CMS_RecipientInfo *ri = sk_CMS_RecipientInfo_value(ris, i);
    if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) {
      v->envelope.push_back("recipient " + std::to_string(i + 1) + ": not key transport");
      continue;
    }
    ASN1_OCTET_STRING *keyid = nullptr;
    X509_NAME *issuer = nullptr;
    ASN1_INTEGER *serial = nullptr;
    // The get0 pointers belong to cms and must not be freed. Either keyid or the issuer and serial
    // pair is set, depending on how the recipient is named.
    if (CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyid, &issuer, &serial) != 1) continue;
    if (keyid != nullptr) {
      v->envelope.push_back("recipient " + std::to_string(i + 1) +
                            ": named by subject key identifier " +
                            Hex(keyid->data, static_cast<size_t>(keyid->length)));
    } else if (issuer != nullptr && serial != nullptr) {
      const Bytes der = NameDer(issuer);
      issuers.push_back(der);
      std::optional<std::string> text = NameText(der);
      v->envelope.push_back("recipient " + std::to_string(i + 1) + ": named by issuer " +
                            (text ? *text : Hex(der)) + " and serial " +
                            Hex(serial->data, static_cast<size_t>(serial->length)));
    }
  }
  return issuers;
}

Bytes ServiceTbs(const Bytes &prot, uint64_t options, uint32_t key_id, const Bytes &subject,
                 const Verification &v) {
  auto digest = [](const ClaimGroup &g) {
    // An absent group becomes an empty byte string instead of being left out, which keeps the
    // array at eight elements.
    return g.present && !g.encoded.empty() ? Sha256(g.encoded) : Bytes{};
  };
  Bytes tbs;
  CborHead(&tbs, kMajorArray, 8);
  CborText(&tbs, kTbsContext);
  CborBytes(&tbs, prot);
  CborHead(&tbs, kMajorUInt, options);
  CborHead(&tbs, kMajorUInt, key_id);
  CborBytes(&tbs, subject);
  CborBytes(&tbs, digest(v.groups[0]));
  CborBytes(&tbs, digest(v.groups[1]));
  CborBytes(&tbs, v.groups[2].present ? v.groups[2].encoded : Bytes{});
  return tbs;
}

}  // namespace

void VerifyCms(const VerifyInput &in, Verification *v) {
  v->format = "cms";
  // d2i moves end past the structure it parsed, which is how trailing bytes are found below: a
  // 1200-byte token whose ContentInfo ends at 1180 is refused with 20 bytes left over.
  const unsigned char *end = in.token.data();
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
      d2i_CMS_ContentInfo(nullptr, &end, static_cast<long>(in.token.size())));
  if (!cms) {
    Fail(v, "not a CMS ContentInfo that OpenSSL can read, in DER or BER (truncated or damaged?): " +
                OpenSslError());
    return;
  }
  const size_t used = static_cast<size_t>(end - in.token.data());
  if (used != in.token.size()) {
    Fail(v, std::to_string(in.token.size() - used) +
                " bytes after the CMS ContentInfo (which ends at byte " + std::to_string(used) +
                ")");
    return;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) {
    Fail(v, "a CMS ContentInfo, but not EnvelopedData (RFC 5652 section 6)");
    return;
  }
  // Done before decryption, so the result describes the recipients even when the key does not open
  // the envelope.
  const std::vector<Bytes> envelopeIssuers = DescribeRecipients(cms.get(), v);

  std::unique_ptr<X509, X509Free> cert;
  if (in.recipient_cert) {
    const unsigned char *p = in.recipient_cert->data();
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(in.recipient_cert->size())));
  }
  Bytes plain;
  bool test = false;
  {
    unsigned char *der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &der);
    TestParts parts;
    if (n > 0 && WalkForTestMode(Bytes(der, der + n), &parts)) {
      const Bytes placeholder(kCmsPlaceholder, kCmsPlaceholder + strlen(kCmsPlaceholder));
      // The whole encrypted key must equal the 19-character placeholder, and one such recipient is
      // enough. A real RSA-2048 result has 256 bytes and cannot match.
      for (const Bytes &ek : parts.encrypted_keys) test = test || ek == placeholder;
      if (test) {
        // The key is one configured byte repeated 32 times; the IV and the ciphertext come from
        // the token.
        std::optional<Bytes> p = Aes256CbcDecrypt(Bytes(kCekLen, LT_CFG_CMS_TEST_KEY_BYTE[0]),
                                                  parts.iv, parts.ciphertext);
        if (!p) {
          // der is a raw pointer, so this early return has to free it, as the normal way out does
          // below.
          OPENSSL_free(der);
          Fail(v, "the test-mode content does not decrypt: the token was damaged or tampered with");
          return;
        }
        plain = *p;
      }
    }
    OPENSSL_free(der);
  }
  if (test) {
    v->test_envelope = true;
    v->envelope.push_back("TEST MODE envelope: fixed content key and IV, readable by anyone");
  } else {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    // CMS_DEBUG_DECRYPT: a recipient key that does not open the content key is
    // reported as such instead of decrypting under a random key.
    if (CMS_decrypt(cms.get(), in.recipient_key, cert.get(), nullptr, out.get(),
                    CMS_DEBUG_DECRYPT | CMS_BINARY) != 1) {
      Fail(v,
           std::string("CMS decryption failed: ") +
               (cert ? "no recipient of the envelope matches the recipient certificate, or " : "") +
               "the token was not made for this recipient key, or it was damaged (OpenSSL: " +
               OpenSslError() + ")");
      return;
    }
    // data points into the BIO's own buffer, so it is copied to plain before out is destroyed.
    char *data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    plain.assign(data, data + n);
    v->envelope.push_back("decrypted by OpenSSL's CMS (key transport, AES-256-CBC)");
  }

  CborNode arr;
  std::string why;
  // CBC has no authentication tag, so a damaged token may still decrypt and be noticed first here
  // or at the signature.
  if (!DecodeCbor(plain, &arr, &why)) {
    Fail(v, "the content is not one well-formed CBOR item: " + why);
    return;
  }
  // The BytesOf tests here are what allow prot and sig to be dereferenced without a check below.
  if (arr.kind != CborNode::kArray || !arr.tags.empty() || arr.items.size() != 4 ||
      BytesOf(arr.items[0]) == nullptr || BytesOf(arr.items[3]) == nullptr) {
    Fail(v,
         "the content is not a service-signed token (an array of four: protected header, "
         "unprotected header, payload map, signature)");
    return;
  }
  v->opened = true;
  const Bytes &prot = *BytesOf(arr.items[0]);
  const Bytes &sig = *BytesOf(arr.items[3]);
  CborNode protMap;
  if (!DecodeHeaderMap(prot, &protMap, &why)) {
    Fail(v, "the protected header is not a map: " + why);
    return;
  }
  if (!CheckHeaderBuckets(protMap, arr.items[1], "service-signed", &why)) {
    Fail(v, why);
    return;
  }
  // The key identifier is outside the signed bytes and merely selects candidates; whether one of
  // those keys signed is settled by VerifyBy.
  const CborNode *kidNode = HeaderValue(arr.items[1], kHdrServiceKid);
  if (kidNode != nullptr && BytesOf(*kidNode) != nullptr) v->kid = *BytesOf(*kidNode);

  const CborNode *alg = HeaderValue(protMap, kHdrAlg);
  std::optional<CborInt> opts = IntOf(HeaderValue(protMap, kHdrOptions));
  std::optional<CborInt> keyId = IntOf(HeaderValue(protMap, kHdrSigningKeyId));
  // The range test has to come before the narrowing cast below: 4294967296 would otherwise turn
  // into key ID 0. The options may use the full 64 bits.
  if (alg == nullptr || !IsInt(*alg, kAlgEs256) || !opts || opts->negative || !keyId ||
      keyId->negative || keyId->magnitude > UINT32_MAX) {
    Fail(v,
         "the protected header is not {1: -7, -70001: options (u64), -70002: signing key ID "
         "(u32)}");
    return;
  }
  v->signed_options = opts->magnitude;
  v->signed_key_id = static_cast<uint32_t>(keyId->magnitude);
  // The signed options tell which group-3 claims the TA could have added.
  if (!ReadPayload(arr.items[2], false, v->signed_options, v)) return;

  const TrustStore &ring = *in.trust;
  std::vector<const SignerKey *> cands;
  if (ring.token_signing && PointKeyId(ring.token_signing->point) == v->kid)
    cands.push_back(&*ring.token_signing);
  for (const SignerKey &k : ring.trusted)
    if (PointKeyId(k.point) == v->kid) cands.push_back(&k);
  if (cands.empty()) {
    v->signature = SignatureStatus::kUnknownKey;
    Fail(v, "no known key has the key identifier " + Hex(v->kid) +
                ": pass --trust with the token signing service's public key, or --device with "
                "the device that made the token");
    return;
  }

  if (cert) {
    // The subject the signature must cover is this recipient's own.
    const Bytes subject = NameDer(X509_get_subject_name(cert.get()));
    // The subject is part of the signed bytes, so one successful check proves both the signer and
    // the recipient.
    if (VerifyBy(cands, ServiceTbs(prot, *v->signed_options, *v->signed_key_id, subject, *v), sig,
                 v)) {
      v->signed_subject = subject;
      v->binding = BindingStatus::kVerified;
      v->binding_detail = "the service signature covers this recipient certificate's subject";
      return;
    }
    // The signature has failed for this certificate's subject. The issuer names are tried to tell
    // a token made for someone else from an altered one, and a match still ends in Fail.
    for (const Bytes &other : envelopeIssuers) {
      // VerifyBy writes its outcome to the Verification it is given, so a scratch one keeps these
      // tries out of v; signature and signer are copied over on a match.
      Verification probe;
      if (other != subject &&
          VerifyBy(cands, ServiceTbs(prot, *v->signed_options, *v->signed_key_id, other, *v), sig,
                   &probe)) {
        std::optional<std::string> t = NameText(other);
        // The signature is sound, for someone else: said as such, and an error.
        v->signature = probe.signature;
        v->signer = probe.signer;
        v->signed_subject = other;
        v->binding = BindingStatus::kMismatch;
        v->binding_detail = "the token was made for another recipient (" + (t ? *t : Hex(other)) +
                            "), not for this certificate's subject";
        Fail(v, v->binding_detail);
        return;
      }
    }
    Fail(v,
         "the service signature does not verify for this recipient certificate's subject "
         "against " +
             KeyLabels(cands) +
             ": the token was made for another recipient, altered, or signed by another key");
    return;
  }
  // Without a certificate the subject can only be guessed from the envelope's
  // unauthenticated issuer names (right for a self-signed recipient): the
  // signature may verify, the binding stays unchecked.
  for (const Bytes &subject : envelopeIssuers) {
    if (VerifyBy(cands, ServiceTbs(prot, *v->signed_options, *v->signed_key_id, subject, *v), sig,
                 v)) {
      v->signed_subject = subject;
      // Neither kMismatch nor a Fail: the signer is established, and the status tells the caller
      // that the recipient is not.
      v->binding = BindingStatus::kUnchecked;
      v->binding_detail =
          "the recipient binding is unchecked: without the recipient's certificate (--cert) the "
          "subject the signature covers comes from the envelope, which anyone can write";
      return;
    }
  }
  // Also reached with an empty list, as when the recipients are named by subject key identifier.
  Fail(v, "the service signature does not verify against " + KeyLabels(cands) +
              " for any subject the envelope names: pass --cert with the recipient certificate");
}

}  // namespace lt
