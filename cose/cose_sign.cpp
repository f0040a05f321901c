#include "cose/cose_sign.h"

#include <string.h>

#include "cose/cose_defs.h"
#include "cose/es256.h"
#include "cose/key_identifier.h"
#include "cose/signing_keys.h"
#include "lt_cose_config.h"
#include "base/alloc.h"
#include "base/secure_zero.h"
#include "context/digest.h"
#include "context/options.h"
#include "context/result.h"

namespace {

struct PayloadParts {
  UCBOREncoded g1, g3, g4;
};

struct SigStructure {
  UsefulBuf protectedHdr;
  UsefulBuf payload;
};

struct Sign1Message {
  UsefulBuf protectedHdr;
  UsefulBuf kid;
  UsefulBuf payload;
  const uint8_t *signature;
};

bool Present(const UCBOREncoded &part) {
  return part.bytes.ptr != nullptr && part.bytes.len != 0;
}

void AddPart(UCBOREncodeCtx *enc, int64_t key, const UCBOREncoded &part) {
  if (Present(part))
    UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, key, UCBOR_NO_TAG, part.bytes.ptr,
                           part.bytes.len);
}

void EncodePayload(UCBOREncodeCtx *enc, const void *arg) {
  const auto *p = static_cast<const PayloadParts *>(arg);
  UCBOREncode_OpenMap_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  AddPart(enc, COSE_PAYLOAD_KEY_CLIENT, p->g1);
  AddPart(enc, COSE_PAYLOAD_KEY_TA, p->g3);
  AddPart(enc, COSE_PAYLOAD_KEY_DEVICE, p->g4);
  UCBOREncode_CloseArray(enc);
}

void AddBstr(UCBOREncodeCtx *enc, UsefulBuf b) {
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, b.ptr, b.len);
}

void EncodeSigStructure(UCBOREncodeCtx *enc, const void *arg) {
  const auto *s = static_cast<const SigStructure *>(arg);
  UCBOREncode_OpenArray_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                          UCBOR_NO_WRAP);
  UCBOREncode_AddText_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                        COSE_SIG_CONTEXT_SIGN1, strlen(COSE_SIG_CONTEXT_SIGN1));
  AddBstr(enc, s->protectedHdr);
  AddBstr(enc, UsefulBuf{nullptr, 0});  // no external AAD
  AddBstr(enc, s->payload);
  UCBOREncode_CloseArray(enc);
}

void EncodeMessage(UCBOREncodeCtx *enc, const void *arg) {
  const auto *m = static_cast<const Sign1Message *>(arg);
  UCBOREncode_OpenArray_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, COSE_TAG_SIGN1,
                          UCBOR_NO_WRAP);
  AddBstr(enc, m->protectedHdr);
  UCBOREncode_OpenMap_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_KID, UCBOR_NO_TAG, m->kid.ptr,
                         m->kid.len);
  UCBOREncode_CloseArray(enc);
  AddBstr(enc, m->payload);
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, m->signature,
                         ES256_SIGNATURE_LEN);
  UCBOREncode_CloseArray(enc);
}

// Measures with a size-only pass of sizeCap bytes, then encodes into an
// exactly sized allocation that *out receives. Token result; nothing is
// held on failure.
uint32_t EncodeAlloc(void (*encode)(UCBOREncodeCtx *, const void *), const void *arg,
                     size_t sizeCap, UsefulBuf *out) {
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, nullptr, sizeCap);
  encode(&enc, arg);
  size_t len = 0;
  uint32_t rc = CBORErr2LumioErr(UCBOREncode_Finish(&enc, &len));
  if (rc != LUMIO_OK) return rc;
  auto *block = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(len)));
  if (block == nullptr) return LUMIO_ERR_NO_MEMORY;
  UCBOREncode_Init(&enc, block, len);
  encode(&enc, arg);
  rc = CBORErr2LumioErr(UCBOREncode_Finish(&enc, &len));
  if (rc != LUMIO_OK) {
    _lumiot_free(block);
    return rc;
  }
  *out = UsefulBuf{block, len};
  return LUMIO_OK;
}

