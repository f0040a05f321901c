// CMSEnvelopedData: one envelope per call, built, serialized and torn down.
#include "cms/cms_enveloped_data.h"

#include <stdint.h>

#include "cms/envelope.h"

namespace {

// CN=NONE, for a recipient certificate that names no issuer.
constexpr uint8_t kSubstituteIssuer[] = {0x30, 0x0F, 0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55,
                                         0x04, 0x03, 0x0C, 0x04, 0x4E, 0x4F, 0x4E, 0x45};

bool Inside(const uint8_t *p, const uint8_t *area, uint64_t capacity) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(area), q = reinterpret_cast<uintptr_t>(p);
  return area != nullptr && p != nullptr && q >= a && q - a < capacity;
}

// One envelope: built, serialized into out (null: measured only) and torn down.
uint32_t Envelope(uint32_t flags, const uint8_t *content, uint64_t contentLen,
                  const VAELRSAKey *key, const uint8_t *issuer, uint64_t issuerLen,
                  const uint8_t *serial, uint64_t serialLen, uint8_t *out, uint64_t capacity,
                  uint64_t *outLen) {
  CMSIssuerAndSerial issuerAndSerial;
  if (issuerLen == 0) {
    issuerAndSerial.issuer =
        UsefulBuf{const_cast<uint8_t *>(kSubstituteIssuer), sizeof kSubstituteIssuer};
  } else {
    issuerAndSerial.issuer = UsefulBuf{const_cast<uint8_t *>(issuer), issuerLen};
  }
  issuerAndSerial.serial = UsefulBuf{const_cast<uint8_t *>(serial), serialLen};

  CMSEnvelope env;
  env.content = UsefulBuf{const_cast<uint8_t *>(content), contentLen};
  env.contentAlgorithm = CMS_ALG_AES256_CBC;
  env.cek = UsefulBuf{nullptr, 0};
  env.iv = UsefulBuf{nullptr, 0};
  env.cipherText = UsefulBuf{nullptr, 0};
  env.flags = flags;
  // Without an area the call only measures (the size pass of the token).
  env.sizeOnly = out == nullptr;
  env.recipient.key = key;
  env.recipient.issuerAndSerial = &issuerAndSerial;
  env.recipient.sessionKey = UsefulBuf{nullptr, 0};
  env.recipient.encryptedSessionKey = UsefulBuf{nullptr, 0};
  env.recipient.flags = flags;
  env.recipient.sizeOnly = env.sizeOnly;
  // Content that already lies in the output is encrypted where it stands.
  env.inPlaceEnd = contentLen != 0 && Inside(content, out, capacity) ? out + capacity : nullptr;

  ASN1Writer *w = ASN1Writer_new();
  if (w == nullptr) return CMS_ERR_NO_MEMORY;
  EnvDataWriter_write(&env, w);
  uint32_t result = ASN1Writer_serialize(w, out, out == nullptr ? 0 : capacity, outLen);

  // The writer references the buffers below until here.
  ASN1Writer_delete(w);
  if (env.inPlaceEnd != nullptr) env.cipherText = UsefulBuf{nullptr, 0};  // the caller's bytes
  CMSBuffer_Free(&env.iv, true);
  CMSBuffer_Free(&env.cek, true);
  CMSBuffer_Free(&env.cipherText, false);
  CMSBuffer_Free(&env.recipient.encryptedSessionKey, false);
  return result;
}

}  // namespace

uint32_t CMSEnvelopedData(uint32_t flags, const uint8_t *content, uint64_t contentLen,
                          const VAELRSAKey *key, const uint8_t *issuer, uint64_t issuerLen,
                          const uint8_t *serial, uint64_t serialLen, uint8_t *out,
                          uint64_t capacity, uint64_t *outLen) {
  if ((flags & CMS_FLAG_ENVELOPE) == 0) return CMS_ERR_GENERAL;
  if (outLen == nullptr || (content == nullptr && contentLen != 0)) return CMS_ERR_GENERAL;
  return Envelope(flags, content, contentLen, key, issuer, issuerLen, serial, serialLen, out,
                  capacity, outLen);
}

uint32_t CMSEnvelopedData_Layout(uint32_t flags, uint64_t contentLen, const VAELRSAKey *key,
                                 const uint8_t *issuer, uint64_t issuerLen, const uint8_t *serial,
                                 uint64_t serialLen, uint64_t *length, uint64_t *contentOffset) {
  if ((flags & CMS_FLAG_ENVELOPE) == 0) return CMS_ERR_GENERAL;
  if (length == nullptr || contentOffset == nullptr) return CMS_ERR_GENERAL;
  // The size pass, before the content exists: it never reads the content.
  uint64_t total = 0;
  const uint32_t result = Envelope(flags, nullptr, contentLen, key, issuer, issuerLen, serial,
                                   serialLen, nullptr, 0, &total);
  if (result != CMS_OK && result != CMS_ERR_NO_ROOM) return result;
  // The encrypted content is the encoding's last element.
  uint64_t padded = 0;
  if (!CMSPaddedSize(contentLen, &padded) || total < padded) return CMS_ERR_GENERAL;
  *length = total;
  *contentOffset = total - padded;
  return CMS_OK;
}
