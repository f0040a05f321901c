// The records CMSEnvelopedData builds for one call and the writers that turn
// them into DER, one per ASN.1 type. Each writer reports a failure through
// the DER writer's error (ASN1Writer_setError), so serialize returns it.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"
#include "cms/asn1_writer.h"
#include "base/alloc.h"
#include "base/secure_zero.h"
#include "platform/cipher.h"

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

struct CMSRecipient {
  const VAELRSAKey *key;
  const CMSIssuerAndSerial *issuerAndSerial;
  UsefulBuf sessionKey;           // the CEK (the envelope's bytes, not a copy)
  UsefulBuf encryptedSessionKey;  // owned: the RSA output
  uint32_t flags;
  bool measure;  // lengths only: no RSA, and nothing allocated for the key
};

struct CMSEnvelope {
  UsefulBuf content;  // not copied
  uint32_t contentAlgorithm;
  UsefulBuf cek;         // owned (a fixed area when measuring)
  UsefulBuf iv;          // owned (a fixed area when measuring)
  UsefulBuf cipherText;  // owned, unless made in place
  uint32_t flags;
  CMSRecipient recipient;
  bool measure;  // lengths only: no key, cipher or RSA work
  // Content that lies in the output area is encrypted where it stands; its
  // padding may grow up to here. Null otherwise.
  const uint8_t *inPlaceEnd;
};

struct CMSAlgorithmID {
  uint32_t kind;  // CMS_ALG_*
  UsefulBuf iv;   // AES-256-CBC only
};

// RFC 5652 section 6.3: 1 to 16 bytes of padding, so whole blocks gain a
// block. The platform takes 32-bit lengths; a length whose padded size would
// not fit comes back unchanged, which the callers refuse.
inline uint64_t CMSPaddedLength(uint64_t len) {
  if (len >= UINT32_MAX - VAEL_CIPHER_BLOCK_SIZE) return len;
  return len + VAEL_CIPHER_BLOCK_SIZE - len % VAEL_CIPHER_BLOCK_SIZE;
}

// Frees an owned buffer and empties it; key material is wiped first.
inline void CMSBuffer_Free(UsefulBuf *b, bool secret) {
  if (b->ptr != nullptr) {
    if (secret) SecureZero(b->ptr, b->len);
    _lumiot_free(b->ptr);
  }
  *b = UsefulBuf{nullptr, 0};
}

// Records a writer's failure; the first failure of the encoding is the one kept.
inline void CMSWriter_fail(ASN1Writer *w, uint32_t status) {
  if (ASN1Writer_getError(w) == ASN1W_OK) ASN1Writer_setError(w, status);
}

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
