// The CMS path: EnvelopedData (RFC 5652 section 6) holding the
// service-signed array, bound to its recipient through the subject of the
// recipient's own certificate.
#include <cstring>

#include "lt_cms_config.h"
#include "verifier/cbor_write.h"
#include "verifier/cms_envelope.h"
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

std::optional<Bytes> CertSubject(const Bytes &cert_der) {
  std::shared_ptr<const RecipientCertFacts> c = RecipientCert(cert_der);
  if (!c) return std::nullopt;
  return c->subject;
}

// What the envelope step hands on.
struct CmsOpened {
  Bytes plaintext;
  std::vector<Bytes> issuers;      // the recipients' issuer names (unauthenticated)
  std::vector<std::string> facts;  // reported once the content decodes
};

// The parts of the service-signed array the later steps use.
struct ServiceSigned {
  CborNode node;
  const Bytes *protected_bytes = nullptr;
  const Bytes *signature = nullptr;
  const Bytes *group_bytes[3] = {nullptr, nullptr, nullptr};  // payload keys 1, 3, 4
  CborNode protected_map;
};

void Describe(const CmsEnvelope &env, Verification *v) {
  for (size_t i = 0; i < env.recipients.size(); i++) {
    const CmsKeyTransport &r = env.recipients[i];
    const std::string which = "recipient " + std::to_string(i + 1);
    if (!r.skid.empty()) {
      v->envelope.push_back(which + ": named by subject key identifier " + Hex(r.skid));
    } else {
      std::optional<std::string> text = NameText(r.issuer);
      v->envelope.push_back(which + ": named by issuer " + (text ? *text : Hex(r.issuer)) +
                            " and serial " + Hex(r.serial));
    }
  }
}

// Envelope: the TA's EnvelopedData form (its structure and algorithms are
// public and named when wrong), then the content key and the content. From
// the key transport on, every failure is kOpenFailure: a key that does not
// decrypt is replaced by a random one (RFC 3218 section 2.3.2), so a wrong
// key, a wrong padding and a wrong content all take the same path.
bool OpenEnvelope(const VerifyInput &in, CmsOpened *out, Verification *v) {
  constexpr VerifyStep kStep = VerifyStep::kEnvelope;
  CmsEnvelope env;
  std::string why;
  if (!ReadCmsEnvelope(in.token, &env, &why)) {
    Fail(v, kStep, why);
    return false;
  }
  v->content_algorithm = "AES-256-CBC";
  v->key_transport = "RSAES-OAEP (SHA-1, MGF1-SHA-1)";
  Describe(env, v);
  for (const CmsKeyTransport &r : env.recipients)
    if (r.skid.empty()) out->issuers.push_back(r.issuer);
  std::vector<const CmsKeyTransport *> mine;
  for (const CmsKeyTransport &r : env.recipients)
    if (!in.recipient_cert || CmsRecipientIs(r, *in.recipient_cert)) mine.push_back(&r);
  if (mine.empty()) {
    Fail(v, kStep, "no recipient of the envelope is the one the recipient certificate names");
    return false;
  }
  const Bytes placeholder(kCmsPlaceholder, kCmsPlaceholder + strlen(kCmsPlaceholder));
  std::optional<Bytes> cek;
  for (const CmsKeyTransport *r : mine) {
    if (r->encrypted_key == placeholder) {
      v->test_envelope = true;
      cek = Bytes(kCekLen, LT_CFG_CMS_TEST_KEY_BYTE[0]);
      v->envelope.push_back(kTestEnvelopeFact);
      break;
    }
  }
  for (size_t i = 0; !cek && i < mine.size(); i++) {
    std::optional<Bytes> k = RsaOaepSha1Decrypt(in.recipient_key, mine[i]->encrypted_key);
    if (k && k->size() == kCekLen) cek = std::move(k);
  }
  std::optional<Bytes> plain =
      Aes256CbcDecrypt(cek ? *cek : RandomBytes(kCekLen), env.iv, env.ciphertext);
  if (!plain) {
    FailToOpen(v);
    return false;
  }
  if (!v->test_envelope)
    out->facts.push_back("content key opened with the recipient key (RSAES-OAEP, SHA-1)");
  out->facts.push_back(
      "content decrypted (AES-256-CBC: not authenticated until the service signature holds)");
  out->plaintext = std::move(*plain);
  return true;
}

// Decode: the content is the service-signed array [protected header,
// {-70000: kid}, payload map, signature] with the payload's groups as byte
// strings. Nothing authenticates it yet, so anything else is kOpenFailure.
bool DecodeServiceSigned(const CmsOpened &opened, ServiceSigned *s, Verification *v) {
  std::string why;
  CborNode &arr = s->node;
  if (!DecodeCbor(opened.plaintext, &arr, &why) || arr.kind != CborNode::kArray ||
      !arr.tags.empty() || arr.items.size() != 4 || BytesOf(arr.items[0]) == nullptr ||
      BytesOf(arr.items[3]) == nullptr || arr.items[2].kind != CborNode::kMap ||
      !arr.items[2].tags.empty()) {
    FailToOpen(v);
    return false;
  }
  s->protected_bytes = BytesOf(arr.items[0]);
  s->signature = BytesOf(arr.items[3]);
  for (const auto &[k, val] : arr.items[2].entries) {
    size_t slot = 3;
    for (size_t i = 0; i < 3; i++)
      if (IsInt(k, static_cast<int64_t>(kPayloadKeys[i]))) slot = i;
    if (slot == 3 || BytesOf(val) == nullptr || s->group_bytes[slot] != nullptr) {
      FailToOpen(v);
      return false;
    }
    s->group_bytes[slot] = BytesOf(val);
  }
  return true;
}

