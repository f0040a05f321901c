// The host platform's ciphers in place: AES-256-CBC (vael_cipher_*) and
// AES-256-GCM (vael_SW_*) give the same bytes with the output on the input
// as into a separate area, which is what lets a token be encrypted where it
// stands.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/aead.h"
#include "platform/cipher.h"
#include "platform/host/control/control.h"
#include "tests/support/bytes.h"

namespace {

using lt_test::Bytes;

const Bytes kKey(32, 0x42), kIv16(16, 0x24), kIv12(12, 0x11), kAad = {1, 2, 3};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 29 + 3);
  return b;
}

// CBC of in into out (out may be in); the bytes written, or nothing on failure.
Bytes Cbc(uint32_t padding, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t cap) {
  VaelCipherCtx *c = nullptr;
  const uint32_t mode = VAEL_CIPHER_MODE_CBC;
  EXPECT_EQ(vael_cipher_init(VAEL_CIPHER_ALG_AES256, &c), 0);
  EXPECT_EQ(vael_cipher_set_param(c, VAEL_CIPHER_PARAM_MODE, &mode, sizeof mode), 0);
  EXPECT_EQ(vael_cipher_set_param(c, VAEL_CIPHER_PARAM_KEY, kKey.data(), 32), 0);
  EXPECT_EQ(vael_cipher_set_param(c, VAEL_CIPHER_PARAM_IV, kIv16.data(), 16), 0);
  EXPECT_EQ(vael_cipher_set_param(c, VAEL_CIPHER_PARAM_PADDING, &padding, sizeof padding), 0);
  uint32_t outLen = cap;
  const int rc = vael_cipher_encrypt(c, in, len, out, &outLen);
  vael_cipher_free_ctx(c);
  return rc == 0 ? Bytes(out, out + outLen) : Bytes{};
}

TEST(InPlaceCrypto, CbcInPlaceMatchesCbcApart) {
  host::reset_all();
  for (uint32_t padding : {VAEL_CIPHER_PAD_RFC5652, VAEL_CIPHER_PAD_NONE}) {
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 32u, 100u, 4096u}) {
      if (padding == VAEL_CIPHER_PAD_NONE && n % 16 != 0) continue;
      const Bytes plain = Pattern(n);
      Bytes apart(n + 16);
      const Bytes want = Cbc(padding, plain.data(), n, apart.data(), n + 16);
      ASSERT_EQ(want.size(), padding == VAEL_CIPHER_PAD_NONE ? n : n + 16 - n % 16) << n;
      Bytes area = plain;
      area.resize(n + 16, 0xEE);
      EXPECT_EQ(Cbc(padding, area.data(), n, area.data(), n + 16), want) << n << " in place";
      // The padding needs room after the input.
      if (padding == VAEL_CIPHER_PAD_RFC5652) {
        Bytes tight = plain;
        EXPECT_TRUE(Cbc(padding, tight.data(), n, tight.data(), n).empty()) << n;
      }
    }
  }
}

// GCM of len bytes at in into out (out may be in); ciphertext and tag.
Bytes Gcm(const uint8_t *in, uint32_t len, uint8_t *out) {
  VaelSWCipher *c = nullptr;
  const uint32_t mode = VAEL_SW_MODE_GCM, dir = VAEL_SW_DIR_ENCRYPT;
  EXPECT_EQ(vael_SW_Cipher_Init(&c, VAEL_SW_CIPHER_AES256), 0);
  EXPECT_EQ(vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_MODE, &mode, sizeof mode), 0);
  EXPECT_EQ(vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_KEY, kKey.data(), 32), 0);
  EXPECT_EQ(vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_DIRECTION, &dir, sizeof dir), 0);
  EXPECT_EQ(vael_SW_Cipher_SetParam(c, VAEL_SW_PARAM_IV, kIv12.data(), 12), 0);
  EXPECT_EQ(vael_SW_AE_UpdateAAD(c, kAad.data(), static_cast<uint32_t>(kAad.size())), 0);
  VaelIOSeg inSeg = {const_cast<uint8_t *>(in), len}, outSeg = {out, len};
  VaelIOSegList inList = {&inSeg, 1}, outList = {&outSeg, 1};
  EXPECT_EQ(vael_SW_AE_UpdateData(c, &inList, &outList), 0);
  EXPECT_EQ(outSeg.len, len);
  VaelIOSegList none = {nullptr, 0};
  EXPECT_EQ(vael_SW_AE_FinalData(c, &none, &none), 0);
  uint8_t tag[16];
  uint32_t tagLen = sizeof tag;
  EXPECT_EQ(vael_SW_Cipher_GetParam(c, VAEL_SW_PARAM_TAG, tag, &tagLen), 0);
  EXPECT_EQ(vael_SW_Cipher_DeInit(c), 0);
  Bytes r(out, out + len);
  r.insert(r.end(), tag, tag + tagLen);
  return r;
}

TEST(InPlaceCrypto, GcmInPlaceMatchesGcmApart) {
  host::reset_all();
  for (uint32_t n : {0u, 1u, 16u, 17u, 1000u, 70000u}) {
    const Bytes plain = Pattern(n);
    Bytes apart(n);
    const Bytes want = Gcm(plain.data(), n, apart.data());
    Bytes area = plain;
    EXPECT_EQ(Gcm(area.data(), n, area.data()), want) << n;
  }
}

}  // namespace
