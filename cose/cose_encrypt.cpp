#include "cose/cose_encrypt.h"

#include <string.h>

#include "base/secure_zero.h"
#include "cbor/cbor_wire.h"
#include "cbor/encode.h"
#include "cose/cose_defs.h"
#include "cose/cose_recipient.h"
#include "cose/crypto_ports.h"
#include "cose/little_cipher.h"

namespace {

struct EncryptWork {
  LittleCipherObject cipher;
  UCOSERecipient recipient;
  uint8_t protectedArea[UCOSE_PROTECTED_HDR_CAP];
  uint8_t encStructArea[UCOSE_ENC_STRUCT_CAP];
};

// Everything in front of the ciphertext: tag 96, the array head, the
// protected header, {5: IV} and the ciphertext's byte-string head.
constexpr size_t kPrefixCap = 48;

// The message is laid out around its ciphertext, which is encrypted where it
// stands: prefix, ciphertext (plaintext followed by the GCM tag), then the
// array of the one recipient.
struct Layout {
  uint8_t prefix[kPrefixCap];
  size_t prefixLen;
  uint64_t ciphertextLen;
  size_t suffixLen;
};

uint32_t FinishStatus(uint32_t err) {
  if (err == UCBOR_ERR_NO_ROOM) return COSE_ENC_ERR_OUTPUT_TOO_SMALL;
  return err == UCBOR_SUCCESS ? COSE_ENC_OK : COSE_ENC_ERR_ENCODING;
}

void PutHead(Layout *l, uint8_t major, uint64_t arg) {
  l->prefixLen += UCBOREncode_Head(l->prefix + l->prefixLen, major, arg);
}

// RFC 9052 section 5.1: [protected, unprotected {5: IV}, ciphertext,
// recipients], under tag 96.
uint32_t EncodePrefix(UsefulBuf protectedHdr, UsefulBuf iv, Layout *l) {
  l->prefixLen = 0;
  PutHead(l, CBOR_MAJOR_TAG, COSE_TAG_ENCRYPT);
  PutHead(l, CBOR_MAJOR_ARRAY, COSE_ENCRYPT_ARRAY_ITEMS);
  UCBOREncodeCtx enc;
  // Room stays for the ciphertext's head after these two items.
  UCBOREncode_Init(&enc, l->prefix + l->prefixLen, kPrefixCap - l->prefixLen - CBOR_HEAD_MAX);
  UCBOREncode_AddBytes_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                         protectedHdr.ptr, protectedHdr.len);
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(&enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_IV, UCBOR_NO_TAG, iv.ptr, iv.len);
  UCBOREncode_CloseArray(&enc);
  size_t len = 0;
  // The headers have fixed sizes: no room here is an encoding fault, not the caller's area.
  if (UCBOREncode_Finish(&enc, &len) != UCBOR_SUCCESS) return COSE_ENC_ERR_ENCODING;
  l->prefixLen += len;
  if (l->ciphertextLen > UCBOR_ENCODE_MAX_STRING) return COSE_ENC_ERR_ENCODING;
  PutHead(l, CBOR_MAJOR_BYTES, l->ciphertextLen);
  return COSE_ENC_OK;
}

// The recipients array into area (null: measure only); *len its length.
uint32_t EncodeSuffix(const UCOSERecipient *r, uint8_t *area, size_t capacity, size_t *len) {
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, area, capacity);
  UCBOREncode_OpenArray_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                          UCBOR_NO_WRAP);
  const uint32_t rc = UCOSERecipient_Write(r, &enc);
  if (rc != COSE_ENC_OK) return rc;
  UCBOREncode_CloseArray(&enc);
  return FinishStatus(UCBOREncode_Finish(&enc, len));
}

// The headers, IV, CEK and encrypted CEK, and the layout they give.
uint32_t Prepare(EncryptWork *w, uint32_t mode, int32_t contentAlg, uint64_t plaintextLen,
                 UsefulBuf *aad, Layout *l) {
  UsefulBuf protectedHdr = {w->protectedArea, sizeof w->protectedArea};
  if (UCOSERecipient_MakeProtectedHeaders(contentAlg, &protectedHdr) != COSE_ENC_OK)
    return COSE_ENC_ERR_ENCODING;
  *aad = UsefulBuf{w->encStructArea, sizeof w->encStructArea};
  if (UCOSERecipient_MakeEncStruct(protectedHdr, aad) != COSE_ENC_OK) return COSE_ENC_ERR_ENCODING;

  const uint8_t fixed = (mode & COSE_ENC_MODE_FIXED_BYTES) ? 1 : 0;
  uint32_t rc = LittleCipherObject_Init(&w->cipher, contentAlg, fixed);
  if (rc != COSE_ENC_OK) return rc;
  rc = UCOSERecipient_GetContentEncryptionKey(
      &w->recipient, LittleCipherObject_GetEncryptionKeySize(&w->cipher), &w->cipher.key);
  if (rc != COSE_ENC_OK) return rc;

  l->ciphertextLen = LittleCipherObject_GetCipherTextSize(&w->cipher, plaintextLen);
  rc = EncodePrefix(protectedHdr, w->cipher.iv, l);
  if (rc != COSE_ENC_OK) return rc;
  return EncodeSuffix(&w->recipient, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY, &l->suffixLen);
}

