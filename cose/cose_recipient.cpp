#include "cose/cose_recipient.h"

#include <string.h>

#include "base/secure_zero.h"
#include "cose/cose_defs.h"
#include "cose/cose_encrypt.h"
#include "cose/crypto_ports.h"
#include "cose/fill_bytes.h"

uint32_t UCOSERecipient_Init_RSA(UCOSERecipient *r, uint8_t mode, int32_t algorithm,
                                 const VAELRSAKey *key, UsefulBuf kid) {
  // Zeroing first leaves a refused object with algorithm 0. Its kind is then 0 too, the same as
  // the RSA kind, so it is the algorithm check that makes the later calls refuse it.
  SecureZero(r, sizeof *r);
  if (algorithm != COSE_ALG_RSA_OAEP_256) return COSE_ENC_ERR_RECIPIENT;
  r->mode = mode;
  r->kind = UCOSE_RECIPIENT_KIND_RSA;
  r->algorithm = algorithm;
  r->kid = kid;
  r->publicKey = key;
  return COSE_ENC_OK;
}

uint32_t UCOSERecipient_MakeProtectedHeaders(int32_t algorithm, UsefulBuf *area) {
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, area->ptr, area->len);
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  // Algorithm 3 encodes as A1 01 03 and -41 as A1 01 38 28, both well inside the 12 bytes the
  // callers provide.
  UCBOREncode_AddInt64_3(&enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_ALG, UCBOR_NO_TAG, algorithm);
  UCBOREncode_CloseArray(&enc);
  size_t len = 0;
  if (UCBOREncode_Finish(&enc, &len) != UCBOR_SUCCESS) return COSE_ENC_ERR_ENCODING;
  area->len = len;
  return COSE_ENC_OK;
}

uint32_t UCOSERecipient_MakeEncStruct(UsefulBuf protectedHdr, UsefulBuf *area) {
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, area->ptr, area->len);
  UCBOREncode_OpenArray_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                          UCBOR_NO_WRAP);
  UCBOREncode_AddText_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                        COSE_ENC_CONTEXT_ENCRYPT, strlen(COSE_ENC_CONTEXT_ENCRYPT));
  UCBOREncode_AddBytes_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                         protectedHdr.ptr, protectedHdr.len);
  // The empty string fills the external-data slot. With a three-byte header the structure takes 1
  // + 8 + 4 + 1 = 14 of its 32 bytes.
  UCBOREncode_AddBytes_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, nullptr, 0);
  UCBOREncode_CloseArray(&enc);
  size_t len = 0;
  if (UCBOREncode_Finish(&enc, &len) != UCBOR_SUCCESS) return COSE_ENC_ERR_ENCODING;
  area->len = len;
  return COSE_ENC_OK;
}

uint32_t UCOSERecipient_GetContentEncryptionKey(UCOSERecipient *r, uint32_t, UsefulBuf *cek) {
  if (r->algorithm != COSE_ALG_RSA_OAEP_256) return COSE_ENC_ERR_RECIPIENT_ALG;
  // This view and the encrypted one point into the object itself, so it must stay in place while
  // they are used, and clearing it also wipes the key behind the caller's *cek.
  r->cek = UsefulBuf{r->cekArea, sizeof r->cekArea};
  const uint32_t rc = (r->mode & COSE_ENC_MODE_FIXED_BYTES) ? FillwithNONRandomBytes(r->cek)
                                                            : FillwithRandomBytes(r->cek);
  if (rc != COSE_ENC_OK) return rc;
  r->encryptedCek = UsefulBuf{r->encryptedCekArea, sizeof r->encryptedCekArea};
  uint32_t result = COSE_ENC_OK;
  // The placeholder bit wins over the size bit. Both branches keep the length at 256 and leave
  // publicKey untouched, so it may be null there.
  if (r->mode & COSE_ENC_MODE_PLACEHOLDER) {
    const size_t n = strlen(UCOSE_PLACEHOLDER_TEXT);
    memset(r->encryptedCekArea, UCOSE_PLACEHOLDER_PAD, sizeof r->encryptedCekArea);
    memcpy(r->encryptedCekArea, UCOSE_PLACEHOLDER_TEXT, n);
  } else if (r->mode & COSE_ENC_MODE_SIZE_ONLY) {
    // Measured as the largest RSA output the area holds; nothing is encrypted.
    memset(r->encryptedCekArea, 0, sizeof r->encryptedCekArea);
  } else {
    result = PubKeyEncryptPort(r->publicKey, r->cek, &r->encryptedCek);
  }
  *cek = r->cek;
  return result;
}

uint32_t UCOSERecipient_Write(const UCOSERecipient *r, UCBOREncodeCtx *enc) {
  if (r->kind != UCOSE_RECIPIENT_KIND_RSA || r->algorithm != COSE_ALG_RSA_OAEP_256)
    return COSE_ENC_ERR_RECIPIENT;
  uint8_t hdrArea[UCOSE_PROTECTED_HDR_CAP];
  UsefulBuf hdr = {hdrArea, sizeof hdrArea};
  if (UCOSERecipient_MakeProtectedHeaders(r->algorithm, &hdr) != COSE_ENC_OK)
    return COSE_ENC_ERR_ENCODING;
  UCBOREncode_OpenArray_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                          UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, hdr.ptr,
                         hdr.len);
  UCBOREncode_OpenMap_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_KID, UCBOR_NO_TAG, r->kid.ptr,
                         r->kid.len);
  UCBOREncode_CloseArray(enc);
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                         r->encryptedCek.ptr, r->encryptedCek.len);
  UCBOREncode_CloseArray(enc);
  // An encoder error, such as a full area, shows up only in the caller's UCBOREncode_Finish, so 0
  // here does not mean the array fitted.
  return COSE_ENC_OK;
}

void UCOSERecipient_Clear(UCOSERecipient *r) {
  SecureZero(r, sizeof *r);
}
