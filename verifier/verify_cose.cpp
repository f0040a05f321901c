// The COSE path: COSE_Encrypt (RFC 9052 section 5.1) of a COSE_Sign1
// (section 4.2), bound to its recipient by the signed "LicenseeSKID".
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

// Key identifiers of the COSE_Sign1 (docs/token-format.md).
constexpr uint8_t kKidHashPrefix = 0x00;
// One prefix byte 00 and a 20-byte key hash.
constexpr size_t kKidHashLen = 21;
// One byte of signing key ID and eight bytes of device ID.
constexpr size_t kKidDeviceLen = 9;
constexpr uint32_t kDemoKeyIdDeviceForm = 11;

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
              const std::string &layer, Verification *v) {
  // The protected value decides. The unprotected header is read only after this lookup fails, to
  // give a more exact error, and never satisfies the check.
  const CborNode *a = HeaderValue(prot, kHdrAlg);
  if (a == nullptr) {
    const CborNode *u = HeaderValue(unprot, kHdrAlg);
    Fail(v, u != nullptr ? "the " + layer + " algorithm (" + AlgText(u) +
                               ") is in the unprotected header; this token form carries it "
                               "protected (" +
                               name + ", " + std::to_string(want) + ")"
                         : "the " + layer + " protected header has no algorithm (label 1)");
    return false;
  }
  if (!IsInt(*a, want)) {
    Fail(v, "the " + layer + " algorithm is " + AlgText(a) + ", not " + name + " (" +
                std::to_string(want) + ")");
    return false;
  }
  return true;
}

// The SKID the recipient's certificate names, or RFC 5280 section 4.2.1.2
// method (1) over the key when there is no certificate.
std::optional<Bytes> RecipientSkid(const VerifyInput &in, bool *from_cert) {
  *from_cert = false;
  // A certificate takes precedence over the key, since its SKID need not be a hash of the key. One
  // without the extension gives nullopt, with no fallback to the key.
  if (in.recipient_cert) {
    const unsigned char *p = in.recipient_cert->data();
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(in.recipient_cert->size()));
    if (x == nullptr) return std::nullopt;
    const ASN1_OCTET_STRING *s = X509_get0_subject_key_id(x);
    std::optional<Bytes> out;
    // s belongs to x, so its bytes are copied before X509_free.
    if (s != nullptr) out = Bytes(s->data, s->data + s->length);
    X509_free(x);
    *from_cert = true;
    return out;
  }
  unsigned char *der = nullptr;
  const int n = i2d_PublicKey(in.recipient_key, &der);  // RSAPublicKey, the BIT STRING's content
  if (n <= 0) return std::nullopt;
  Bytes pub(der, der + n);
  OPENSSL_free(der);
  // The hash covers the RSAPublicKey alone, without the algorithm identifier around it, as method
  // (1) wants. CheckBinding then compares the 20 bytes with the signed LicenseeSKID.
  return Sha1(pub);
}

// Called last by VerifyCose, once the signature has verified or equals the test value, and reads
// the groups that ReadPayload filled. Unlike the CMS path it has no kUnchecked outcome: without a
// certificate the SKID is computed from the key.
void CheckBinding(const VerifyInput &in, Verification *v) {
  const ClaimEntry *claim = v->groups[1].TaClaim("LicenseeSKID");
  const Bytes *signedSkid = claim != nullptr ? BytesOf(claim->value) : nullptr;
  if (signedSkid == nullptr) {
    v->binding = BindingStatus::kMismatch;
    v->binding_detail =
        "the signed claims carry no LicenseeSKID: the token does not say for whom it was made";
    Fail(v, v->binding_detail);
    return;
  }
  bool fromCert = false;
  std::optional<Bytes> mine = RecipientSkid(in, &fromCert);
  if (!mine) {
    v->binding = BindingStatus::kMismatch;
    v->binding_detail =
        "the recipient certificate has no subject key identifier to compare with "
        "the signed LicenseeSKID " +
        Hex(*signedSkid);
    Fail(v, v->binding_detail);
    return;
  }
  // Compared byte for byte, length included. fromCert only words the message, so that the user
  // learns which SKID was used.
  if (*mine != *signedSkid) {
    v->binding = BindingStatus::kMismatch;
    v->binding_detail =
        "the token was made for another recipient: its signed LicenseeSKID is " + Hex(*signedSkid) +
        ", this recipient's " +
        (fromCert ? "certificate's SKID is " : "key's SKID (SHA-1 of the key) is ") + Hex(*mine) +
        (fromCert ? "" : "; pass --cert if the certificate's SKID is made otherwise");
    Fail(v, v->binding_detail);
    return;
  }
  v->binding = BindingStatus::kVerified;
  v->binding_detail = std::string("the signed LicenseeSKID is the SKID of this recipient's ") +
                      (fromCert ? "certificate" : "key") + " (" + Hex(*mine) + ")";
}

