// The binding to the recipient's key: the signed "LicenseeKey" claim is
// SHA-256 of the DER SubjectPublicKeyInfo of the key the TA encrypted the
// token to. A subject name or key identifier can be copied into a
// certificate with another key; this cannot, so a token relayed through
// such a look-alike certificate names the relay's key, not ours.
#include <openssl/x509.h>

#include "verifier/crypto.h"
#include "verifier/verify_parts.h"

namespace lt {
namespace {

constexpr const char *kLicenseeKeyLabel = "LicenseeKey";

}  // namespace

void CheckLicenseeKey(const VerifyInput &in, Verification *v) {
  if (v->error) return;
  // The relying party's own public key, from its private key: checked with
  // or without its certificate.
  unsigned char *der = nullptr;
  const int n = i2d_PUBKEY(in.recipient_key, &der);
  if (n <= 0) {
    NotBound(v, "not bound: the recipient key's SubjectPublicKeyInfo cannot be written");
    return;
  }
  const Bytes mine = Sha256(Bytes(der, der + n));
  OPENSSL_free(der);
  const ClaimEntry *claim = v->groups[1].TaClaim(kLicenseeKeyLabel);
  const Bytes *signedKey = claim != nullptr ? BytesOf(claim->value) : nullptr;
  if (signedKey == nullptr) {
    NotBound(v,
             "not bound: the signed claims carry no LicenseeKey, so nothing says the token was "
             "encrypted to this recipient's key");
    return;
  }
  if (*signedKey != mine) {
    NotBound(v, "not bound: the token was made for another key: its signed LicenseeKey is " +
                    Hex(*signedKey) + ", SHA-256 of this recipient key's SubjectPublicKeyInfo is " +
                    Hex(mine) + " (relayed, or re-encrypted by someone who could read it)");
    return;
  }
  // The signed key is ours: the token was encrypted to this recipient,
  // whatever the envelope's names say, so a binding that no certificate could
  // check is bound by the key itself.
  if (v->binding == BindingStatus::kUnchecked) {
    v->binding = BindingStatus::kVerified;
    v->binding_detail =
        "the signed LicenseeKey is SHA-256 of this recipient key's SubjectPublicKeyInfo (" +
        Hex(mine) + ")";
  }
}

}  // namespace lt
