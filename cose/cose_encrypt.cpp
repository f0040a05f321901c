#include "cose/cose_encrypt.h"

#include <string.h>

#include "cbor/encode.h"
#include "cose/cose_defs.h"
#include "cose/cose_recipient.h"
#include "cose/crypto_ports.h"
#include "cose/little_cipher.h"
#include "platform/memory.h"
#include "base/secure_zero.h"

namespace {

struct EncryptWork {
  LittleCipherObject cipher;
  UCOSERecipient recipient;
  uint8_t protectedArea[UCOSE_PROTECTED_HDR_CAP];
  uint8_t encStructArea[UCOSE_ENC_STRUCT_CAP];
  uint8_t *ciphertext;  // vael_malloc'd in the full pass
};

uint32_t Encrypt(EncryptWork *w, uint32_t mode, int32_t contentAlg, UsefulBuf plaintext,
                 UsefulBuf *out) {
  UsefulBuf protectedHdr = {w->protectedArea, sizeof w->protectedArea};
  if (UCOSERecipient_MakeProtectedHeaders(contentAlg, &protectedHdr) != COSE_ENC_OK)
    return COSE_ENC_ERR_ENCODING;
  UsefulBuf aad = {w->encStructArea, sizeof w->encStructArea};
  if (UCOSERecipient_MakeEncStruct(protectedHdr, &aad) != COSE_ENC_OK) return COSE_ENC_ERR_ENCODING;

  const uint8_t fixed = (mode & COSE_ENC_MODE_FIXED_BYTES) ? 1 : 0;
  uint32_t rc = LittleCipherObject_Init(&w->cipher, contentAlg, fixed);
  if (rc != COSE_ENC_OK) return rc;
  rc = UCOSERecipient_GetContentEncryptionKey(
      &w->recipient, LittleCipherObject_GetEncryptionKeySize(&w->cipher), &w->cipher.key);
  if (rc != COSE_ENC_OK) return rc;

  const uint64_t ctLen = LittleCipherObject_GetCipherTextSize(&w->cipher, plaintext.len);
  const bool sizeOnly = (mode & COSE_ENC_MODE_SIZE_ONLY) != 0;
  if (!sizeOnly) {
    if (ctLen > UINT32_MAX) return COSE_ENC_ERR_NO_MEMORY;
    w->ciphertext = static_cast<uint8_t *>(vael_malloc(static_cast<uint32_t>(ctLen)));
    if (w->ciphertext == nullptr) return COSE_ENC_ERR_NO_MEMORY;
    memset(w->ciphertext, 0, static_cast<size_t>(ctLen));
    UsefulBuf ct = {w->ciphertext, static_cast<size_t>(ctLen)};
    rc = SymmetricEncryptPort(w->cipher.key, w->cipher.iv, plaintext, aad, &ct);
    if (rc != COSE_ENC_OK) return rc;
  }

  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, out->ptr, out->len);
  UCBOREncode_OpenArray_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, COSE_TAG_ENCRYPT,
                          UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                         protectedHdr.ptr, protectedHdr.len);
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(&enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_IV, UCBOR_NO_TAG, w->cipher.iv.ptr,
                         w->cipher.iv.len);
  UCBOREncode_CloseArray(&enc);
  // The size pass counts the ciphertext without having it.
  UCBOREncode_AddBytes_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, w->ciphertext,
                         static_cast<size_t>(ctLen));
  UCBOREncode_OpenArray_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                          UCBOR_NO_WRAP);
  rc = UCOSERecipient_Write(&w->recipient, &enc);
  if (rc != COSE_ENC_OK) return rc;
  UCBOREncode_CloseArray(&enc);
  UCBOREncode_CloseArray(&enc);
  size_t len = 0;
  const uint32_t err = UCBOREncode_Finish(&enc, &len);
  if (err == UCBOR_ERR_NO_ROOM) return COSE_ENC_ERR_OUTPUT_TOO_SMALL;
  if (err != UCBOR_SUCCESS) return COSE_ENC_ERR_ENCODING;
  out->len = len;
  return COSE_ENC_OK;
}

}  // namespace

uint32_t UCOSEEncrypt(uint32_t mode, int32_t contentAlg, int32_t recipientAlg,
                      const uint8_t *plaintext, uint64_t plaintextLen,
                      const VAELRSAKey *recipientKey, const uint8_t *kid, uint64_t kidLen,
                      UsefulBuf *out) {
  if (out->ptr == nullptr) mode |= COSE_ENC_MODE_SIZE_ONLY;
  if (recipientAlg != COSE_ALG_RSA_OAEP_256) return COSE_ENC_ERR_RECIPIENT_ALG;
  if (plaintextLen > SIZE_MAX || kidLen > SIZE_MAX) return COSE_ENC_ERR_ENCODING;

  EncryptWork w;
  memset(&w, 0, sizeof w);
  uint32_t rc =
      UCOSERecipient_Init_RSA(&w.recipient, static_cast<uint8_t>(mode), recipientAlg, recipientKey,
                              UsefulBuf{const_cast<uint8_t *>(kid), static_cast<size_t>(kidLen)});
  if (rc == COSE_ENC_OK)
    rc = Encrypt(&w, mode, contentAlg,
                 UsefulBuf{const_cast<uint8_t *>(plaintext), static_cast<size_t>(plaintextLen)},
                 out);
  vael_free(w.ciphertext);
  // CEK and IV are gone before the storage is left behind.
  UCOSERecipient_Clear(&w.recipient);
  LittleCipherObject_Clear(&w.cipher);
  return rc;
}
