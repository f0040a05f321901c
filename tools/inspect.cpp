/*
 * Opens a token from its raw bytes and reports what it holds and who signed it. The leading bytes
 * choose the COSE or the CMS path; both unwrap the envelope, decode the payload groups, rebuild
 * the exact bytes the signature covers and try them against keys picked by the key identifier. The
 * two paths write into one shared Inspection, where a failed step adds to the problems list
 * instead of throwing. A signature may verify while another check has failed, so InspectToken
 * clears verified at the end if there is any problem.
 */
#include "tools/inspect.h"

#include <algorithm>
#include <cstring>

#include "lt_cms_config.h"
#include "lt_cose_config.h"

namespace lt {
namespace {

// COSE (RFC 8152) labels and algorithms of the COSE path.
constexpr uint64_t kTagCoseEncrypt = 96;
constexpr uint64_t kTagCoseSign1 = 18;
constexpr uint64_t kHdrAlg = 1;
constexpr uint64_t kHdrKid = 4;
constexpr uint64_t kHdrIv = 5;
constexpr int64_t kAlgA256Gcm = 3;
constexpr int64_t kAlgRsaOaep256 = -41;
constexpr int64_t kAlgEs256 = -7;
constexpr size_t kCekLen = 32;
// Matched as a prefix of the recipient's encrypted key, so bytes after it do not matter; the CMS
// placeholder below must match in full.
constexpr char kCosePlaceholder[] = "This is where the output of RSA encrypt normally goes";

// The service-signed array of the CMS path.
constexpr int64_t kHdrServiceKid = -70000;
constexpr int64_t kHdrOptions = -70001;
constexpr int64_t kHdrSigningKeyId = -70002;
// First element of the array the CMS signature covers; it keeps a signature made for this
// structure from being valid for another one.
constexpr char kTbsContext[] = "LumioServiceSigned1";
constexpr char kCmsPlaceholder[] = "EncryptedSessionKey";

constexpr uint8_t kKidHashPrefix = 0x00;
// One prefix byte and a 20-byte key hash.
constexpr size_t kKidHashLen = 21;
// One byte of signing key ID and eight bytes of device ID.
constexpr size_t kKidDeviceLen = 9;
constexpr uint32_t kDemoKeyIdDeviceForm = 11;

// ---- A little CBOR encoding, for the structures a signature covers --------

void Head(Bytes *out, uint8_t major, uint64_t v) {
  // The major type sits in the top three bits and the low five hold the value or its size.
  // Signatures and authenticated data cover exact bytes, so the shortest form must be used
  // throughout.
  const uint8_t m = static_cast<uint8_t>(major << 5);
  if (v < 24) {
    out->push_back(static_cast<uint8_t>(m | v));
    return;
  }
  // For example, a byte string of 300 bytes has v = 300, so n = 2 and the head is 59 01 2C: major
  // type 2 with size code 25, then the length with its high byte first.
  int n = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFull ? 4 : 8;
  out->push_back(static_cast<uint8_t>(m | (n == 1 ? 24 : n == 2 ? 25 : n == 4 ? 26 : 27)));
  for (int i = n - 1; i >= 0; i--) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Bstr(Bytes *out, const Bytes &b) {
  Head(out, 2, b.size());
  out->insert(out->end(), b.begin(), b.end());
}
void Tstr(Bytes *out, const char *s) {
  Head(out, 3, strlen(s));
  out->insert(out->end(), s, s + strlen(s));
}

// ---- Reading the decoded structures ---------------------------------------

bool IntValue(const CborNode *n, int64_t *out) {
  // A tagged integer is not taken as a plain one, so a tagged label never matches in FindInt.
  if (n == nullptr || !n->tags.empty()) return false;
  // Values above INT64_MAX do not fit the result and are refused rather than wrapped.
  if (n->kind == CborNode::kUInt && n->u <= INT64_MAX) {
    *out = static_cast<int64_t>(n->u);
    return true;
  }
  if (n->kind == CborNode::kNInt) {
    *out = -1 - static_cast<int64_t>(n->u);
    return true;
  }
  return false;
}

// Returns the first match, so a later duplicate of the label goes unseen. The pointer leads into
// the map, which must outlive it.
const CborNode *FindInt(const CborNode &map, int64_t key) {
  for (const auto &[k, v] : map.entries) {
    int64_t x = 0;
    if (IntValue(&k, &x) && x == key) return &v;
  }
  return nullptr;
}

// Null for another kind or a tagged string. The result points into the node, so the node must stay
// alive while it is used.
const Bytes *BytesAt(const CborNode &n) {
  return n.kind == CborNode::kBytes && n.tags.empty() ? &n.bytes : nullptr;
}

bool HasOnlyTag(const CborNode &n, uint64_t tag) {
  return n.tags.size() == 1 && n.tags[0] == tag;
}

Bytes Repeat(uint8_t b, size_t n) {
  return Bytes(n, b);
}

bool StartsWith(const Bytes &b, const char *s) {
  const size_t n = strlen(s);
  return b.size() >= n && memcmp(b.data(), s, n) == 0;
}

// ---- A small DER walk over CMS EnvelopedData ------------------------------

struct Tlv {
  uint8_t tag = 0;
  // The pointers are views into the buffer being walked; nothing is copied here.
  const uint8_t *content = nullptr;
  size_t len = 0;
  // Starts at the tag byte, for elements that are needed with their header, such as the issuer
  // name.
  const uint8_t *whole = nullptr;
  size_t whole_len = 0;
};

// A forward reader over the elements at one nesting level. In opens a second cursor on an
// element's content, and the outer cursor keeps its own position, already past that element.
struct DerCursor {
  const uint8_t *p;
  size_t n;
  // Returns false both at the end of the data and on a malformed element, and the cursor then
  // stays where it was. Use the fields of t only after true.
  bool Next(Tlv *t) {
    if (n < 2) return false;
    const uint8_t *start = p;
    t->tag = p[0];
    size_t len = p[1];
    size_t head = 2;
    // In the long form the low seven bits count the length bytes that follow. 82 01 0A gives k =
    // 2, a length of 266 and a head of 4 bytes.
    if (len & 0x80) {
      const size_t k = len & 0x7F;
      // A count of zero is the indefinite form, which DER does not allow. The count must also be
      // checked against the bytes left before the loop reads them.
      if (k == 0 || k > 4 || n < 2 + k) return false;
      len = 0;
      for (size_t i = 0; i < k; i++) len = len << 8 | p[2 + i];
      head += k;
    }
    // Written as a subtraction because head never exceeds n here, whereas head + len could
    // overflow where size_t is 32 bits wide.
    if (n - head < len) return false;
    t->content = p + head;
    t->len = len;
    t->whole = start;
    t->whole_len = head + len;
    p += head + len;
    n -= head + len;
    return true;
  }
  static DerCursor In(const Tlv &t) { return DerCursor{t.content, t.len}; }
};

constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;
constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerOctets = 0x04;
constexpr uint8_t kDerOid = 0x06;
constexpr uint8_t kDerExplicit0 = 0xA0;
// The primitive form of tag [0]. Ciphertext split into chunks would carry the constructed tag A0
// and is refused.
constexpr uint8_t kDerImplicit0 = 0x80;

struct EnvelopeParts {
  Bytes issuer;  // the recipient's issuer Name, DER
  Bytes encrypted_key;
  Bytes iv;
  Bytes ciphertext;
};

// The parts of ContentInfo { envelopedData, [0] EnvelopedData { version,
// { KeyTransRecipientInfo }, EncryptedContentInfo } } this TA writes.
bool WalkEnvelope(const Bytes &der, EnvelopeParts *out) {
  DerCursor top{der.data(), der.size()};
  Tlv ci, oid, wrap, env, ver, ris, ri, riVer, ias, name, alg, ek, eci, ctype, calg, coid, iv, ct;
  if (!top.Next(&ci) || ci.tag != kDerSequence || top.n != 0) return false;  // nothing may follow
  DerCursor c = DerCursor::In(ci);
  if (!c.Next(&oid) || oid.tag != kDerOid || !c.Next(&wrap) || wrap.tag != kDerExplicit0)
    return false;
  DerCursor w = DerCursor::In(wrap);
  if (!w.Next(&env) || env.tag != kDerSequence) return false;
  DerCursor e = DerCursor::In(env);
  if (!e.Next(&ver) || ver.tag != kDerInteger || !e.Next(&ris) || ris.tag != kDerSet) return false;
  DerCursor rs = DerCursor::In(ris);
  if (!rs.Next(&ri) || ri.tag != kDerSequence) return false;
  DerCursor r = DerCursor::In(ri);
  // The recipient must be named by issuer and serial number, which is a SEQUENCE. One named by a
  // key identifier has a different tag and is refused, since it gives no issuer to return.
  if (!r.Next(&riVer) || !r.Next(&ias) || ias.tag != kDerSequence || !r.Next(&alg) ||
      !r.Next(&ek) || ek.tag != kDerOctets)
    return false;
  DerCursor is = DerCursor::In(ias);
  if (!is.Next(&name) || name.tag != kDerSequence) return false;
  // The cursor e already stands past the version and the recipient set, so the next element is the
  // encrypted content.
  if (!e.Next(&eci) || eci.tag != kDerSequence) return false;
  DerCursor ec = DerCursor::In(eci);
  if (!ec.Next(&ctype) || !ec.Next(&calg) || calg.tag != kDerSequence || !ec.Next(&ct) ||
      ct.tag != kDerImplicit0)
    return false;
  DerCursor ca = DerCursor::In(calg);
  if (!ca.Next(&coid) || !ca.Next(&iv) || iv.tag != kDerOctets) return false;
  // Output is written only after the last check, so a false return leaves it untouched. The issuer
  // keeps its DER header because it may go into the signed bytes as a complete Name.
  out->issuer.assign(name.whole, name.whole + name.whole_len);
  out->encrypted_key.assign(ek.content, ek.content + ek.len);
  out->iv.assign(iv.content, iv.content + iv.len);
  out->ciphertext.assign(ct.content, ct.content + ct.len);
  return true;
}

// ---- Signatures -----------------------------------------------------------

Bytes KidOfPoint(const Bytes &point) {
  return PointKeyId(point);
}

std::string Labels(const std::vector<const SignerKey *> &keys) {
  std::string s;
  for (size_t i = 0; i < keys.size(); i++) s += (i ? "; " : "") + keys[i]->label;
  return s;
}

// Tries the candidates; on success fills the signer.
bool VerifyWith(const std::vector<const SignerKey *> &candidates, const Bytes &msg,
                const Bytes &sig, Inspection *out) {
  // The first key that verifies gives its label, so the order of candidates matters. The COSE path
  // puts the trusted keys last: a demo key that is also trusted is reported as the demo key when
  // both are candidates.
  for (const SignerKey *k : candidates) {
    if (Es256Verify(k->point, msg, sig)) {
      out->verified = true;
      out->signer = k->label;
      return true;
    }
  }
  return false;
}

// Separates two failures that call for different action: no candidate key at all, or candidates
// that do not fit the signature.
void NoSigner(const std::vector<const SignerKey *> &candidates, Inspection *out) {
  if (candidates.empty()) {
    out->problems.push_back(
        "no known key has the key identifier " + Hex(out->kid) +
        ": pass --trust with the signer's public key, or --device with the device "
        "that made the token");
  } else {
    out->problems.push_back("the signature does not verify against " + Labels(candidates) +
                            ": the token was altered, or signed by another key");
  }
}

// Both callers ignore the result and carry on, so that the signer can still be looked for; the
// entry in problems is what keeps the token from counting as verified.
bool DecodeGroups(const CborNode &payload, Inspection *out) {
  if (payload.kind != CborNode::kMap || !payload.tags.empty()) {
    out->problems.push_back("the payload is not a map");
    return false;
  }
  for (const auto &[k, v] : payload.entries) {
    int64_t key = 0;
    bool known = false;
    for (size_t i = 0; i < 3; i++) {
      if (IntValue(&k, &key) && key == static_cast<int64_t>(kPayloadKeys[i])) {
        known = true;
        const Bytes *b = BytesAt(v);
        if (b == nullptr) {
          out->problems.push_back("payload entry " + std::to_string(key) + " is not a byte string");
          return false;
        }
        // With {1: a, 1: b} the first value is kept and decoding stops at the second.
        if (out->groups[i].present) {
          out->problems.push_back("payload entry " + std::to_string(key) + " occurs twice");
          return false;
        }
        // Set before the content is decoded, so a group with unreadable content still has its raw
        // bytes included when the CMS path rebuilds the signed data.
        out->groups[i].present = true;
        out->groups[i].encoded = *b;
        std::string why;
        if (!DecodeCbor(*b, &out->groups[i].map, &why) ||
            out->groups[i].map.kind != CborNode::kMap) {
          out->problems.push_back("payload group " + std::to_string(key) + " is not a CBOR map" +
                                  (why.empty() ? "" : ": " + why));
          return false;
        }
      }
    }
    // An unknown entry is a problem but does not end the loop, so the groups after it are still
    // decoded.
    if (!known) out->problems.push_back("the payload has an unexpected entry " + DiagLine(k));
  }
  return true;
}

// ---- COSE path ------------------------------------------------------------

void InspectCose(const InspectInput &in, const CborNode &msg, Inspection *out) {
  out->format = "cose";
  if (!HasOnlyTag(msg, kTagCoseEncrypt) || msg.kind != CborNode::kArray || msg.items.size() != 4) {
    out->problems.push_back("not a COSE_Encrypt (tag 96 and an array of four)");
    return;
  }
  const Bytes *prot = BytesAt(msg.items[0]);
  const Bytes *ct = BytesAt(msg.items[2]);
  const CborNode &unprot = msg.items[1];
  const CborNode &recipients = msg.items[3];
  CborNode protMap;
  std::string why;
  int64_t alg = 0;
  // The null tests must come before DecodeCbor, which dereferences prot. The protected header
  // stays in its received encoding because the authenticated data below needs those bytes.
  if (prot == nullptr || ct == nullptr || unprot.kind != CborNode::kMap ||
      recipients.kind != CborNode::kArray || recipients.items.empty() ||
      !DecodeCbor(*prot, &protMap, &why) || protMap.kind != CborNode::kMap ||
      !IntValue(FindInt(protMap, kHdrAlg), &alg)) {
    out->problems.push_back("malformed COSE_Encrypt");
    return;
  }
  if (alg != kAlgA256Gcm) {
    out->problems.push_back("content algorithm " + std::to_string(alg) + ", not A256GCM (3)");
    return;
  }
  const CborNode *ivNode = FindInt(unprot, kHdrIv);
  const Bytes *iv = ivNode != nullptr ? BytesAt(*ivNode) : nullptr;
  const CborNode &rcpt = recipients.items[0];
  // These checks are what allow the BytesAt results for items 0 and 2 to be dereferenced below
  // without another test.
  if (iv == nullptr || rcpt.kind != CborNode::kArray || rcpt.items.size() != 3 ||
      BytesAt(rcpt.items[0]) == nullptr || BytesAt(rcpt.items[2]) == nullptr ||
      rcpt.items[1].kind != CborNode::kMap) {
    out->problems.push_back("malformed COSE_Encrypt recipient");
    return;
  }
  CborNode rprot;
  int64_t ralg = 0;
  if (!DecodeCbor(*BytesAt(rcpt.items[0]), &rprot, &why) ||
      !IntValue(FindInt(rprot, kHdrAlg), &ralg) || ralg != kAlgRsaOaep256) {
    out->problems.push_back("the recipient's algorithm is not RSA-OAEP-SHA-256 (-41)");
    return;
  }
  // Reported for information; it plays no part in choosing the recipient key.
  const CborNode *rkid = FindInt(rcpt.items[1], kHdrKid);
  if (rkid != nullptr && BytesAt(*rkid) != nullptr)
    out->envelope.push_back("recipient key identifier (SKID) " + Hex(*BytesAt(*rkid)));

  const Bytes &ek = *BytesAt(rcpt.items[2]);
  Bytes cek;
  if (StartsWith(ek, kCosePlaceholder)) {
    out->test_envelope = true;
    cek = Repeat(LT_CFG_TEST_FILL_BYTE[0], kCekLen);
    out->envelope.push_back("TEST MODE envelope: fixed content key and IV, readable by anyone");
  } else {
    std::optional<Bytes> k = RsaOaepSha256Decrypt(in.recipient_key, ek);
    // AES-256 needs a 32-byte key, so an opened key of another size is handled like a failed
    // decryption.
    if (!k || k->size() != kCekLen) {
      out->problems.push_back(
          "cannot open the content key: the token was not made for this recipient key");
      return;
    }
    cek = *k;
    out->envelope.push_back("content key opened with the recipient key (RSA-OAEP-SHA-256)");
  }
  Bytes aad;
  // The authenticated data is a three-element array starting 83 67 and the text Encrypt, then the
  // protected header and an empty byte string, encoded as 40. One differing byte makes the GCM tag
  // check fail.
  Head(&aad, 4, 3);
  Tstr(&aad, "Encrypt");
  Bstr(&aad, *prot);
  Bstr(&aad, {});
  std::optional<Bytes> plain = Aes256GcmDecrypt(cek, *iv, aad, *ct);
  if (!plain) {
    out->problems.push_back(
        "AES-256-GCM authentication failed: the token was damaged or tampered with");
    return;
  }
  // Set as soon as the GCM tag holds, so it stays true even if the content turns out not to be a
  // COSE_Sign1.
  out->decrypted = true;
  out->envelope.push_back("content decrypted and authenticated (AES-256-GCM)");

  CborNode sign1;
  if (!DecodeCbor(*plain, &sign1, &why) || !HasOnlyTag(sign1, kTagCoseSign1) ||
      sign1.kind != CborNode::kArray || sign1.items.size() != 4 ||
      BytesAt(sign1.items[0]) == nullptr || sign1.items[1].kind != CborNode::kMap ||
      BytesAt(sign1.items[2]) == nullptr || BytesAt(sign1.items[3]) == nullptr) {
    out->problems.push_back("the content is not a COSE_Sign1 (tag 18 and an array of four)");
    return;
  }
  const Bytes &sprot = *BytesAt(sign1.items[0]);
  const Bytes &payload = *BytesAt(sign1.items[2]);
  const Bytes &sig = *BytesAt(sign1.items[3]);
  CborNode sprotMap, payloadMap;
  int64_t salg = 0;
  if (!DecodeCbor(sprot, &sprotMap, &why) || !IntValue(FindInt(sprotMap, kHdrAlg), &salg) ||
      salg != kAlgEs256) {
    out->problems.push_back("the COSE_Sign1 algorithm is not ES256 (-7)");
    return;
  }
  const CborNode *kidNode = FindInt(sign1.items[1], kHdrKid);
  // The identifier comes from the unprotected header, which the signature does not cover. It may
  // therefore only narrow down the keys to try, never count as proof of who signed.
  if (kidNode != nullptr && BytesAt(*kidNode) != nullptr) out->kid = *BytesAt(*kidNode);
  if (!DecodeCbor(payload, &payloadMap, &why)) {
    out->problems.push_back("the payload is not CBOR: " + why);
    return;
  }
  DecodeGroups(payloadMap, out);

  Bytes tbs;
  // The signed bytes are a four-element array starting 84 6A and the text Signature1. The header
  // and payload go in as received, since encoding them anew could change bytes that were signed.
  Head(&tbs, 4, 4);
  Tstr(&tbs, "Signature1");
  Bstr(&tbs, sprot);
  Bstr(&tbs, {});
  Bstr(&tbs, payload);

  // Tested before any key is tried, so such a token is reported as test mode and not as a
  // signature mismatch.
  if (sig == Bytes(LT_CFG_TEST_VALUE, LT_CFG_TEST_VALUE + LT_CFG_TEST_VALUE_LEN)) {
    out->problems.push_back(
        "the signature is the fixed test value of test mode (insecure test keys), not a signature");
    return;
  }
  // The key identifier picks the candidates.
  const KeyRing &ring = in.keys;
  std::vector<const SignerKey *> cands;
  const Bytes &kid = out->kid;
  bool otherDevice = false;
  // The hash form. Every key in the ring except the token signing key is hashed and compared with
  // the 20 bytes after the prefix.
  if (kid.size() == kKidHashLen && kid[0] == kKidHashPrefix) {
    const Bytes hash(kid.begin() + 1, kid.end());
    std::vector<const SignerKey *> all;
    if (ring.demo) all.push_back(&*ring.demo);
    if (ring.null_test) all.push_back(&*ring.null_test);
    for (const auto &[id, k] : ring.key_service) all.push_back(&k);
    for (const SignerKey &k : ring.trusted) all.push_back(&k);
    for (const SignerKey *k : all)
      if (KidOfPoint(k->point) == hash) cands.push_back(k);
  } else if (kid.size() == kKidDeviceLen) {
    // The device form: 0B followed by 00 00 00 00 00 00 00 2A is signing key ID 11 on device
    // 000000000000002a.
    const uint32_t id = kid[0];
    uint64_t dev = 0;
    for (size_t i = 1; i < kKidDeviceLen; i++) dev = dev << 8 | kid[i];
    char devText[24];
    snprintf(devText, sizeof devText, "%016llx", static_cast<unsigned long long>(dev));
    out->envelope.push_back("key identifier: signing key ID " + std::to_string(id) + " of device " +
                            devText);
    if (id == kDemoKeyIdDeviceForm && ring.demo) cands.push_back(&*ring.demo);
    auto it = ring.key_service.find(id);
    if (it != ring.key_service.end()) {
      // Stays false when the ring has no device ID to compare with.
      otherDevice = ring.device_id && *ring.device_id != dev;
      if (otherDevice) {
        char mine[24];
        snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(*ring.device_id));
        out->envelope.push_back(std::string("the key identifier names device ") + devText +
                                ", not the device given (" + mine + ")");
      }
      // The key is tried even when the device differs. The mismatch becomes a problem only if no
      // candidate verifies.
      cands.push_back(&it->second);
    }
    // This form carries no key hash to filter by, so every trusted key is a candidate.
    for (const SignerKey &k : ring.trusted) cands.push_back(&k);
  } else {
    // An identifier of any other shape, including a missing one, leaves just the trusted keys.
    for (const SignerKey &k : ring.trusted) cands.push_back(&k);
  }
  if (VerifyWith(cands, tbs, sig, out)) return;
  if (otherDevice)
    out->problems.push_back(
        "the token was made on another device (see its key identifier): pass --device with "
        "that device, or --trust its key");
  NoSigner(cands, out);
}

// ---- CMS path -------------------------------------------------------------

void InspectCms(const InspectInput &in, Inspection *out) {
  out->format = "cms";
  EnvelopeParts parts;
  // The walk is needed even where OpenSSL parses the token again: it supplies the encrypted key
  // for the placeholder test and the issuer for the signed data.
  if (!WalkEnvelope(in.token, &parts)) {
    out->problems.push_back(
        "not a CMS EnvelopedData with one key-transport recipient (truncated or damaged?)");
    return;
  }
  Bytes plain;
  if (parts.encrypted_key == Bytes(kCmsPlaceholder, kCmsPlaceholder + strlen(kCmsPlaceholder))) {
    out->test_envelope = true;
    // CBC does not authenticate, so a successful decryption says nothing about integrity; the
    // signature check further down has to cover that.
    std::optional<Bytes> p =
        Aes256CbcDecrypt(Repeat(LT_CFG_CMS_TEST_KEY_BYTE[0], kCekLen), parts.iv, parts.ciphertext);
    if (!p) {
      out->problems.push_back(
          "the test-mode content does not decrypt: the token was damaged or tampered with");
      return;
    }
    plain = *p;
    out->envelope.push_back("TEST MODE envelope: fixed content key and IV, readable by anyone");
  } else {
    std::string why;
    std::optional<Bytes> p = CmsDecrypt(in.token, in.recipient_key,
                                        in.recipient_cert ? &*in.recipient_cert : nullptr, &why);
    if (!p) {
      out->problems.push_back(
          "CMS decryption failed: the token was not made for this recipient key, or it was "
          "damaged (OpenSSL: " +
          why + ")");
      return;
    }
    plain = *p;
    out->envelope.push_back("decrypted by OpenSSL's CMS (RSA-OAEP key transport, AES-256-CBC)");
  }
  std::optional<std::string> issuerText = NameText(parts.issuer);
  out->envelope.push_back("recipient issuer " + (issuerText ? *issuerText : Hex(parts.issuer)));

  CborNode arr;
  std::string why;
  // Item 2 is not checked here because DecodeGroups tests that it is an untagged map.
  if (!DecodeCbor(plain, &arr, &why) || arr.kind != CborNode::kArray || !arr.tags.empty() ||
      arr.items.size() != 4 || BytesAt(arr.items[0]) == nullptr ||
      arr.items[1].kind != CborNode::kMap || BytesAt(arr.items[3]) == nullptr) {
    out->problems.push_back("the content is not a service-signed token (an array of four)" +
                            (why.empty() ? std::string() : ": " + why));
    return;
  }
  // Set later than on the COSE path: here the content must also have the expected outer shape.
  out->decrypted = true;
  const Bytes &prot = *BytesAt(arr.items[0]);
  const Bytes &sig = *BytesAt(arr.items[3]);
  const CborNode *kidNode = FindInt(arr.items[1], kHdrServiceKid);
  if (kidNode != nullptr && BytesAt(*kidNode) != nullptr) out->kid = *BytesAt(*kidNode);
  // Must run before the signed bytes are rebuilt, as these are made from the groups' encoded
  // content.
  DecodeGroups(arr.items[2], out);

  CborNode protMap;
  int64_t alg = 0, opts = 0, keyId = 0;
  // Negative values are refused because both numbers are encoded below as unsigned integers, and
  // the key ID must also fit 32 bits.
  if (!DecodeCbor(prot, &protMap, &why) || !IntValue(FindInt(protMap, kHdrAlg), &alg) ||
      alg != kAlgEs256 || !IntValue(FindInt(protMap, kHdrOptions), &opts) ||
      !IntValue(FindInt(protMap, kHdrSigningKeyId), &keyId) || opts < 0 || keyId < 0 ||
      keyId > UINT32_MAX) {
    out->problems.push_back(
        "the protected header is not {1: -7, -70001: options, -70002: signing key ID}");
    return;
  }
  // Recorded before the signature is checked, so these are mere claims unless verified ends up
  // true.
  out->signed_options = static_cast<uint64_t>(opts);
  out->signed_key_id = static_cast<uint32_t>(keyId);

  // The signature covers the recipient's subject, which the token does not state as such, so each
  // plausible subject is tried in turn. A certificate that cannot be loaded adds none.
  std::vector<Bytes> subjects;
  if (in.recipient_cert) {
    if (std::optional<CertSummary> c = LoadCertificate(*in.recipient_cert))
      subjects.push_back(c->subject);
  }
  // A self-signed recipient's subject is its issuer, which the envelope names.
  subjects.push_back(parts.issuer);

  const KeyRing &ring = in.keys;
  std::vector<const SignerKey *> cands;
  // The whole identifier is compared with the key hash, without the prefix byte of the COSE form.
  // The demo, null test and key service keys are not candidates here unless they are also trusted.
  if (ring.token_signing && KidOfPoint(ring.token_signing->point) == out->kid)
    cands.push_back(&*ring.token_signing);
  for (const SignerKey &k : ring.trusted)
    if (KidOfPoint(k.point) == out->kid) cands.push_back(&k);

  // An absent or empty group yields an empty byte string, not the hash of empty input.
  auto digest = [](const PayloadGroup &g) {
    return g.present && !g.encoded.empty() ? Sha256(g.encoded) : Bytes{};
  };
  for (const Bytes &subject : subjects) {
    Bytes tbs;
    // Eight elements, hence the head byte 88: context, protected header, options, key ID, subject,
    // two digests and the last group. Count and order must match what was signed.
    Head(&tbs, 4, 8);
    Tstr(&tbs, kTbsContext);
    Bstr(&tbs, prot);
    Head(&tbs, 0, static_cast<uint64_t>(opts));
    Head(&tbs, 0, static_cast<uint64_t>(keyId));
    Bstr(&tbs, subject);
    Bstr(&tbs, digest(out->groups[0]));
    Bstr(&tbs, digest(out->groups[1]));
    // The group under payload key 4 goes in whole, while those under 1 and 3 go in as SHA-256
    // digests.
    Bstr(&tbs, out->groups[2].present ? out->groups[2].encoded : Bytes{});
    if (VerifyWith(cands, tbs, sig, out)) {
      // Tells the caller which of the subjects the signature turned out to cover.
      out->signed_subject = subject;
      return;
    }
  }
  NoSigner(cands, out);
  // Without candidate keys the subject was never put to the test, so this hint is added only when
  // there were some.
  if (!cands.empty() && !in.recipient_cert) {
    out->problems.push_back(
        "without --cert the recipient subject the signature covers is taken to be the envelope's "
        "issuer, which "
        "holds for a self-signed recipient only; pass --cert with the recipient certificate");
  }
}

}  // namespace

Inspection InspectToken(const InspectInput &in) {
  Inspection out;
  // D8 60 is CBOR tag 96 in its shortest form: major type 6 with size code 24, then 0x60 = 96. A
  // longer encoding of the same tag is not recognised.
  constexpr uint8_t kCoseEncryptTag0 = 0xD8, kCoseEncryptTag1 = 0x60, kDerSeq = 0x30;
  const Bytes &t = in.token;
  if (t.size() >= 2 && t[0] == kCoseEncryptTag0 && t[1] == kCoseEncryptTag1) {
    CborNode msg;
    std::string why;
    if (!DecodeCbor(t, &msg, &why)) {
      out.format = "cose";
      out.problems.push_back("the COSE_Encrypt is not readable CBOR: " + why);
      return out;
    }
    InspectCose(in, msg, &out);
  } else if (!t.empty() && t[0] == kDerSeq) {
    // Anything that starts with a DER SEQUENCE comes here; WalkEnvelope turns away what is not an
    // envelope.
    InspectCms(in, &out);
  } else {
    out.problems.push_back(
        t.empty() ? "the token is empty"
                  : "neither a COSE_Encrypt (D8 60 ...) nor a CMS EnvelopedData (30 ...)");
  }
  // Verified means: opened, signed by a known key, and well-formed throughout.
  if (!out.problems.empty()) out.verified = false;
  return out;
}

}  // namespace lt
