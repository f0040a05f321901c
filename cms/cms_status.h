// Results of CMSEnvelopedData and of its writers (kept in the DER writer's
// error, so the first three coincide with the writer's own codes).
#pragma once
#include <stdint.h>

constexpr uint32_t CMS_OK = 0;
constexpr uint32_t CMS_ERR_GENERAL =
    1;  // flags bit 0 clear, session key too long, DER writer misuse (never memory)
constexpr uint32_t CMS_ERR_NO_ROOM = 2;    // output area smaller than the encoding
constexpr uint32_t CMS_ERR_NO_MEMORY = 3;  // writer, node, CEK, IV, CipherText, EncryptedSessionKey
constexpr uint32_t CMS_ERR_ALGORITHM = 4;  // content algorithm other than AES-256-CBC
constexpr uint32_t CMS_ERR_RANDOM = 5;     // the random source came back short
constexpr uint32_t CMS_ERR_CIPHER_INIT = 6;     // vael_cipher_init
constexpr uint32_t CMS_ERR_CIPHER_PARAM = 7;    // vael_cipher_set_param
constexpr uint32_t CMS_ERR_CIPHER_ENCRYPT = 8;  // vael_cipher_encrypt
constexpr uint32_t CMS_ERR_RSA = 9;             // vael_rsa_encrypt

// Flags of CMSEnvelopedData.
constexpr uint32_t CMS_FLAG_ENVELOPE = 1u << 0;    // required
constexpr uint32_t CMS_FLAG_TEST_MODE = 1u << 16;  // fixed CEK and IV, placeholder instead of RSA