// SHA-256 of the Sig_structure over protectedHdr and payload into digest.
uint32_t HashSigStructure(UsefulBuf protectedHdr, UsefulBuf payload, UsefulBuf *digest) {
  const SigStructure s = {protectedHdr, payload};
  UsefulBuf tbs = {nullptr, 0};
  uint32_t rc = EncodeAlloc(EncodeSigStructure, &s, USEFUL_BUF_SIZE_ONLY_CAPACITY, &tbs);
  if (rc != LUMIO_OK) return rc;
  rc = SHA256HashUsefulBuf(tbs.ptr, tbs.len, digest);
  _lumiot_free(tbs.ptr);
  return rc;
}

// Everything after the payload: key, signature, identifier, message.
uint32_t SignPayload(uint32_t signingKeyId, bool testMode, UsefulBuf protectedHdr,
                     UsefulBuf payload, UsefulBuf *privKey, UsefulBuf *pubKey,
                     UsefulBuf *signedToken) {
  uint8_t digestArea[SHA256_DIGEST_LEN];
  UsefulBuf digest = {digestArea, sizeof digestArea};
  uint32_t rc = HashSigStructure(protectedHdr, payload, &digest);
  if (rc != LUMIO_OK) return rc;

  SigningKeyEntry key;
  if (!SigningKey_Lookup(signingKeyId, &key)) return LUMIO_ERR_KEY_ID;
  rc = SigningKey_Load(&key, privKey, pubKey);
  if (rc != LUMIO_OK) return rc;

  uint8_t signature[ES256_SIGNATURE_LEN];
  if (testMode) {
    // Test mode signs with the null test key only.
    if (signingKeyId != SIGNING_KEY_ID_TEST_MODE) return LUMIO_ERR_KEY_ID;
    static_assert(LT_CFG_TEST_VALUE_LEN == ES256_SIGNATURE_LEN,
                  "the fixed test signature is 64 bytes");
    memcpy(signature, LT_CFG_TEST_VALUE, ES256_SIGNATURE_LEN);
  } else {
    rc = ES256_SignDigest(digest, *privKey, signature);
    if (rc != LUMIO_OK) return rc;
  }

  uint8_t kidArea[COSE_KID_CAP];
  UsefulBuf kid = {kidArea, sizeof kidArea};
  rc = key.kidForm == KEY_ID_DEVICE_ID ? KeyId_FromDeviceId(signingKeyId, &kid)
                                       : KeyId_FromPublicKey(*pubKey, &kid);
  if (rc != LUMIO_OK) return rc;

  const Sign1Message msg = {protectedHdr, kid, payload, signature};
  return EncodeAlloc(EncodeMessage, &msg, signedToken->len, signedToken);
}

}  // namespace

uint32_t UCOSESign(uint32_t signingKeyId, uint64_t options, UCBOREncoded group1,
                   UCBOREncoded group3, UCBOREncoded group4, UsefulBuf *signedToken) {
  if (signedToken == nullptr || signedToken->ptr != nullptr) return LUMIO_ERR_GENERAL;

  uint8_t protectedArea[COSE_SIGN_PROTECTED_CAP];
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, protectedArea, sizeof protectedArea);
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddInt64_3(&enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_ALG, UCBOR_NO_TAG, COSE_ALG_ES256);
  UCBOREncode_CloseArray(&enc);
  UCBOREncoded protectedHdr;
  uint32_t rc = CBORErr2LumioErr(UCBOREncode_Finish2(&enc, &protectedHdr));
  if (rc != LUMIO_OK) return rc;

  const PayloadParts parts = {group1, group3, group4};
  UsefulBuf payload = {nullptr, 0};
  rc = EncodeAlloc(EncodePayload, &parts, USEFUL_BUF_SIZE_ONLY_CAPACITY, &payload);
  if (rc != LUMIO_OK) return rc;

  uint8_t privArea[SIGNING_KEY_AREA_CAP], pubArea[SIGNING_KEY_AREA_CAP];
  UsefulBuf privKey = {privArea, sizeof privArea}, pubKey = {pubArea, sizeof pubArea};
  UsefulBuf out = {nullptr, signedToken->len};
  rc = SignPayload(signingKeyId, (options & LUMIO_OPT_TEST_KEYS) != 0, protectedHdr.bytes, payload,
                   &privKey, &pubKey, &out);
  SecureZero(privArea, sizeof privArea);
  SecureZero(pubArea, sizeof pubArea);
  _lumiot_free(payload.ptr);
  if (rc != LUMIO_OK) return rc;
  *signedToken = out;
  return LUMIO_OK;
}
