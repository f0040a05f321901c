// The one recipient of a COSE_Encrypt: RSA key transport of the CEK.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"
#include "cbor/encode.h"

struct VAELRSAKey;

constexpr uint32_t UCOSE_RECIPIENT_KIND_RSA = 0;
constexpr uint32_t UCOSE_CEK_LEN = 32;
constexpr uint32_t UCOSE_ENCRYPTED_CEK_CAP = 256;
constexpr uint32_t UCOSE_PROTECTED_HDR_CAP = 12;
constexpr uint32_t UCOSE_ENC_STRUCT_CAP = 32;

// Test mode's stand-in for the RSA output, padded with '_' to 256 bytes.
constexpr const char *UCOSE_PLACEHOLDER_TEXT =
    "This is where the output of RSA encrypt normally goes";
constexpr uint8_t UCOSE_PLACEHOLDER_PAD = 0x5F;

struct UCOSERecipient {
  uint8_t mode;       // COSE_ENC_MODE_* bits
  uint32_t kind;      // UCOSE_RECIPIENT_KIND_RSA
  int32_t algorithm;  // -41
  UsefulBuf kid;      // the recipient's subject key identifier (a view)
  uint8_t cekArea[UCOSE_CEK_LEN];
  UsefulBuf cek;
  const VAELRSAKey *publicKey;
  UsefulBuf encryptedCek;
  uint8_t encryptedCekArea[UCOSE_ENCRYPTED_CEK_CAP];
};

// 0, or 3 unless algorithm is -41.
uint32_t UCOSERecipient_Init_RSA(UCOSERecipient *r, uint8_t mode, int32_t algorithm,
                                 const VAELRSAKey *key, UsefulBuf kid);
// Encodes {1: algorithm} into area (capacity in, length out); 0 or 1.
uint32_t UCOSERecipient_MakeProtectedHeaders(int32_t algorithm, UsefulBuf *area);
// Encodes the Enc_structure ["Encrypt", protectedHdr, h''] into area; 0 or 1.
uint32_t UCOSERecipient_MakeEncStruct(UsefulBuf protectedHdr, UsefulBuf *area);
// Makes the CEK (fixed or random by mode bit 0) and the encrypted CEK
// (placeholder, size-pass stand-in, or RSA). *cek receives the CEK view.
// keySize is not used: the CEK is always 32 bytes. 0, 2, 4 or 10.
uint32_t UCOSERecipient_GetContentEncryptionKey(UCOSERecipient *r, uint32_t keySize,
                                                UsefulBuf *cek);
// Writes the COSE_recipient array into the encoder; 0, 1 (header) or 3 (not an RSA recipient).
uint32_t UCOSERecipient_Write(const UCOSERecipient *r, UCBOREncodeCtx *enc);
// Wipes the object, CEK included.
void UCOSERecipient_Clear(UCOSERecipient *r);
