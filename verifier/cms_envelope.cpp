#include "verifier/cms_envelope.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "verifier/crypto.h"

namespace lt {
namespace {

// X.690 identifier octets of the elements the TA writes.
constexpr int kTagInteger = V_ASN1_INTEGER;
constexpr int kTagOctets = V_ASN1_OCTET_STRING;
constexpr int kTagOid = V_ASN1_OBJECT;
constexpr int kTagSequence = V_ASN1_SEQUENCE;
constexpr int kTagSet = V_ASN1_SET;

// The AlgorithmIdentifiers the TA writes, whole (RFC 4055 section 4.1: all
// OAEP parameters at their defaults, DER leaves them out; RFC 3565 section
// 4.1: the IV as an OCTET STRING).
constexpr uint8_t kOaepDefaultAlg[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                       0xF7, 0x0D, 0x01, 0x01, 0x07, 0x30, 0x00};
constexpr uint8_t kAes256CbcOid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x01, 0x2A};
constexpr uint8_t kEnvelopedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                         0xF7, 0x0D, 0x01, 0x07, 0x03};
constexpr uint8_t kDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr size_t kCbcIvLen = 16;

// One DER element: its whole encoding and its contents.
struct Element {
  int tag = 0;
  int cls = 0;
  bool constructed = false;
  Bytes whole;
  const uint8_t *content = nullptr;
  long len = 0;
  Bytes Content() const { return Bytes(content, content + len); }
  bool Is(int want_tag, int want_cls = V_ASN1_UNIVERSAL) const {
    return tag == want_tag && cls == want_cls;
  }
};

// The elements inside a contents range, read with OpenSSL's DER reader.
struct Reader {
  const uint8_t *p;
  const uint8_t *end;
  bool Next(Element *e) {
    if (p >= end) return false;
    const uint8_t *start = p;
    long len = 0;
    int tag = 0, cls = 0;
    const int flags = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    // 0x80: an error; 0x21: constructed with an indefinite length, which DER never has.
    if ((flags & 0x80) != 0 || flags == 0x21 || len > end - p) return false;
    e->tag = tag;
    e->cls = cls;
    e->constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    e->content = p;
    e->len = len;
    p += len;
    e->whole.assign(start, p);
    return true;
  }
  bool Done() const { return p == end; }
  static Reader In(const Element &e) { return Reader{e.content, e.content + e.len}; }
};

// An AlgorithmIdentifier's OID in words: "rsaEncryption (1.2.840.113549.1.1.1)".
std::string AlgName(const Element &alg) {
  Reader r = Reader::In(alg);
  Element oid;
  if (!alg.Is(kTagSequence) || !r.Next(&oid) || !oid.Is(kTagOid)) return "an unreadable algorithm";
  const uint8_t *p = oid.whole.data();
  ASN1_OBJECT *o = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.whole.size()));
  if (o == nullptr) return "an unreadable algorithm";
  char dotted[128] = {};
  OBJ_obj2txt(dotted, sizeof dotted, o, 1);
  const int nid = OBJ_obj2nid(o);
  ASN1_OBJECT_free(o);
  const std::string id = dotted;
  if (nid == NID_undef) return id;
  const std::string name = OBJ_nid2sn(nid);
  return name + " (" + id + ")" +
         (nid == NID_rsaesOaep ? " with other than the default parameters" : "");
}

bool Equal(const Bytes &b, const uint8_t *p, size_t n) {
  return b.size() == n && std::equal(b.begin(), b.end(), p);
}

// KeyTransRecipientInfo (RFC 5652 section 6.2.1).
bool ReadKeyTransport(const Element &ri, size_t index, CmsKeyTransport *out, std::string *why) {
  const std::string which = "recipient " + std::to_string(index + 1);
  Reader r = Reader::In(ri);
  Element version, rid, alg, ek;
  if (!ri.Is(kTagSequence)) {
    *why = which + " is not a key transport recipient (the only kind this token form has)";
    return false;
  }
  if (!r.Next(&version) || !version.Is(kTagInteger) || !r.Next(&rid) || !r.Next(&alg) ||
      !r.Next(&ek) || !ek.Is(kTagOctets) || !r.Done()) {
    *why = which + " is not a KeyTransRecipientInfo (RFC 5652 section 6.2.1)";
    return false;
  }
  if (!Equal(alg.whole, kOaepDefaultAlg, sizeof kOaepDefaultAlg)) {
    *why = which + "'s key transport is " + AlgName(alg) +
           ", not RSAES-OAEP with its default parameters, the only key transport of this token "
           "form";
    return false;
  }
  if (rid.Is(kTagSequence)) {  // issuerAndSerialNumber
    Reader ir = Reader::In(rid);
    Element issuer, serial;
    if (!ir.Next(&issuer) || !issuer.Is(kTagSequence) || !ir.Next(&serial) ||
        !serial.Is(kTagInteger) || !ir.Done()) {
      *why = which + " has a malformed issuerAndSerialNumber";
      return false;
    }
    out->issuer = issuer.whole;
    out->serial = serial.Content();
  } else if (rid.Is(0, V_ASN1_CONTEXT_SPECIFIC) && !rid.constructed) {  // [0] subjectKeyIdentifier
    out->skid = rid.Content();
  } else {
    *why = which + " has a recipient identifier of another form";
    return false;
  }
  out->encrypted_key = ek.Content();
  return true;
}

}  // namespace

