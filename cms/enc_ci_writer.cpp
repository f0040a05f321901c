// EncryptedContentInfo { id-data, AES-256-CBC with the IV, [0] IMPLICIT
// OCTET STRING ciphertext }, after encrypting the content.
#include <string.h>

#include "base/alloc.h"
#include "cms/cms_oids.h"
#include "cms/cms_status.h"
#include "cms/envelope.h"
#include "platform/cipher.h"
#include "platform/log.h"

namespace {

constexpr const char *kLogName = "AES256CBCEncrypt";
constexpr uint32_t kEncryptedContentTag = 0;  // [0] IMPLICIT encryptedContent

uint32_t SetWord(VaelCipherCtx *ctx, uint32_t param, uint32_t value) {
  int ret = vael_cipher_set_param(ctx, param, &value, sizeof value);
  if (ret != 0) {
    LT_LOG_AS(kLogName, "vael_cipher_set_param fail, ret - 0x%x", static_cast<unsigned>(ret));
    return CMS_ERR_CIPHER_PARAM;
  }
  return CMS_OK;
}

uint32_t SetBytes(VaelCipherCtx *ctx, uint32_t param, UsefulBuf value) {
  int ret = vael_cipher_set_param(ctx, param, value.ptr, static_cast<uint32_t>(value.len));
  if (ret != 0) {
    LT_LOG_AS(kLogName, "vael_cipher_set_param fail, ret - 0x%x", static_cast<unsigned>(ret));
    return CMS_ERR_CIPHER_PARAM;
  }
  return CMS_OK;
}

void LogNoCipherText(uint64_t size) {
  LT_LOG_AS(kLogName, "ASN1Heap_malloc me->CipherText.size - 0x%x", static_cast<unsigned>(size));
}

// Encrypts the content into env->cipherText, with RFC 5652 padding: a new
// allocation, or the content's own bytes when it is made in place.
uint32_t Encrypt(CMSEnvelope *env, VaelCipherCtx *ctx) {
  uint32_t status = SetWord(ctx, VAEL_CIPHER_PARAM_MODE, VAEL_CIPHER_MODE_CBC);
  if (status != CMS_OK) return status;
  if (env->cek.ptr == nullptr) {
    status = MakeKey(env);
    if (status != CMS_OK) {
      LT_LOG_AS(kLogName, "MakeKey fail, status - 0x%x", status);
      return status;
    }
  }
  status = SetBytes(ctx, VAEL_CIPHER_PARAM_KEY, env->cek);
  if (status == CMS_OK) status = SetBytes(ctx, VAEL_CIPHER_PARAM_IV, env->iv);
  if (status != CMS_OK) return status;

  const uint64_t len = env->content.len;
  uint64_t size = 0;
  if (!CMSPaddedSize(len, &size)) return CMS_ERR_NO_MEMORY;
  uint8_t *ct = nullptr;
  if (env->inPlaceEnd != nullptr) {
    // Encrypted where it stands; the padding grows into the area after it.
    if (size > static_cast<uint64_t>(env->inPlaceEnd - env->content.ptr)) return CMS_ERR_GENERAL;
    ct = env->content.ptr;
  } else {
    ct = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(size)));
    if (ct == nullptr) {
      LogNoCipherText(size);
      return CMS_ERR_NO_MEMORY;
    }
    memset(ct, 0, size);
  }
  env->cipherText = UsefulBuf{ct, size};

  status = SetWord(ctx, VAEL_CIPHER_PARAM_PADDING, VAEL_CIPHER_PAD_RFC5652);
  if (status != CMS_OK) return status;
  uint32_t outLen = static_cast<uint32_t>(size);
  int ret = vael_cipher_encrypt(ctx, env->content.ptr, static_cast<uint32_t>(len), ct, &outLen);
  if (ret != 0 || outLen > size) {
    LT_LOG_AS(kLogName, "vael_cipher_encrypt fail, ret - 0x%x", static_cast<unsigned>(ret));
    return CMS_ERR_CIPHER_ENCRYPT;
  }
  env->cipherText.len = outLen;
  return CMS_OK;
}

// The size pass: the same elements with measured stand-ins for the IV and
// the ciphertext.
void WriteMeasured(CMSEnvelope *env, ASN1Writer *w) {
  uint64_t size = 0;
  if (!CMSPaddedSize(env->content.len, &size)) CMSWriter_fail(w, CMS_ERR_NO_MEMORY);
  const CMSAlgorithmID aes = {CMS_ALG_AES256_CBC, CMSMeasured(CMS_IV_LEN)};
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  ASN1Writer_writeEncoding(w, ASN1_ID_OID, CMS_OID_DATA, sizeof CMS_OID_DATA);
  AlgorithmIDWriter_write(&aes, w);
  ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, kCMSMeasureOnly, size);
  ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, kEncryptedContentTag);
  ASN1Writer__endConstruction(w);
}

}  // namespace

void EncCIWriter_write(CMSEnvelope *env, ASN1Writer *w) {
  if (env->sizeOnly) {
    WriteMeasured(env, w);
    return;
  }
  uint32_t status = CMS_OK;
  VaelCipherCtx *ctx = nullptr;
  int ret = vael_cipher_init(VAEL_CIPHER_ALG_AES256, &ctx);
  if (ret != 0) {
    LT_LOG_AS(kLogName, "vael_cipher_init fail, ret - 0x%x", static_cast<unsigned>(ret));
    ctx = nullptr;
    status = CMS_ERR_CIPHER_INIT;
  } else {
    status = Encrypt(env, ctx);
  }
  // Nothing is left to release if this fails.
  (void)vael_cipher_free_ctx(ctx);

  if (status != CMS_OK) {
    if (env->cipherText.ptr != nullptr) {
      LT_LOG_AS(
          kLogName,
          "AES256CBCEncrypt - Error, Dealloc - me->CipherText.ptr = %p, me->CipherText.size = %x",
          static_cast<void *>(env->cipherText.ptr), static_cast<unsigned>(env->cipherText.len));
      if (env->inPlaceEnd == nullptr) _lumiot_free(env->cipherText.ptr);
      env->cipherText = UsefulBuf{nullptr, 0};
    }
    CMSWriter_fail(w, status);
  }

  const CMSAlgorithmID aes = {CMS_ALG_AES256_CBC, env->iv};
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  ASN1Writer_writeEncoding(w, ASN1_ID_OID, CMS_OID_DATA, sizeof CMS_OID_DATA);
  AlgorithmIDWriter_write(&aes, w);
  ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, env->cipherText.ptr, env->cipherText.len);
  ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, kEncryptedContentTag);
  ASN1Writer__endConstruction(w);
}

// The ciphertext's size: the content with RFC 5652 padding (1 to 16 bytes, so
// a whole block is added to whole blocks). The platform takes 32-bit
// lengths; anything larger cannot be held anyway (and the padded size of
// such a length could wrap around), which is reported as no memory for it.
bool CMSPaddedSize(uint64_t len, uint64_t *size) {
  if (len >= UINT32_MAX - VAEL_CIPHER_BLOCK_SIZE) {
    LogNoCipherText(len);
    return false;
  }
  *size = len + VAEL_CIPHER_BLOCK_SIZE - len % VAEL_CIPHER_BLOCK_SIZE;
  return true;
}