// Total length of the laid-out message, or false if it exceeds capacity.
bool Fits(const Layout &l, size_t capacity, size_t *total) {
  if (l.ciphertextLen > capacity || l.prefixLen > capacity - l.ciphertextLen ||
      l.suffixLen > capacity - l.ciphertextLen - l.prefixLen)
    return false;
  *total = l.prefixLen + static_cast<size_t>(l.ciphertextLen) + l.suffixLen;
  return true;
}

uint32_t Encrypt(EncryptWork *w, uint32_t mode, int32_t contentAlg, UsefulBuf plaintext,
                 UsefulBuf *out, size_t *ciphertextOffset) {
  UsefulBuf aad;
  Layout l;
  uint32_t rc = Prepare(w, mode, contentAlg, plaintext.len, &aad, &l);
  if (rc != COSE_ENC_OK) return rc;
  size_t total = 0;
  if (!Fits(l, out->len, &total)) return COSE_ENC_ERR_OUTPUT_TOO_SMALL;
  if (ciphertextOffset != nullptr) *ciphertextOffset = l.prefixLen;
  if ((mode & COSE_ENC_MODE_SIZE_ONLY) == 0) {
    // The plaintext is encrypted in place at the ciphertext's offset; a
    // caller that built it there saves the copy.
    uint8_t *slot = out->ptr + l.prefixLen;
    if (plaintext.ptr != slot && plaintext.len != 0) memmove(slot, plaintext.ptr, plaintext.len);
    UsefulBuf ct = {slot, static_cast<size_t>(l.ciphertextLen)};
    rc =
        SymmetricEncryptPort(w->cipher.key, w->cipher.iv, UsefulBuf{slot, plaintext.len}, aad, &ct);
    if (rc != COSE_ENC_OK) return rc;
    memcpy(out->ptr, l.prefix, l.prefixLen);
    size_t suffixLen = 0;
    rc = EncodeSuffix(&w->recipient, slot + l.ciphertextLen, l.suffixLen, &suffixLen);
    if (rc != COSE_ENC_OK) return rc;
  }
  out->len = total;
  return COSE_ENC_OK;
}

// One call on its own work area, wiped before it is left behind.
uint32_t Run(uint32_t mode, int32_t contentAlg, int32_t recipientAlg, const uint8_t *plaintext,
             uint64_t plaintextLen, const VAELRSAKey *recipientKey, const uint8_t *kid,
             uint64_t kidLen, UsefulBuf *out, size_t *ciphertextOffset) {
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
                 out, ciphertextOffset);
  // CEK and IV are gone before the storage is left behind.
  UCOSERecipient_Clear(&w.recipient);
  LittleCipherObject_Clear(&w.cipher);
  return rc;
}

}  // namespace

uint32_t UCOSEEncrypt(uint32_t mode, int32_t contentAlg, int32_t recipientAlg,
                      const uint8_t *plaintext, uint64_t plaintextLen,
                      const VAELRSAKey *recipientKey, const uint8_t *kid, uint64_t kidLen,
                      UsefulBuf *out) {
  if (out->ptr == nullptr) mode |= COSE_ENC_MODE_SIZE_ONLY;
  return Run(mode, contentAlg, recipientAlg, plaintext, plaintextLen, recipientKey, kid, kidLen,
             out, nullptr);
}

uint32_t UCOSEEncrypt_Layout(int32_t contentAlg, int32_t recipientAlg, uint64_t plaintextLen,
                             const uint8_t *kid, uint64_t kidLen, size_t *length,
                             size_t *ciphertextOffset) {
  // The size pass with the fixed test bytes: the same lengths, and no
  // random, RSA or cipher work.
  UsefulBuf out = {nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY};
  const uint32_t rc =
      Run(COSE_ENC_MODE_SIZE_ONLY | COSE_ENC_MODE_FIXED_BYTES, contentAlg, recipientAlg, nullptr,
          plaintextLen, nullptr, kid, kidLen, &out, ciphertextOffset);
  if (rc == COSE_ENC_OK) *length = out.len;
  return rc;
}
