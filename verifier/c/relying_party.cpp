/*
 * Collects a recipient's key, its certificate and the accepted signers in one RelyingParty, then
 * verifies tokens under them. The key must be set before the certificate, because the certificate
 * is checked against the stored key. Each loader parses and checks its input before it changes rp,
 * so a refused file leaves the earlier set-up as it was. VerifyFor lends VerifyToken pointers into
 * rp, and TokenNonce reads the claims that come back.
 */
#include "verifier/c/relying_party.h"

#include "tools/device_keys.h"

namespace lt {

bool SetRecipientKey(RelyingParty *rp, const Bytes &file, std::string *why) {
  Pkey key = LoadPrivateKey(file);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    *why = "not an RSA private key in PEM or DER (an encrypted key must be decrypted first)";
    return false;
  }
  // The old certificate belonged to the old key, so it goes even when the new file brings none.
  rp->cert.reset();
  if (std::optional<CertSummary> c = LoadCertificate(file)) {
    if (CertMatchesKey(c->der, key.get())) rp->cert = c->der;  // a key file with its certificate
  }
  rp->key = std::move(key);
  return true;
}

bool SetRecipientCertificate(RelyingParty *rp, const Bytes &file, std::string *why) {
  std::optional<CertSummary> c = LoadCertificate(file);
  if (!c) {
    *why = "not a certificate in PEM or DER";
    return false;
  }
  if (!rp->key || !CertMatchesKey(c->der, rp->key.get())) {
    *why = "its public key is not the recipient's";
    return false;
  }
  rp->cert = c->der;
  return true;
}

bool AddTrustKey(RelyingParty *rp, const Bytes &file, const std::string &name,
                 const std::optional<Bytes> &kid, std::string *why) {
  std::optional<Bytes> p = LoadP256Point(file, why);
  if (!p) return false;
  SignerKey k{"the trusted key " + name, *p, false, {}, std::nullopt};
  // The demo key stays what it is, however it was named.
  if (k.point == DemoKey().point) {
    k.label += " (the published demo key)";
    k.published = true;
  }
  if (kid) {
    k.label += " (for key identifier " + Hex(*kid) + ")";
    k.kids.push_back(*kid);
  }
  rp->trust.keys.push_back(k);
  return true;
}

void AddDemoKey(RelyingParty *rp) {
  rp->trust.keys.push_back(DemoKey());
}

Verification VerifyFor(const RelyingParty &rp, const Bytes &token) {
  VerifyInput in;
  in.token = token;
  // The key and the trust store are borrowed, not copied: rp must not change until VerifyToken
  // returns.
  in.recipient_key = rp.key.get();
  in.recipient_cert = rp.cert;
  in.trust = &rp.trust;
  return VerifyToken(in);
}

std::optional<Bytes> TokenNonce(const Verification &v) {
  // The search runs across both groups, so one Nonce in each gives nothing, just as two in one
  // group do.
  const ClaimEntry *found = nullptr;
  // A rich-OS client's items are in group 1; a TA caller's in group 3.
  for (const ClaimGroup *g : {&v.groups[0], &v.groups[1]}) {
    for (const ClaimEntry &e : g->entries) {
      if (e.ta_claim || !e.label.tags.empty() || !e.label.IsText("Nonce")) continue;
      if (found != nullptr) return std::nullopt;  // two of them: which one was meant is unclear
      found = &e;
    }
  }
  if (found == nullptr || found->value.kind != CborNode::kBytes || !found->value.tags.empty())
    return std::nullopt;
  return found->value.bytes;
}

}  // namespace lt
