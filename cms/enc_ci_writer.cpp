// EncryptedContentInfo { id-data, AES-256-CBC with the IV, [0] IMPLICIT
// OCTET STRING ciphertext }, after encrypting the content.
#include <string.h>

#include "cms/cms_oids.h"
#include "cms/cms_status.h"
#include "cms/envelope.h"
#include "base/alloc.h"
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

  uint64_t len = env->content.len;
  uint64_t size = CMSPaddedLength(len);
  uint8_t *ct = nullptr;
  if (env->inPlaceEnd != nullptr) {
    // Encrypted where it stands; the padding grows into the area after it.
    if (size == len || size > static_cast<uint64_t>(env->inPlaceEnd - env->content.ptr))
      return CMS_ERR_GENERAL;
    ct = env->content.ptr;
  } else {
    ct = size != len ? static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(size)))
                     : nullptr;
    if (ct == nullptr) {
      LT_LOG_AS(kLogName, "ASN1Heap_malloc me->CipherText.size - 0x%x",
                static_cast<unsigned>(size));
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

// The structure around the ciphertext; measuring, only its length is known.
void WriteEncryptedContentInfo(const CMSEnvelope *env, ASN1Writer *w, uint64_t cipherTextLen) {
  const CMSAlgorithmID aes = {CMS_ALG_AES256_CBC, env->iv};
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  ASN1Writer_writeEncoding(w, ASN1_ID_OID, CMS_OID_DATA, sizeof CMS_OID_DATA);
  AlgorithmIDWriter_write(&aes, w);
  if (env->measure)
    ASN1Writer_writeEncodingLength(w, ASN1_ID_OCTET_STRING, cipherTextLen);
  else
    ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, env->cipherText.ptr, env->cipherText.len);
  ASN1Writer__tagImplicit(w, ASN1_CLASS_CONTEXT, kEncryptedContentTag);
  ASN1Writer__endConstruction(w);
}

}  // namespace

void EncCIWriter_write(CMSEnvelope *env, ASN1Writer *w) {
  if (env->measure) {
    const uint64_t size = CMSPaddedLength(env->content.len);
    if (size == env->content.len) CMSWriter_fail(w, CMS_ERR_NO_MEMORY);
    WriteEncryptedContentInfo(env, w, size);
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
  WriteEncryptedContentInfo(env, w, env->cipherText.len);
}