std::vector<const SignerKey *> Candidates(const TrustStore &ring, const Bytes &kid, Verification *v,
                                          bool *other_device) {
  // A hash-form identifier limits the list to keys that match it, and may leave it empty. With
  // other forms the trusted keys are added without a filter, since the identifier holds no hash to
  // select them by. The pointers refer into ring, which must outlive them.
  std::vector<const SignerKey *> cands;
  *other_device = false;
  if (kid.size() == kKidHashLen && kid[0] == kKidHashPrefix) {
    // Drops the 00 prefix, because PointKeyId yields the bare hash.
    const Bytes hash(kid.begin() + 1, kid.end());
    std::vector<const SignerKey *> all;
    if (ring.demo) all.push_back(&*ring.demo);
    if (ring.null_test) all.push_back(&*ring.null_test);
    for (const auto &[id, k] : ring.key_service) all.push_back(&k);
    for (const SignerKey &k : ring.trusted) all.push_back(&k);
    for (const SignerKey *k : all)
      if (PointKeyId(k->point) == hash) cands.push_back(k);
    return cands;
  }
  if (kid.size() == kKidDeviceLen) {
    const uint32_t id = kid[0];
    uint64_t dev = 0;
    // The device ID is big-endian: 0B 00 00 00 00 00 00 00 2A gives id 11 and dev 42, printed as
    // 000000000000002a.
    for (size_t i = 1; i < kKidDeviceLen; i++) dev = dev << 8 | kid[i];
    char devText[24];
    snprintf(devText, sizeof devText, "%016llx", static_cast<unsigned long long>(dev));
    v->envelope.push_back("key identifier: signing key ID " + std::to_string(id) + " of device " +
                          devText);
    // In the device form, signing key ID 11 also selects the demo key; a key_service entry with
    // that ID is tried as well.
    if (id == kDemoKeyIdDeviceForm && ring.demo) cands.push_back(&*ring.demo);
    auto it = ring.key_service.find(id);
    if (it != ring.key_service.end()) {
      *other_device = ring.device_id && *ring.device_id != dev;
      // A different device does not drop the key: it is pushed below regardless, and other_device
      // lets VerifyCose add a hint if the signature fails.
      if (*other_device) {
        char mine[24];
        snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(*ring.device_id));
        v->envelope.push_back(std::string("the key identifier names device ") + devText +
                              ", not the device given (" + mine + ")");
      }
      cands.push_back(&it->second);
    }
  }
  for (const SignerKey &k : ring.trusted) cands.push_back(&k);
  return cands;
}

}  // namespace

