// A relying party's verifier set up once and used for many tokens: the
// recipient's key (and certificate), the signers it trusts, and the one
// function that verifies a token under them. Shared by the C interface
// (lumiotoken_verifier.h) and `lumiotoken serve`.
#pragma once
#include <optional>
#include <string>

#include "verifier/crypto.h"
#include "verifier/verifier.h"

namespace lt {

struct RelyingParty {
  Pkey key;                   // the recipient's RSA private key
  std::optional<Bytes> cert;  // DER, its certificate
  TrustStore trust;
};

// The recipient's key, PEM or DER; a certificate of that key in the same
// file is kept too. False and *why when it is not an RSA private key.
bool SetRecipientKey(RelyingParty *rp, const Bytes &file, std::string *why);
// The recipient's certificate: false and *why unless it holds rp's key.
bool SetRecipientCertificate(RelyingParty *rp, const Bytes &file, std::string *why);
// A P-256 public key (PEM/DER SPKI, or a certificate) as signer, named
// "the trusted key NAME", answering to kid too when there is one (the
// device form of a device's key); false and *why when it is not one.
bool AddTrustKey(RelyingParty *rp, const Bytes &file, const std::string &name,
                 const std::optional<Bytes> &kid, std::string *why);
// The build's published demo key.
void AddDemoKey(RelyingParty *rp);

// The verification of a token under rp's keys.
Verification VerifyFor(const RelyingParty &rp, const Bytes &token);

// The "Nonce" byte string the token's client put in it: nothing when there
// is none, or more than one, or it is not a byte string.
std::optional<Bytes> TokenNonce(const Verification &v);

}  // namespace lt
