// The platform's software cipher with authenticated encryption (AES-256-GCM).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/invoke.h"

// Algorithms of vael_SW_Cipher_Init.
constexpr uint32_t VAEL_SW_CIPHER_AES256 = 1;

// Parameters of vael_SW_Cipher_SetParam / vael_SW_Cipher_GetParam.
constexpr uint32_t VAEL_SW_PARAM_DIRECTION = 1;  // u32: VAEL_SW_DIR_*
constexpr uint32_t VAEL_SW_PARAM_KEY = 2;        // 32 key bytes
constexpr uint32_t VAEL_SW_PARAM_IV = 3;         // the nonce (12 bytes for GCM)
constexpr uint32_t VAEL_SW_PARAM_MODE = 4;       // u32: VAEL_SW_MODE_*
constexpr uint32_t VAEL_SW_PARAM_AAD = 8;        // the message's whole AAD
constexpr uint32_t VAEL_SW_PARAM_TAG = 9;        // GetParam after FinalData: the GCM tag

constexpr uint32_t VAEL_SW_DIR_ENCRYPT = 0;
constexpr uint32_t VAEL_SW_DIR_DECRYPT = 1;
constexpr uint32_t VAEL_SW_MODE_GCM = 3;

constexpr uint32_t VAEL_SW_GCM_TAG_LEN = 16;

extern "C" {
struct VaelSWCipher;  // the platform's cipher context

// One data segment. Output segments: capacity on entry, bytes written on return.
struct VaelIOSeg {
  void *ptr;
  uint32_t len;
};
struct VaelIOSegList {
  VaelIOSeg *segs;
  uint32_t count;
};

// Creates a cipher context for the algorithm into *ctx; 0 on success.
int32_t vael_SW_Cipher_Init(VaelSWCipher **ctx, uint32_t algorithm);
// Sets a parameter from len bytes at value; 0 on success. The AAD parameter
// states the message's AAD; AAD supplied through vael_SW_AE_UpdateAAD before
// the first data takes its place, so the AAD is authenticated once either way.
int32_t vael_SW_Cipher_SetParam(VaelSWCipher *ctx, uint32_t param, const void *value, uint32_t len);
// Reads a parameter into value (capacity *len); *len becomes the bytes written. 0 on success.
int32_t vael_SW_Cipher_GetParam(VaelSWCipher *ctx, uint32_t param, void *value, uint32_t *len);
// Feeds AAD; only before the first data update. 0 on success.
int32_t vael_SW_AE_UpdateAAD(VaelSWCipher *ctx, const void *aad, uint32_t len);
// Processes the input segments into the output segments; 0 on success. In
// place: an output segment may be its input segment (the same bytes, never
// a partial overlap).
int32_t vael_SW_AE_UpdateData(VaelSWCipher *ctx, const VaelIOSegList *in, VaelIOSegList *out);
// Ends the message (input and output may be empty lists); the tag is then readable. 0 on success.
int32_t vael_SW_AE_FinalData(VaelSWCipher *ctx, const VaelIOSegList *in, VaelIOSegList *out);
// Releases the context and wipes its key; 0 on success. Null is accepted.
int32_t vael_SW_Cipher_DeInit(VaelSWCipher *ctx);
}