void VerifyCose(const VerifyInput &in, Verification *v) {
  v->format = "cose";
  CborNode msg;
  std::string why;
  if (!DecodeCbor(in.token, &msg, &why)) {
    Fail(v, "the COSE_Encrypt is not one well-formed CBOR item: " + why);
    return;
  }
  // RFC 9052 section 5.1: COSE_Encrypt = [protected, unprotected, ciphertext, recipients].
  if (!HasOnlyTag(msg, kTagCoseEncrypt) || msg.kind != CborNode::kArray || msg.items.size() != 4) {
    Fail(v, "not a COSE_Encrypt (tag 96 and an array of four)");
    return;
  }
  // These pointers refer into msg, which therefore has to stay unchanged until decryption is done.
  const Bytes *prot = BytesOf(msg.items[0]);
  const Bytes *ct = BytesOf(msg.items[2]);
  const CborNode &recipients = msg.items[3];
  CborNode protMap;
  if (prot == nullptr || ct == nullptr || recipients.kind != CborNode::kArray ||
      !recipients.tags.empty()) {
    Fail(v,
         "malformed COSE_Encrypt: protected header and ciphertext must be byte strings, the "
         "recipients an array");
    return;
  }
  if (!DecodeHeaderMap(*prot, &protMap, &why)) {
    Fail(v, "the COSE_Encrypt protected header is not a map: " + why);
    return;
  }
  if (!CheckHeaderBuckets(protMap, msg.items[1], "COSE_Encrypt", &why)) {
    Fail(v, why);
    return;
  }
  if (!CheckAlg(protMap, msg.items[1], kAlgA256Gcm, "A256GCM", "COSE_Encrypt content", v)) return;
  const CborNode *ivNode = HeaderValue(msg.items[1], kHdrIv);
  const Bytes *iv = ivNode != nullptr ? BytesOf(*ivNode) : nullptr;
  // The length is checked here, before the content key is opened, so a wrong IV is reported as a
  // header error and not as failed authentication.
  if (iv == nullptr || iv->size() != kGcmIvLen) {
    Fail(v, "the COSE_Encrypt unprotected header has no 12-byte IV (label 5)");
    return;
  }
  // The TA writes one recipient (RFC 9052 section 5.1: COSE_recipient = [protected, unprotected,
  // ciphertext]).
  if (recipients.items.size() != 1) {
    Fail(v, "the COSE_Encrypt has " + std::to_string(recipients.items.size()) +
                " recipients; this token form has exactly one");
    return;
  }
  const CborNode &rcpt = recipients.items[0];
  if (rcpt.kind != CborNode::kArray || !rcpt.tags.empty() || rcpt.items.size() != 3 ||
      BytesOf(rcpt.items[0]) == nullptr || BytesOf(rcpt.items[2]) == nullptr) {
    Fail(v,
         "malformed COSE_Encrypt recipient (an array of three: protected, unprotected, "
         "encrypted key)");
    return;
  }
  CborNode rprot;
  if (!DecodeHeaderMap(*BytesOf(rcpt.items[0]), &rprot, &why)) {
    Fail(v, "the recipient's protected header is not a map: " + why);
    return;
  }
  if (!CheckHeaderBuckets(rprot, rcpt.items[1], "recipient", &why)) {
    Fail(v, why);
    return;
  }
  if (!CheckAlg(rprot, rcpt.items[1], kAlgRsaOaep256, "RSA-OAEP-SHA-256", "recipient", v)) return;
  const CborNode *rkid = HeaderValue(rcpt.items[1], kHdrKid);
  if (rkid != nullptr && BytesOf(*rkid) != nullptr)
    v->envelope.push_back("recipient key identifier (unprotected hint) " + Hex(*BytesOf(*rkid)));

  const Bytes &ek = *BytesOf(rcpt.items[2]);
  Bytes cek;
  // The size test must come first, or memcmp could read past a short key. Only the first 53 bytes
  // are compared, so anything after the placeholder is ignored; the CMS path compares the whole
  // value.
  if (ek.size() >= strlen(kCosePlaceholder) &&
      memcmp(ek.data(), kCosePlaceholder, strlen(kCosePlaceholder)) == 0) {
    v->test_envelope = true;
    // Fills all 32 bytes with one configured value; the recipient's private key is not used on
    // this branch.
    cek.assign(kCekLen, LT_CFG_TEST_FILL_BYTE[0]);
    v->envelope.push_back("TEST MODE envelope: fixed content key and IV, readable by anyone");
  } else {
    std::optional<Bytes> k = RsaOaepSha256Decrypt(in.recipient_key, ek);
    // AES-256 needs exactly 32 bytes, so an opened key of another length is refused along with a
    // failed decryption.
    if (!k || k->size() != kCekLen) {
      Fail(v, "cannot open the content key: the token was not made for this recipient key");
      return;
    }
    cek = *k;
    v->envelope.push_back("content key opened with the recipient key (RSA-OAEP-SHA-256)");
  }
  // RFC 9052 section 5.3: Enc_structure = ["Encrypt", protected, external_aad].
  Bytes aad;
  // The encoding starts 83 67, then the seven letters of Encrypt. The protected header goes in as
  // the received bytes; encoding it anew from protMap could change them and make authentication
  // fail.
  CborHead(&aad, kMajorArray, 3);
  CborText(&aad, "Encrypt");
  CborBytes(&aad, *prot);
  // The empty external_aad is still written, as the single byte 40, since the array head promises
  // three elements.
  CborBytes(&aad, {});
  std::optional<Bytes> plain = Aes256GcmDecrypt(cek, *iv, aad, *ct);
  if (!plain) {
    Fail(v, "AES-256-GCM authentication failed: the token was damaged or tampered with");
    return;
  }
  // From here on the envelope counts as opened, even if the inner checks fail. The CMS path sets
  // this later, after the content's shape has been checked.
  v->opened = true;
  v->envelope.push_back("content decrypted and authenticated (AES-256-GCM)");

  CborNode sign1;
  if (!DecodeCbor(*plain, &sign1, &why)) {
    Fail(v, "the content is not one well-formed CBOR item: " + why);
    return;
  }
  // RFC 9052 section 4.2: COSE_Sign1 = [protected, unprotected, payload, signature].
  if (!HasOnlyTag(sign1, kTagCoseSign1) || sign1.kind != CborNode::kArray) {
    Fail(v, "the content is not a COSE_Sign1 (tag 18 and an array)");
    return;
  }
  if (sign1.items.size() != 4) {
    Fail(v, "the COSE_Sign1 array has " + std::to_string(sign1.items.size()) +
                " elements, not four (protected, unprotected, payload, signature)");
    return;
  }
  // The raw bytes are kept for the signature input, while sprotMap and payloadMap are decoded from
  // them just for reading.
  const Bytes *sprot = BytesOf(sign1.items[0]);
  const Bytes *payload = BytesOf(sign1.items[2]);
  const Bytes *sig = BytesOf(sign1.items[3]);
  if (sprot == nullptr || payload == nullptr || sig == nullptr) {
    Fail(v, "the COSE_Sign1's protected header, payload and signature must be byte strings");
    return;
  }
  CborNode sprotMap;
  if (!DecodeHeaderMap(*sprot, &sprotMap, &why)) {
    Fail(v, "the COSE_Sign1 protected header is not a map: " + why);
    return;
  }
  if (!CheckHeaderBuckets(sprotMap, sign1.items[1], "COSE_Sign1", &why)) {
    Fail(v, why);
    return;
  }
  if (!CheckAlg(sprotMap, sign1.items[1], kAlgEs256, "ES256", "COSE_Sign1", v)) return;
  const CborNode *kidNode = HeaderValue(sign1.items[1], kHdrKid);
  // The unprotected kid wins if both are present. One that is not a byte string leaves v->kid
  // untouched and does not fall back to the protected one.
  if (kidNode == nullptr) kidNode = HeaderValue(sprotMap, kHdrKid);
  if (kidNode != nullptr && BytesOf(*kidNode) != nullptr) v->kid = *BytesOf(*kidNode);
  CborNode payloadMap;
  if (!DecodeCbor(*payload, &payloadMap, &why)) {
    Fail(v, "the payload is not one well-formed CBOR item: " + why);
    return;
  }
  // The claims are read before the signature is checked, so what lands in v->groups is unproven
  // until VerifyBy succeeds. This form reads no signed options from its header, hence nullopt.
  if (!ReadPayload(payloadMap, true, std::nullopt, v)) return;

  // RFC 9052 section 4.4: Sig_structure = ["Signature1", protected, external_aad, payload].
  Bytes tbs;
  // The encoding starts 84 6A, then the ten characters of Signature1. sprot and payload are the
  // received bytes, for the same reason as in the AAD.
  CborHead(&tbs, kMajorArray, 4);
  CborText(&tbs, "Signature1");
  CborBytes(&tbs, *sprot);
  CborBytes(&tbs, {});
  CborBytes(&tbs, *payload);

  // Compared before candidates are looked up, so a test value is reported as such whatever the key
  // identifier says. No key vouches for the token then, but the binding is still checked.
  if (*sig == Bytes(LT_CFG_TEST_VALUE, LT_CFG_TEST_VALUE + LT_CFG_TEST_VALUE_LEN)) {
    v->signature = SignatureStatus::kTestValue;
  } else {
    bool otherDevice = false;
    std::vector<const SignerKey *> cands = Candidates(*in.trust, v->kid, v, &otherDevice);
    if (!VerifyBy(cands, tbs, *sig, v)) {
      if (otherDevice)
        Fail(v,
             "the token was made on another device (see its key identifier): pass --device "
             "with that device, or --trust its key");
      if (cands.empty())
        Fail(v, "no known key has the key identifier " + Hex(v->kid) +
                    ": pass --trust with the signer's public key, or --device with the device "
                    "that made the token");
      Fail(v, "the signature does not verify against " + KeyLabels(cands) +
                  ": the token was altered, or signed by another key");
      // Leaves without CheckBinding, so a token whose signature failed gets no verdict on its
      // recipient.
      return;
    }
  }
  CheckBinding(in, v);
}

}  // namespace lt
