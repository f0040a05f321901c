// RecipientInfos: SET { KeyTransRecipientInfo { version 0,
// IssuerAndSerialNumber, RSAES-OAEP, OCTET STRING encrypted CEK } }.
#include <string.h>

#include "base/alloc.h"
#include "cms/cms_status.h"
#include "cms/envelope.h"
#include "platform/hash.h"
#include "platform/log.h"
#include "platform/rsa.h"

namespace {

// RFC 5652 gives version 0 to a recipient named by issuer and serial number.
constexpr int64_t kKeyTransVersion = 0;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint64_t kBlockOverhead = 11;
constexpr uint32_t kTagSet = 17;

// What test mode carries instead of an encrypted key.
constexpr char kPlaceholder[] = "EncryptedSessionKey";
constexpr uint32_t kPlaceholderLen = sizeof kPlaceholder - 1;

constexpr const char *kLogName = "RSAEncrypt";

uint32_t EncryptSessionKey(CMSRecipient *r) {
  UsefulBuf *esk = &r->encryptedSessionKey;
  if (r->flags & CMS_FLAG_TEST_MODE) {
    if (r->sizeOnly) {
      *esk = CMSMeasured(kPlaceholderLen);
      return CMS_OK;
    }
    esk->ptr = static_cast<uint8_t *>(_lumiot_malloc(kPlaceholderLen));
    if (esk->ptr == nullptr) return CMS_ERR_NO_MEMORY;
    memcpy(esk->ptr, kPlaceholder, kPlaceholderLen);
    esk->len = kPlaceholderLen;
    return CMS_OK;
  }
  uint64_t k = r->key == nullptr ? 0 : r->key->bits / kBitsPerByte;
  // A modulus of 11 bytes or fewer gives 0 instead of wrapping around. The check runs before the
  // size-only return, so measuring refuses the same session key lengths as encrypting.
  uint64_t maxBlock = k > kBlockOverhead ? k - kBlockOverhead : 0;
  if (r->key == nullptr || r->sessionKey.len > maxBlock) {
    LT_LOG_AS(kLogName, "SessionKey.size 0x%x > max_block_size 0x%x",
              static_cast<unsigned>(r->sessionKey.len), static_cast<unsigned>(maxBlock));
    return CMS_ERR_GENERAL;
  }
  if (r->sizeOnly) {
    *esk = CMSMeasured(k);  // RSA-OAEP output is always the modulus length
    return CMS_OK;
  }
  esk->ptr = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(k)));
  if (esk->ptr == nullptr) {
    LT_LOG_AS(kLogName, "ASN1Heap_malloc EncryptedSessionKey->size - 0x%x",
              static_cast<unsigned>(k));
    return CMS_ERR_NO_MEMORY;
  }
  esk->len = k;
  const VaelRsaOaepInfo oaep = {VAEL_HASH_SHA1, nullptr, 0};
  // On entry the room in esk, afterwards the bytes written, which become the final length.
  uint32_t outLen = static_cast<uint32_t>(k);
  int ret = vael_rsa_encrypt(r->key, VAEL_RSA_PAD_OAEP, &oaep, r->sessionKey.ptr,
                             static_cast<uint32_t>(r->sessionKey.len), esk->ptr, &outLen);
  if (ret != 0 || outLen > k) {
    LT_LOG_AS(kLogName, "RSAEncrypt fail, ret - 0x%x", static_cast<unsigned>(ret));
    return CMS_ERR_RSA;
  }
  esk->len = outLen;
  return CMS_OK;
}

}  // namespace

void RecipientInfoWriter_write(CMSRecipient *r, ASN1Writer *w) {
  uint32_t status = EncryptSessionKey(r);
  // Emptied at once, so the OCTET STRING below has length 0 and Envelope's later free finds
  // nothing. On success the buffer has to stay, because the writer references it until it is
  // deleted.
  if (status != CMS_OK) CMSBuffer_Free(&r->encryptedSessionKey, false);

  const CMSAlgorithmID oaep = {CMS_ALG_RSAES_OAEP, UsefulBuf{nullptr, 0}};
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, kTagSet);
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  ASN1Writer_writeInteger(w, kKeyTransVersion);
  IssuerAndSerialWriter_write(r->issuerAndSerial, w);
  AlgorithmIDWriter_write(&oaep, w);
  ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, r->encryptedSessionKey.ptr,
                           r->encryptedSessionKey.len);
  ASN1Writer__endConstruction(w);
  ASN1Writer__endConstruction(w);

  // The elements are written even after a failure, which keeps each begin paired with its end; the
  // status is recorded here unless the writer already holds an error.
  if (status != CMS_OK) CMSWriter_fail(w, status);
}
