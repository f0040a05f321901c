// The COSE path: COSE_Encrypt (RFC 9052 section 5.1) of a COSE_Sign1
// (section 4.2), bound to its recipient by the signed "LicenseeSKID".
#include <openssl/x509.h>

#include <cstring>

#include "lt_cose_config.h"
#include "verifier/cbor_write.h"
#include "verifier/crypto.h"
#include "verifier/verify_parts.h"

namespace lt {
namespace {

// RFC 9052 section 2 (tags), section 3.1 (labels); RFC 9053 / RFC 8230 (algorithms).
constexpr uint64_t kTagCoseEncrypt = 96;
constexpr uint64_t kTagCoseSign1 = 18;
constexpr int64_t kHdrAlg = 1;
constexpr int64_t kHdrKid = 4;
constexpr int64_t kHdrIv = 5;
constexpr int64_t kAlgA256Gcm = 3;
constexpr int64_t kAlgRsaOaep256 = -41;
constexpr int64_t kAlgEs256 = -7;
constexpr size_t kCekLen = 32;
constexpr size_t kGcmIvLen = 12;  // RFC 9053 section 4.1: A256GCM takes a 96-bit IV
constexpr char kCosePlaceholder[] = "This is where the output of RSA encrypt normally goes";

// Exactly one tag: an item wrapped in a second tag is refused even if one of the two is the wanted
// one.
bool HasOnlyTag(const CborNode &n, uint64_t tag) {
  return n.tags.size() == 1 && n.tags[0] == tag;
}

std::string AlgText(const CborNode *n) {
  if (n == nullptr) return "absent";
  return LabelText(*n);
}

// alg must sit in the protected bucket: RFC 9052 section 3.1 asks for it to
// be authenticated wherever it can be.
bool CheckAlg(const CborNode &prot, const CborNode &unprot, int64_t want, const char *name,
              const std::string &layer, VerifyStep step, Verification *v) {
  const CborNode *a = HeaderValue(prot, kHdrAlg);
  if (a == nullptr) {
    const CborNode *u = HeaderValue(unprot, kHdrAlg);
    Fail(v, step,
         u != nullptr ? "the " + layer + " algorithm (" + AlgText(u) +
                            ") is in the unprotected header; this token form carries it "
                            "protected (" +
                            name + ", " + std::to_string(want) + ")"
                      : "the " + layer + " protected header has no algorithm (label 1)");
    return false;
  }
  if (!IsInt(*a, want)) {
    Fail(v, step,
         "the " + layer + " algorithm is " + AlgText(a) + ", not " + name + " (" +
             std::to_string(want) + ")");
    return false;
  }
  return true;
}

// The SKID the recipient's certificate names, or RFC 5280 section 4.2.1.2
// method (1) over the key when there is no certificate.
std::optional<Bytes> RecipientSkid(const VerifyInput &in, bool *from_cert) {
  *from_cert = false;
  if (in.recipient_cert) {
    std::shared_ptr<const RecipientCertFacts> c = RecipientCert(*in.recipient_cert);
    if (!c) return std::nullopt;
    *from_cert = true;
    return c->skid;
  }
  unsigned char *der = nullptr;
  const int n = i2d_PublicKey(in.recipient_key, &der);  // RSAPublicKey, the BIT STRING's content
  if (n <= 0) return std::nullopt;
  Bytes pub(der, der + n);
  OPENSSL_free(der);
  return Sha1(pub);
}

void CheckBinding(const VerifyInput &in, Verification *v) {
  const ClaimEntry *claim = v->groups[1].TaClaim("LicenseeSKID");
  const Bytes *signedSkid = claim != nullptr ? BytesOf(claim->value) : nullptr;
  if (signedSkid == nullptr) {
    NotBound(
        v, "the signed claims carry no LicenseeSKID: the token does not say for whom it was made");
    return;
  }
  bool fromCert = false;
  std::optional<Bytes> mine = RecipientSkid(in, &fromCert);
  if (!mine) {
    NotBound(v,
             "the recipient certificate has no subject key identifier to compare with "
             "the signed LicenseeSKID " +
                 Hex(*signedSkid));
    return;
  }
  if (*mine != *signedSkid) {
    NotBound(v, "the token was made for another recipient: its signed LicenseeSKID is " +
                    Hex(*signedSkid) + ", this recipient's " +
                    (fromCert ? "certificate's SKID is " : "key's SKID (SHA-1 of the key) is ") +
                    Hex(*mine) +
                    (fromCert ? "" : "; pass --cert if the certificate's SKID is made otherwise"));
    return;
  }
  v->binding = BindingStatus::kVerified;
  v->binding_detail = std::string("the signed LicenseeSKID is the SKID of this recipient's ") +
                      (fromCert ? "certificate" : "key") + " (" + Hex(*mine) + ")";
}

// The device form of the key identifier, in words, for the messages.
std::string KidText(const Bytes &kid) {
  if (kid.size() != kKidDeviceLen) return "";
  uint64_t dev = 0;
  for (size_t i = 1; i < kKidDeviceLen; i++) dev = dev << 8 | kid[i];
  char devText[24];
  snprintf(devText, sizeof devText, "%016llx", static_cast<unsigned long long>(dev));
  return " (signing key ID " + std::to_string(kid[0]) + " of device " + devText + ")";
}

// What the envelope step hands on: the decrypted content.
struct CoseEnvelope {
  Bytes plaintext;
  std::vector<std::string> facts;  // reported once the content decodes
};

// The parts of the COSE_Sign1 the later steps use.
struct CoseSign1 {
  CborNode node;
  const Bytes *protected_bytes = nullptr;
  const Bytes *payload = nullptr;
  const Bytes *signature = nullptr;
  CborNode protected_map;
};

// Envelope: COSE_Encrypt (RFC 9052 section 5.1) with one recipient; its
// form, headers and algorithms are public and named when wrong. From the
// content key's decryption on, every failure is kOpenFailure: a key that
// does not decrypt is replaced by a random one (RFC 3218 section 2.3.2, as
// CMS does), so a wrong key and a wrong tag take the same path.
bool OpenEnvelope(const VerifyInput &in, CoseEnvelope *env, Verification *v) {
  constexpr VerifyStep kStep = VerifyStep::kEnvelope;
  CborNode msg;
  std::string why;
  if (!DecodeCbor(in.token, &msg, &why)) {
    Fail(v, kStep, "the COSE_Encrypt is not one well-formed CBOR item: " + why);
    return false;
  }
  // RFC 9052 section 5.1: COSE_Encrypt = [protected, unprotected, ciphertext, recipients].
  if (!HasOnlyTag(msg, kTagCoseEncrypt) || msg.kind != CborNode::kArray || msg.items.size() != 4) {
    Fail(v, kStep, "not a COSE_Encrypt (tag 96 and an array of four)");
    return false;
  }
  const Bytes *prot = BytesOf(msg.items[0]);
  const Bytes *ct = BytesOf(msg.items[2]);
  const CborNode &recipients = msg.items[3];
  CborNode protMap;
  if (prot == nullptr || ct == nullptr || recipients.kind != CborNode::kArray ||
      !recipients.tags.empty()) {
    Fail(v, kStep,
         "malformed COSE_Encrypt: protected header and ciphertext must be byte strings, the "
         "recipients an array");
    return false;
  }
  if (!DecodeHeaderMap(*prot, &protMap, &why)) {
    Fail(v, kStep, "the COSE_Encrypt protected header is not a map: " + why);
    return false;
  }
  if (!CheckHeaderBuckets(protMap, msg.items[1], "COSE_Encrypt", &why) ||
      !CheckCrit(protMap, msg.items[1], {kHdrAlg, kHdrIv}, "COSE_Encrypt", &why)) {
    Fail(v, kStep, why);
    return false;
  }
  if (!CheckAlg(protMap, msg.items[1], kAlgA256Gcm, "A256GCM", "COSE_Encrypt content", kStep, v))
    return false;
  const CborNode *ivNode = HeaderValue(msg.items[1], kHdrIv);
  const Bytes *iv = ivNode != nullptr ? BytesOf(*ivNode) : nullptr;
  if (iv == nullptr || iv->size() != kGcmIvLen) {
    Fail(v, kStep, "the COSE_Encrypt unprotected header has no 12-byte IV (label 5)");
    return false;
  }
  // The TA writes one recipient (RFC 9052 section 5.1: COSE_recipient = [protected,
  // unprotected, ciphertext]).
  if (recipients.items.size() != 1) {
    Fail(v, kStep,
         "the COSE_Encrypt has " + std::to_string(recipients.items.size()) +
             " recipients; this token form has exactly one");
    return false;
  }
  const CborNode &rcpt = recipients.items[0];
  if (rcpt.kind != CborNode::kArray || !rcpt.tags.empty() || rcpt.items.size() != 3 ||
      BytesOf(rcpt.items[0]) == nullptr || BytesOf(rcpt.items[2]) == nullptr) {
    Fail(v, kStep,
         "malformed COSE_Encrypt recipient (an array of three: protected, unprotected, "
         "encrypted key)");
    return false;
  }
  CborNode rprot;
  if (!DecodeHeaderMap(*BytesOf(rcpt.items[0]), &rprot, &why)) {
    Fail(v, kStep, "the recipient's protected header is not a map: " + why);
    return false;
  }
  if (!CheckHeaderBuckets(rprot, rcpt.items[1], "recipient", &why) ||
      !CheckCrit(rprot, rcpt.items[1], {kHdrAlg, kHdrKid}, "recipient", &why)) {
    Fail(v, kStep, why);
    return false;
  }
  if (!CheckAlg(rprot, rcpt.items[1], kAlgRsaOaep256, "RSA-OAEP-SHA-256", "recipient", kStep, v))
    return false;
  v->content_algorithm = "AES-256-GCM";
  v->key_transport = "RSAES-OAEP-SHA-256";
  const CborNode *rkid = HeaderValue(rcpt.items[1], kHdrKid);
  if (rkid != nullptr && BytesOf(*rkid) != nullptr)
    v->envelope.push_back("recipient key identifier (unprotected hint) " + Hex(*BytesOf(*rkid)));

  const Bytes &ek = *BytesOf(rcpt.items[2]);
  Bytes cek;
  if (ek.size() >= strlen(kCosePlaceholder) &&
      memcmp(ek.data(), kCosePlaceholder, strlen(kCosePlaceholder)) == 0) {
    v->test_envelope = true;
    cek.assign(kCekLen, LT_CFG_TEST_FILL_BYTE[0]);
    v->envelope.push_back(kTestEnvelopeFact);
  } else {
    std::optional<Bytes> k = RsaOaepSha256Decrypt(in.recipient_key, ek);
    cek = k && k->size() == kCekLen ? *k : RandomBytes(kCekLen);
  }
  // RFC 9052 section 5.3: Enc_structure = ["Encrypt", protected, external_aad].
  Bytes aad;
  CborHead(&aad, kMajorArray, 3);
  CborText(&aad, "Encrypt");
  CborBytes(&aad, *prot);
  CborBytes(&aad, {});
  std::optional<Bytes> plain = Aes256GcmDecrypt(cek, *iv, aad, *ct);
  if (!plain) {
    FailToOpen(v);
    return false;
  }
  if (!v->test_envelope)
    env->facts.push_back("content key opened with the recipient key (RSAES-OAEP-SHA-256)");
  env->facts.push_back("content decrypted and authenticated (AES-256-GCM)");
  env->plaintext = std::move(*plain);
  return true;
}

// Decode: the content is a COSE_Sign1 (RFC 9052 section 4.2: [protected,
// unprotected, payload, signature]); anything else is kOpenFailure.
bool DecodeSign1(const CoseEnvelope &env, CoseSign1 *s, Verification *v) {
  std::string why;
  if (!DecodeCbor(env.plaintext, &s->node, &why) || !HasOnlyTag(s->node, kTagCoseSign1) ||
      s->node.kind != CborNode::kArray || s->node.items.size() != 4) {
    FailToOpen(v);
    return false;
  }
  s->protected_bytes = BytesOf(s->node.items[0]);
  s->payload = BytesOf(s->node.items[2]);
  s->signature = BytesOf(s->node.items[3]);
  if (s->protected_bytes == nullptr || s->payload == nullptr || s->signature == nullptr) {
    FailToOpen(v);
    return false;
  }
  Opened(env.plaintext, env.facts, v);
  return true;
}

// Headers: the content is authenticated, so what is wrong is named.
bool ReadHeaders(CoseSign1 *s, Verification *v) {
  constexpr VerifyStep kStep = VerifyStep::kHeaders;
  std::string why;
  const CborNode &unprot = s->node.items[1];
  if (!DecodeHeaderMap(*s->protected_bytes, &s->protected_map, &why)) {
    Fail(v, kStep, "the COSE_Sign1 protected header is not a map: " + why);
    return false;
  }
  if (!CheckHeaderBuckets(s->protected_map, unprot, "COSE_Sign1", &why) ||
      !CheckCrit(s->protected_map, unprot, {kHdrAlg, kHdrKid}, "COSE_Sign1", &why)) {
    Fail(v, kStep, why);
    return false;
  }
  if (!CheckAlg(s->protected_map, unprot, kAlgEs256, "ES256", "COSE_Sign1", kStep, v)) return false;
  const CborNode *kidNode = HeaderValue(unprot, kHdrKid);
  if (kidNode == nullptr) kidNode = HeaderValue(s->protected_map, kHdrKid);
  if (kidNode != nullptr && BytesOf(*kidNode) != nullptr) v->kid = *BytesOf(*kidNode);
  const std::string kidText = KidText(v->kid);
  if (!kidText.empty())
    v->envelope.push_back("key identifier:" + kidText.substr(1, kidText.size() - 2));
  return true;
}

// Signature: over the payload bytes as signed, by the one key the
// identifier names; the payload is not decoded before it holds.
bool CheckSign1Signature(const VerifyInput &in, const CoseSign1 &s, Verification *v) {
  if (*s.signature == Bytes(LT_CFG_TEST_VALUE, LT_CFG_TEST_VALUE + LT_CFG_TEST_VALUE_LEN)) {
    v->signature = SignatureStatus::kTestValue;
    return true;
  }
  const SignerKey *key = SelectSigner(*in.trust, v->kid, KidForm::kCose, KidText(v->kid), v);
  if (key == nullptr) return false;
  // RFC 9052 section 4.4: Sig_structure = ["Signature1", protected, external_aad, payload].
  Bytes tbs;
  tbs.reserve(s.payload->size() + s.protected_bytes->size() + 32);
  CborHead(&tbs, kMajorArray, 4);
  CborText(&tbs, "Signature1");
  CborBytes(&tbs, *s.protected_bytes);
  CborBytes(&tbs, {});
  CborBytes(&tbs, *s.payload);
  return CheckSignature(*key, tbs, *s.signature, v);
}

bool ReadSign1Claims(const CoseSign1 &s, Verification *v) {
  CborNode payloadMap;
  std::string why;
  size_t items = 0;
  // The map of byte strings itself: a handful of items in any token.
  if (!CountCborItems(*s.payload, &items, &why) || !DecodeCbor(*s.payload, &payloadMap, &why)) {
    Fail(v, VerifyStep::kClaims, "the payload is not one well-formed CBOR item: " + why);
    return false;
  }
  return ReadClaims(payloadMap, true, std::nullopt, v);
}

}  // namespace

void VerifyCose(const VerifyInput &in, Verification *v) {
  v->format = "cose";
  CoseEnvelope env;
  CoseSign1 sign1;
  if (!OpenEnvelope(in, &env, v)) return;
  if (!DecodeSign1(env, &sign1, v)) return;
  if (!ReadHeaders(&sign1, v)) return;
  if (!CheckSign1Signature(in, sign1, v)) return;
  // The binding is a signed claim of group 3: the claims are read first.
  if (!ReadSign1Claims(sign1, v)) return;
  CheckBinding(in, v);
  CheckLicenseeKey(in, v);
}

}  // namespace lt
