// Block cipher: a context by handle, configured parameter by parameter, then
// one encryption of a whole message. Every operation answers 0 on success.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Algorithms for vael_cipher_init.
constexpr uint32_t VAEL_CIPHER_ALG_AES256 = 1;

// Parameter numbers for vael_cipher_set_param.
constexpr uint32_t VAEL_CIPHER_PARAM_KEY = 0;      // the key bytes (32 for AES-256)
constexpr uint32_t VAEL_CIPHER_PARAM_IV = 1;       // the 16-byte IV
constexpr uint32_t VAEL_CIPHER_PARAM_MODE = 2;     // a 4-byte VAEL_CIPHER_MODE_*
constexpr uint32_t VAEL_CIPHER_PARAM_PADDING = 3;  // a 4-byte VAEL_CIPHER_PAD_*

constexpr uint32_t VAEL_CIPHER_MODE_ECB = 0;
constexpr uint32_t VAEL_CIPHER_MODE_CBC = 1;

constexpr uint32_t VAEL_CIPHER_PAD_NONE = 0;     // the message must be whole blocks
constexpr uint32_t VAEL_CIPHER_PAD_RFC5652 = 1;  // 1..16 bytes, each holding the pad length

constexpr uint32_t VAEL_CIPHER_BLOCK_SIZE = 16;

extern "C" {
struct VaelCipherCtx;

// Creates a context for the algorithm in *ctx.
int vael_cipher_init(uint32_t algorithm, VaelCipherCtx **ctx);
// Sets one parameter from size bytes at value.
int vael_cipher_set_param(VaelCipherCtx *ctx, uint32_t param, const void *value, uint32_t size);
// Encrypts in_len bytes into out; *out_len is the capacity on entry and the
// number of bytes written on success. In place: out may be in itself (the
// same bytes, never a partial overlap), with room after the input for the
// padding.
int vael_cipher_encrypt(VaelCipherCtx *ctx, const uint8_t *in, uint32_t in_len, uint8_t *out,
                        uint32_t *out_len);
// Releases the context (null allowed). The context is gone whatever the result.
int vael_cipher_free_ctx(VaelCipherCtx *ctx);
}