bool ReadCmsEnvelope(const Bytes &der, CmsEnvelope *out, std::string *why) {
  Reader top{der.data(), der.data() + der.size()};
  Element ci, oid, wrap, env;
  if (!top.Next(&ci) || !ci.Is(kTagSequence) || !top.Done()) {
    *why = "not one DER element (a CMS ContentInfo, RFC 5652 section 3)";
    return false;
  }
  Reader c = Reader::In(ci);
  if (!c.Next(&oid) || !oid.Is(kTagOid) || !c.Next(&wrap) || !c.Done()) {
    *why = "not a CMS ContentInfo (RFC 5652 section 3)";
    return false;
  }
  if (!Equal(oid.whole, kEnvelopedDataOid, sizeof kEnvelopedDataOid)) {
    *why = "a CMS ContentInfo, but not EnvelopedData (RFC 5652 section 6)";
    return false;
  }
  Reader w = Reader::In(wrap);
  if (!wrap.Is(0, V_ASN1_CONTEXT_SPECIFIC) || !w.Next(&env) || !env.Is(kTagSequence) || !w.Done()) {
    *why = "the EnvelopedData is not wrapped as [0] EXPLICIT (RFC 5652 section 3)";
    return false;
  }
  // RFC 5652 section 6.1: EnvelopedData ::= SEQUENCE { version, originatorInfo [0]
  // OPTIONAL, recipientInfos, encryptedContentInfo, unprotectedAttrs [1] OPTIONAL }.
  Reader e = Reader::In(env);
  Element version, ris, eci;
  if (!e.Next(&version) || !version.Is(kTagInteger) || !e.Next(&ris) || !ris.Is(kTagSet) ||
      !e.Next(&eci) || !eci.Is(kTagSequence) || !e.Done()) {
    *why =
        "the EnvelopedData is not {version, recipientInfos, encryptedContentInfo}, the form "
        "this token has (no originator information, no attributes)";
    return false;
  }
  Reader rs = Reader::In(ris);
  Element ri;
  out->recipients.clear();
  while (rs.Next(&ri)) {
    CmsKeyTransport k;
    if (!ReadKeyTransport(ri, out->recipients.size(), &k, why)) return false;
    out->recipients.push_back(std::move(k));
  }
  if (!rs.Done() || out->recipients.empty()) {
    *why = "the EnvelopedData's recipientInfos are malformed or empty";
    return false;
  }
  // RFC 5652 section 6.1: EncryptedContentInfo ::= SEQUENCE { contentType,
  // contentEncryptionAlgorithm, encryptedContent [0] IMPLICIT OPTIONAL }.
  Reader ec = Reader::In(eci);
  Element ctype, calg, ct;
  if (!ec.Next(&ctype) || !ec.Next(&calg) || !ec.Next(&ct) || !ec.Done() ||
      !ct.Is(0, V_ASN1_CONTEXT_SPECIFIC) || ct.constructed) {
    *why = "the EncryptedContentInfo is not {contentType, algorithm, [0] ciphertext}";
    return false;
  }
  if (!Equal(ctype.whole, kDataOid, sizeof kDataOid)) {
    *why = "the encrypted content is not of type id-data";
    return false;
  }
  Reader a = Reader::In(calg);
  Element aoid, iv;
  if (!calg.Is(kTagSequence) || !a.Next(&aoid) ||
      !Equal(aoid.whole, kAes256CbcOid, sizeof kAes256CbcOid) || !a.Next(&iv) ||
      !iv.Is(kTagOctets) || iv.len != static_cast<long>(kCbcIvLen) || !a.Done()) {
    *why = "the content is encrypted with " + AlgName(calg) +
           ", not AES-256-CBC with a 16-byte IV, the only content encryption of this token form";
    return false;
  }
  out->iv = iv.Content();
  out->ciphertext = ct.Content();
  return true;
}

bool CmsRecipientIs(const CmsKeyTransport &r, const Bytes &cert_der) {
  std::shared_ptr<const RecipientCertFacts> c = RecipientCert(cert_der);
  if (!c) return false;
  if (!r.skid.empty()) return c->skid && *c->skid == r.skid;
  return r.issuer == c->issuer && r.serial == c->serial;
}

}  // namespace lt