// Headers: {1: -7, -70001: options (u64), -70002: signing key ID (u32)}
// protected, {-70000: kid} unprotected. Still before the signature:
// anything else is kOpenFailure.
bool ReadHeaders(ServiceSigned *s, Verification *v) {
  std::string why;
  const CborNode &unprot = s->node.items[1];
  if (!DecodeHeaderMap(*s->protected_bytes, &s->protected_map, &why) ||
      !CheckHeaderBuckets(s->protected_map, unprot, "service-signed", &why) ||
      !CheckCrit(s->protected_map, unprot, {kHdrAlg, kHdrOptions, kHdrSigningKeyId},
                 "service-signed", &why)) {
    FailToOpen(v);
    return false;
  }
  const CborNode *alg = HeaderValue(s->protected_map, kHdrAlg);
  std::optional<CborInt> opts = IntOf(HeaderValue(s->protected_map, kHdrOptions));
  std::optional<CborInt> keyId = IntOf(HeaderValue(s->protected_map, kHdrSigningKeyId));
  const CborNode *kidNode = HeaderValue(unprot, kHdrServiceKid);
  if (alg == nullptr || !IsInt(*alg, kAlgEs256) || !opts || opts->negative || !keyId ||
      keyId->negative || keyId->magnitude > UINT32_MAX || kidNode == nullptr ||
      BytesOf(*kidNode) == nullptr) {
    FailToOpen(v);
    return false;
  }
  v->kid = *BytesOf(*kidNode);
  v->signed_options = opts->magnitude;
  v->signed_key_id = static_cast<uint32_t>(keyId->magnitude);
  return true;
}

// The to-be-signed array of the token signing service (docs/token-format.md).
Bytes ServiceTbs(const ServiceSigned &s, const Verification &v, const Bytes &subject) {
  auto digest = [](const Bytes *g) { return g != nullptr && !g->empty() ? Sha256(*g) : Bytes{}; };
  Bytes tbs;
  CborHead(&tbs, kMajorArray, 8);
  CborText(&tbs, kTbsContext);
  CborBytes(&tbs, *s.protected_bytes);
  CborHead(&tbs, kMajorUInt, *v.signed_options);
  CborHead(&tbs, kMajorUInt, *v.signed_key_id);
  CborBytes(&tbs, subject);
  CborBytes(&tbs, digest(s.group_bytes[0]));
  CborBytes(&tbs, digest(s.group_bytes[1]));
  CborBytes(&tbs, s.group_bytes[2] != nullptr ? *s.group_bytes[2] : Bytes{});
  return tbs;
}

// Signature: by the one key the identifier selects, over the recipient
// subject it covers. With a certificate that is its subject (the binding);
// without one, the envelope's issuer names are the only guesses there are,
// so the binding stays unchecked. A signature that holds for another
// subject the envelope names is sound, for someone else: the binding step
// says so.
bool CheckServiceSignature(const VerifyInput &in, const CmsOpened &opened, const ServiceSigned &s,
                           Verification *v) {
  const SignerKey *key = SelectSigner(*in.trust, v->kid, KidForm::kCms, "", v);
  if (key == nullptr) return false;
  std::optional<Bytes> mine;
  if (in.recipient_cert) mine = CertSubject(*in.recipient_cert);
  std::vector<Bytes> tried;
  if (mine) tried.push_back(*mine);
  for (const Bytes &issuer : opened.issuers)
    if (!mine || issuer != *mine) tried.push_back(issuer);
  for (const Bytes &subject : tried) {
    if (!Es256Verify(key->point, ServiceTbs(s, *v, subject), *s.signature)) continue;
    SignedBy(*key, v);
    v->signed_subject = subject;
    if (mine && subject == *mine) {
      v->binding = BindingStatus::kVerified;
      v->binding_detail = "the service signature covers this recipient certificate's subject";
    } else if (mine) {
      std::optional<std::string> t = NameText(subject);
      v->binding = BindingStatus::kMismatch;
      v->binding_detail = "the token was made for another recipient (" + (t ? *t : Hex(subject)) +
                          "), not for this certificate's subject";
    } else {
      v->binding = BindingStatus::kUnchecked;
      v->binding_detail =
          "the recipient binding is unchecked: without the recipient's certificate (--cert) the "
          "subject the signature covers comes from the envelope, which anyone can write";
    }
    return true;
  }
  v->signature = SignatureStatus::kBad;
  Fail(v, VerifyStep::kSignature,
       "the service signature does not verify against " + key->label +
           ", the key its identifier names, " +
           (mine ? "for this recipient certificate's subject: the token was made for another "
                   "recipient, altered, or signed by another key"
                 : "for any subject the envelope names: pass --cert with the recipient "
                   "certificate"));
  return false;
}

bool CheckServiceBinding(Verification *v) {
  if (v->binding != BindingStatus::kMismatch) return true;
  Fail(v, VerifyStep::kBinding, v->binding_detail);
  return false;
}

}  // namespace

void VerifyCms(const VerifyInput &in, Verification *v) {
  v->format = "cms";
  CmsOpened opened;
  ServiceSigned s;
  if (!OpenEnvelope(in, &opened, v)) return;
  if (!DecodeServiceSigned(opened, &s, v)) return;
  if (!ReadHeaders(&s, v)) return;
  Opened(opened.plaintext, opened.facts, v);
  if (!CheckServiceSignature(in, opened, s, v)) return;
  // The signed options tell which group-3 claims the TA could have added.
  if (!ReadClaims(s.node.items[2], false, v->signed_options, v)) return;
  CheckServiceBinding(v);
  CheckLicenseeKey(in, v);
}

}  // namespace lt
