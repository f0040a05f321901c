/*
 * Encrypts one message with AES-256 in GCM mode through the platform's software cipher, leaving
 * the ciphertext with its tag directly behind it in the caller's buffer. SymmetricEncryptPort
 * checks the lengths and owns the cipher context; RunGcm sets the parameters, feeds the data and
 * fetches the tag. The length in out is the capacity on entry and the total written on success.
 * Any failing step ends the run with COSE_ENC_ERR_CIPHER, and the platform's own code goes only to
 * the log.
 */
#include <string.h>

#include "cose/cose_encrypt.h"
#include "cose/crypto_ports.h"
#include "cose/little_cipher.h"
#include "platform/aead.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kCipherMode = VAEL_SW_MODE_GCM;
constexpr uint32_t kDirection = VAEL_SW_DIR_ENCRYPT;

// Guards the uint32_t casts in RunGcm: a length of 2^32 + 16 would otherwise be cut to 16.
bool Fits32(size_t n) {
  return n <= UINT32_MAX;
}

// Every step after Init; the caller releases the context.
uint32_t RunGcm(VaelSWCipher *c, UsefulBuf key, UsefulBuf iv, UsefulBuf plaintext, UsefulBuf aad,
                UsefulBuf *out) {
  int32_t ret = vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_MODE, &kCipherMode, sizeof kCipherMode);
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_Cipher_SetParam - Mode fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  ret = vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_KEY, key.ptr, static_cast<uint32_t>(key.len));
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_Cipher_SetParam - Key fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  ret = vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_DIRECTION, &kDirection, sizeof kDirection);
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_Cipher_SetParam - Direction fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  ret = vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_IV, iv.ptr, static_cast<uint32_t>(iv.len));
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_Cipher_SetParam - IV fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  ret = vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_AAD, aad.ptr, static_cast<uint32_t>(aad.len));
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_Cipher_SetParam - AAD fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  ret = vael_SW_AE_UpdateAAD(c, aad.ptr, static_cast<uint32_t>(aad.len));
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_AE_UpdateAAD - fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  VaelIOSeg inSeg = {plaintext.ptr, static_cast<uint32_t>(plaintext.len)};
  // Offers only the ciphertext's share of the buffer, not its full capacity; the tag's place
  // behind it is filled separately below.
  VaelIOSeg outSeg = {out->ptr, static_cast<uint32_t>(plaintext.len)};
  VaelIOSegList inList = {&inSeg, 1}, outList = {&outSeg, 1};
  ret = vael_SW_AE_UpdateData(c, &inList, &outList);
  if (ret == 0 && outSeg.len != plaintext.len)
    ret = static_cast<int32_t>(outSeg.len);  // short output
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_AE_UpdateData - fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  // All plaintext has gone through by now, so the final call gets empty lists; it must precede
  // reading the tag, which covers the whole message.
  VaelIOSegList emptyIn = {nullptr, 0}, emptyOut = {nullptr, 0};
  ret = vael_SW_AE_FinalData(c, &emptyIn, &emptyOut);
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_AE_FinalData - fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  uint8_t tag[LITTLE_CIPHER_A256GCM_TAG_LEN] = {};
  uint32_t tagLen = sizeof tag;
  ret = vael_SW_Cipher_GetParam(c, VAEL_SW_PARAM_TAG, tag, &tagLen);
  if (ret != 0) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_Cipher_GetParam - Tag fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  // The call above may change tagLen, so the copy is capped at the local array's size.
  const uint32_t copied = tagLen < sizeof tag ? tagLen : static_cast<uint32_t>(sizeof tag);
  memcpy(out->ptr + plaintext.len, tag, copied);
  if (copied < sizeof tag) {
    LT_LOG_AS("SymmetricEncryptPort", "vael_SW_Cipher_GetParam - Tag fail, ret - 0x%x", copied);
    return COSE_ENC_ERR_CIPHER;
  }
  // From here the field means bytes written, no longer capacity.
  out->len = plaintext.len + sizeof tag;
  return COSE_ENC_OK;
}

}  // namespace

// Capacity is compared with the plaintext length first so that the subtraction cannot wrap. With a
// 16-byte tag, 100 bytes of plaintext and room for 110 leave 10, which is refused.
uint32_t SymmetricEncryptPort(UsefulBuf key, UsefulBuf iv, UsefulBuf plaintext, UsefulBuf aad,
                              UsefulBuf *out) {
  // The platform takes 32-bit lengths, and the area must hold ciphertext and tag.
  if (!Fits32(key.len) || !Fits32(iv.len) || !Fits32(aad.len) || !Fits32(plaintext.len) ||
      out->ptr == nullptr || out->len < plaintext.len ||
      out->len - plaintext.len < LITTLE_CIPHER_A256GCM_TAG_LEN)
    return COSE_ENC_ERR_CIPHER;
  VaelSWCipher *c = nullptr;
  int32_t ret = vael_SW_Cipher_Init(&c, VAEL_SW_CIPHER_AES256);
  if (ret != 0) {
    LT_LOG("vael_SW_Cipher_Init - fail, ret - 0x%x", ret);
    return COSE_ENC_ERR_CIPHER;
  }
  // The result is held, not returned at once, so the context is released on failure too.
  uint32_t result = RunGcm(c, key, iv, plaintext, aad, out);
  ret = vael_SW_Cipher_DeInit(c);
  if (ret != 0) {
    LT_LOG("vael_SW_Cipher_DeInit fail, ret - 0x%x", ret);
    // Overrides even a finished encryption whose out->len is already set, so callers must go by
    // the result alone.
    result = COSE_ENC_ERR_CIPHER;
  }
  return result;
}
