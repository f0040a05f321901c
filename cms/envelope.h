// The records CMSEnvelopedData builds for one call and the writers that turn
// them into DER, one per ASN.1 type. Each writer reports a failure through
// the DER writer's error (ASN1Writer_setError), so serialize returns it.
#pragma once
#include <stdint.h>

#include "base/alloc.h"
#include "base/secure_zero.h"
#include "base/useful_buf.h"
#include "cms/asn1_writer.h"

struct VAELRSAKey;

// Algorithm kinds.
constexpr uint32_t CMS_ALG_RSAES_OAEP = 1;
constexpr uint32_t CMS_ALG_AES256_CBC = 2;

constexpr uint32_t CMS_CEK_LEN = 32;
constexpr uint32_t CMS_IV_LEN = 16;

struct CMSIssuerAndSerial {
  UsefulBuf issuer;  // the issuer Name, a whole DER element
  UsefulBuf serial;  // the serial number's magnitude
};

// What a size-only call (no output area) puts where bytes of the right
// length would stand: the length of the encoding depends only on the
// content, issuer, serial and modulus lengths, so no key is made, nothing is
// encrypted and no byte is allocated for it. Serialize never reads content
// when it only measures.
inline const uint8_t kCMSMeasureOnly[1] = {0};

inline UsefulBuf CMSMeasured(uint64_t len) {
  return UsefulBuf{const_cast<uint8_t *>(kCMSMeasureOnly), len};
}

struct CMSRecipient {
  const VAELRSAKey *key;
  const CMSIssuerAndSerial *issuerAndSerial;
  UsefulBuf sessionKey;           // the CEK (the envelope's bytes, not a copy)
  UsefulBuf encryptedSessionKey;  // owned: the RSA output
  uint32_t flags;
  bool sizeOnly;  // measure only: no RSA, nothing allocated
};

struct CMSEnvelope {
  UsefulBuf content;  // not copied
  uint32_t contentAlgorithm;
  UsefulBuf cek;         // owned
  UsefulBuf iv;          // owned
  UsefulBuf cipherText;  // owned, unless made in place
  uint32_t flags;
  bool sizeOnly;  // measure only: no key, no cipher, nothing allocated for the content
  CMSRecipient recipient;
  // Content that lies in the output area is encrypted where it stands; its
  // padding may grow up to here. Null otherwise.
  const uint8_t *inPlaceEnd;
};

struct CMSAlgorithmID {
  uint32_t kind;  // CMS_ALG_*
  UsefulBuf iv;   // AES-256-CBC only
};

// Frees an owned buffer and empties it; key material is wiped first. A
// measured stand-in owns nothing.
inline void CMSBuffer_Free(UsefulBuf *b, bool secret) {
  if (b->ptr != nullptr && b->ptr != kCMSMeasureOnly) {
    if (secret) SecureZero(b->ptr, b->len);
    _lumiot_free(b->ptr);
  }
  *b = UsefulBuf{nullptr, 0};
}

// Records a writer's failure; the first failure of the encoding is the one kept.
inline void CMSWriter_fail(ASN1Writer *w, uint32_t status) {
  if (ASN1Writer_getError(w) == ASN1W_OK) ASN1Writer_setError(w, status);
}

// The ciphertext's size for len bytes of content (RFC 5652 padding); false,
// logged as no memory for it, for a length the platform's 32 bits cannot take.
bool CMSPaddedSize(uint64_t len, uint64_t *size);

// ContentInfo { id-envelopedData, [0] EnvelopedData }.
void EnvDataWriter_write(CMSEnvelope *env, ASN1Writer *w);
// RecipientInfos: a SET of one KeyTransRecipientInfo.
void RecipientInfoWriter_write(CMSRecipient *r, ASN1Writer *w);
void IssuerAndSerialWriter_write(const CMSIssuerAndSerial *is, ASN1Writer *w);
// The Name as a raw element.
void X500NameWriter_write(UsefulBuf name, ASN1Writer *w);
void AlgorithmIDWriter_write(const CMSAlgorithmID *alg, ASN1Writer *w);
// EncryptedContentInfo, after encrypting the content.
void EncCIWriter_write(CMSEnvelope *env, ASN1Writer *w);
// A CEK and IV for the envelope unless it has them. CMS_* result; on failure
// the envelope holds neither.
uint32_t MakeKey(CMSEnvelope *env);
