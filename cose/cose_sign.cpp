#include "cose/cose_sign.h"

#include <string.h>

#include "base/alloc.h"
#include "base/secure_zero.h"
#include "cbor/cbor_wire.h"
#include "claims/device_identity.h"
#include "context/data_items.h"
#include "context/digest.h"
#include "context/options.h"
#include "context/result.h"
#include "cose/cose_defs.h"
#include "cose/es256.h"
#include "cose/key_identifier.h"
#include "cose/signing_keys.h"
#include "lt_cose_config.h"

namespace {

struct PayloadParts {
  UCBOREncoded g1, g3, g4;
  const DIList *items;  // when set, every group is written from these items instead
};

// COSE_Sign1 and its Sig_structure are both arrays of four items.
constexpr uint64_t COSE_SIGN1_ARRAY_ITEMS = 4;
constexpr uint64_t SIG_STRUCTURE_ITEMS = 4;

// What stands in front of the payload's bytes: the message's items before
// it, or the Sig_structure's, each ending with the payload's byte-string head.
constexpr size_t kFrontCap = 64;
struct Front {
  uint8_t bytes[kFrontCap];
  size_t len;
};

bool Present(const UCBOREncoded &part) {
  return part.bytes.ptr != nullptr && part.bytes.len != 0;
}

void AddPart(UCBOREncodeCtx *enc, int64_t key, const UCBOREncoded &part) {
  if (Present(part))
    UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, key, UCBOR_NO_TAG, part.bytes.ptr,
                           part.bytes.len);
}

// The token payload map {1: group1, 3: group3, 4: group4} into area (null:
// measure only). Token result; *len its length.
uint32_t EncodePayload(const PayloadParts &p, uint8_t *area, size_t capacity, size_t *len) {
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, area, capacity);
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  if (p.items != nullptr) {
    const uint32_t groups[][2] = {{DI_GROUP_CLIENT, COSE_PAYLOAD_KEY_CLIENT},
                                  {DI_GROUP_TA, COSE_PAYLOAD_KEY_TA},
                                  {DI_GROUP_DEVICE, COSE_PAYLOAD_KEY_DEVICE}};
    for (const auto &g : groups) {
      const uint32_t rc = DIList_WriteGroup(&enc, p.items, g[0], g[1]);
      if (rc != LUMIO_OK) return rc;
    }
  } else {
    AddPart(&enc, COSE_PAYLOAD_KEY_CLIENT, p.g1);
    AddPart(&enc, COSE_PAYLOAD_KEY_TA, p.g3);
    AddPart(&enc, COSE_PAYLOAD_KEY_DEVICE, p.g4);
  }
  UCBOREncode_CloseArray(&enc);
  return CBORErr2LumioErr(UCBOREncode_Finish(&enc, len));
}

void AddBstr(UCBOREncodeCtx *enc, UsefulBuf b) {
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, b.ptr, b.len);
}

void PutHead(Front *f, uint8_t major, uint64_t arg) {
  f->len += UCBOREncode_Head(f->bytes + f->len, major, arg);
}

// Runs encode over the rest of the front, keeping room for the payload's head.
uint32_t EncodeMiddle(Front *f, void (*encode)(UCBOREncodeCtx *, const void *), const void *arg) {
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, f->bytes + f->len, kFrontCap - f->len - CBOR_HEAD_MAX);
  encode(&enc, arg);
  size_t len = 0;
  const uint32_t rc = CBORErr2LumioErr(UCBOREncode_Finish(&enc, &len));
  f->len += len;
  return rc;
}

struct MessageHeaders {
  UsefulBuf protectedHdr;
  UsefulBuf kid;
};

void EncodeMessageHeaders(UCBOREncodeCtx *enc, const void *arg) {
  const auto *h = static_cast<const MessageHeaders *>(arg);
  AddBstr(enc, h->protectedHdr);
  UCBOREncode_OpenMap_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddBytes_3(enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_KID, UCBOR_NO_TAG, h->kid.ptr,
                         h->kid.len);
  UCBOREncode_CloseArray(enc);
}

// RFC 9052 section 4.2: 18([protected, {4: kid}, payload, signature]), up to
// the payload's head.
uint32_t MessageFront(UsefulBuf protectedHdr, UsefulBuf kid, size_t payloadLen, Front *f) {
  f->len = 0;
  PutHead(f, CBOR_MAJOR_TAG, COSE_TAG_SIGN1);
  PutHead(f, CBOR_MAJOR_ARRAY, COSE_SIGN1_ARRAY_ITEMS);
  const MessageHeaders h = {protectedHdr, kid};
  const uint32_t rc = EncodeMiddle(f, EncodeMessageHeaders, &h);
  PutHead(f, CBOR_MAJOR_BYTES, payloadLen);
  return rc;
}

void EncodeSigContext(UCBOREncodeCtx *enc, const void *arg) {
  UCBOREncode_AddText_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                        COSE_SIG_CONTEXT_SIGN1, strlen(COSE_SIG_CONTEXT_SIGN1));
  AddBstr(enc, *static_cast<const UsefulBuf *>(arg));
  AddBstr(enc, UsefulBuf{nullptr, 0});  // no external AAD
}

// RFC 9052 section 4.4: ["Signature1", protected, h'', payload], up to the
// payload's head.
uint32_t SigStructureFront(UsefulBuf protectedHdr, size_t payloadLen, Front *f) {
  f->len = 0;
  PutHead(f, CBOR_MAJOR_ARRAY, SIG_STRUCTURE_ITEMS);
  const uint32_t rc = EncodeMiddle(f, EncodeSigContext, &protectedHdr);
  PutHead(f, CBOR_MAJOR_BYTES, payloadLen);
  return rc;
}

// The signature's byte string after the payload.
constexpr size_t kSignatureHeadLen = 2;  // 58 40
constexpr size_t kSignaturePartLen = kSignatureHeadLen + ES256_SIGNATURE_LEN;

// The identifier's length for the key ID: the device-ID form is shorter than
// the public-key hash, which also stands in for refused IDs (they fail
// before any identifier is made).
size_t KidLength(uint32_t signingKeyId) {
  SigningKeyEntry key;
  if (SigningKey_Lookup(signingKeyId, &key) && key.kidForm == KEY_ID_DEVICE_ID)
    return 1 + DEVICE_ID_RAW_LEN;
  return COSE_KID_CAP;
}

// Where the parts of a message go: the payload stands at payloadAt, after
// the longest front its identifier can give.
struct Sign1Layout {
  size_t payloadLen;
  size_t payloadAt;
  size_t total;
};

uint32_t MakeProtectedHeader(uint8_t area[COSE_SIGN_PROTECTED_CAP], UsefulBuf *hdr) {
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, area, COSE_SIGN_PROTECTED_CAP);
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddInt64_3(&enc, UCBOR_NO_TEXT_LABEL, COSE_HEADER_ALG, UCBOR_NO_TAG, COSE_ALG_ES256);
  UCBOREncode_CloseArray(&enc);
  UCBOREncoded encoded;
  const uint32_t rc = CBORErr2LumioErr(UCBOREncode_Finish2(&enc, &encoded));
  if (rc == LUMIO_OK) *hdr = encoded.bytes;
  return rc;
}

uint32_t LayOut(uint32_t signingKeyId, UsefulBuf protectedHdr, const PayloadParts &parts,
                Sign1Layout *l) {
  uint32_t rc = EncodePayload(parts, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY, &l->payloadLen);
  if (rc != LUMIO_OK) return rc;
  uint8_t kidArea[COSE_KID_CAP] = {};
  Front f;
  rc = MessageFront(protectedHdr, UsefulBuf{kidArea, KidLength(signingKeyId)}, l->payloadLen, &f);
  if (rc != LUMIO_OK) return rc;
  if (l->payloadLen > SIZE_MAX - f.len - kSignaturePartLen) return LUMIO_ERR_BUFFER_TOO_SMALL;
  l->payloadAt = f.len;
  l->total = f.len + l->payloadLen + kSignaturePartLen;
  return LUMIO_OK;
}

void ReleaseParts(PayloadParts *p, UCBOREncoded *g1, UCBOREncoded *g3, UCBOREncoded *g4) {
  if (g1 != nullptr) DIList_FreeEncoded(g1);
  if (g3 != nullptr) DIList_FreeEncoded(g3);
  if (g4 != nullptr) DIList_FreeEncoded(g4);
  memset(p, 0, sizeof *p);
}

// Key, signature and identifier for the digest. Token result.
uint32_t SignDigest(uint32_t signingKeyId, bool testMode, UsefulBuf digest,
                    uint8_t signature[ES256_SIGNATURE_LEN], UsefulBuf *kid) {
  SigningKeyEntry key;
  if (!SigningKey_Lookup(signingKeyId, &key)) return LUMIO_ERR_KEY_ID;
  // Zeroed first: a key service that reports more than it wrote yields zeros, not old stack.
  uint8_t privArea[SIGNING_KEY_AREA_CAP] = {}, pubArea[SIGNING_KEY_AREA_CAP] = {};
  UsefulBuf privKey = {privArea, sizeof privArea}, pubKey = {pubArea, sizeof pubArea};
  uint32_t rc = SigningKey_Load(&key, &privKey, &pubKey);
  if (rc == LUMIO_OK) {
    if (testMode) {
      // Test mode signs with the null test key only.
      static_assert(LT_CFG_TEST_VALUE_LEN == ES256_SIGNATURE_LEN,
                    "the fixed test signature is 64 bytes");
      if (signingKeyId != SIGNING_KEY_ID_TEST_MODE)
        rc = LUMIO_ERR_KEY_ID;
      else
        memcpy(signature, LT_CFG_TEST_VALUE, ES256_SIGNATURE_LEN);
    } else {
      rc = ES256_SignDigest(digest, privKey, signature);
    }
  }
  if (rc == LUMIO_OK)
    rc = key.kidForm == KEY_ID_DEVICE_ID ? KeyId_FromDeviceId(signingKeyId, kid)
                                         : KeyId_FromPublicKey(pubKey, kid);
  SecureZero(privArea, sizeof privArea);
  SecureZero(pubArea, sizeof pubArea);
  return rc;
}

// The message into area, the payload placed first and hashed where it
// stands: the Sig_structure's front is written just before it, then
// replaced by the message's. The groups are released (when g1, g3, g4 are
// given) as soon as their bytes are in the payload. Token result.
uint32_t SignInto(uint32_t signingKeyId, uint64_t options, PayloadParts parts, UCBOREncoded *g1,
                  UCBOREncoded *g3, UCBOREncoded *g4, UsefulBuf area, UsefulBuf *signedToken) {
  uint8_t protectedArea[COSE_SIGN_PROTECTED_CAP];
  UsefulBuf protectedHdr;
  uint32_t rc = MakeProtectedHeader(protectedArea, &protectedHdr);
  if (rc != LUMIO_OK) return rc;
  Sign1Layout l;
  rc = LayOut(signingKeyId, protectedHdr, parts, &l);
  if (rc != LUMIO_OK) return rc;
  if (area.ptr == nullptr || area.len < l.total) return LUMIO_ERR_BUFFER_TOO_SMALL;

  uint8_t *payload = area.ptr + l.payloadAt;
  size_t written = 0;
  rc = EncodePayload(parts, payload, l.payloadLen, &written);
  ReleaseParts(&parts, g1, g3, g4);
  if (rc != LUMIO_OK) return rc;

  Front f;
  rc = SigStructureFront(protectedHdr, l.payloadLen, &f);
  if (rc != LUMIO_OK) return rc;
  if (f.len > l.payloadAt) return LUMIO_ERR_GENERAL;  // the message's front is always longer
  memcpy(payload - f.len, f.bytes, f.len);
  uint8_t digestArea[SHA256_DIGEST_LEN];
  UsefulBuf digest = {digestArea, sizeof digestArea};
  rc = SHA256HashUsefulBuf(payload - f.len, f.len + l.payloadLen, &digest);
  if (rc != LUMIO_OK) return rc;

  uint8_t signature[ES256_SIGNATURE_LEN];
  uint8_t kidArea[COSE_KID_CAP];
  UsefulBuf kid = {kidArea, sizeof kidArea};
  rc = SignDigest(signingKeyId, (options & LUMIO_OPT_TEST_KEYS) != 0, digest, signature, &kid);
  if (rc != LUMIO_OK) return rc;

  rc = MessageFront(protectedHdr, kid, l.payloadLen, &f);
  if (rc != LUMIO_OK) return rc;
  if (f.len > l.payloadAt) return LUMIO_ERR_BUFFER_TOO_SMALL;
  uint8_t *start = payload - f.len;
  memcpy(start, f.bytes, f.len);
  uint8_t *tail = payload + l.payloadLen;
  const size_t head = UCBOREncode_Head(tail, CBOR_MAJOR_BYTES, ES256_SIGNATURE_LEN);
  memcpy(tail + head, signature, ES256_SIGNATURE_LEN);
  const size_t len = f.len + l.payloadLen + head + ES256_SIGNATURE_LEN;
  // A shorter identifier than laid out leaves a gap in front: close it.
  if (start != area.ptr) memmove(area.ptr, start, len);
  *signedToken = UsefulBuf{area.ptr, len};
  return LUMIO_OK;
}

}  // namespace

uint32_t UCOSESign_Size(uint32_t signingKeyId, UCBOREncoded group1, UCBOREncoded group3,
                        UCBOREncoded group4, size_t *length, const DIList *items) {
  uint8_t protectedArea[COSE_SIGN_PROTECTED_CAP];
  UsefulBuf protectedHdr;
  uint32_t rc = MakeProtectedHeader(protectedArea, &protectedHdr);
  if (rc != LUMIO_OK) return rc;
  Sign1Layout l;
  rc = LayOut(signingKeyId, protectedHdr, PayloadParts{group1, group3, group4, items}, &l);
  if (rc == LUMIO_OK) *length = l.total;
  return rc;
}

uint32_t UCOSESign_Into(uint32_t signingKeyId, uint64_t options, UCBOREncoded *group1,
                        UCBOREncoded *group3, UCBOREncoded *group4, UsefulBuf area,
                        UsefulBuf *signedToken, const DIList *items) {
  return SignInto(signingKeyId, options, PayloadParts{*group1, *group3, *group4, items}, group1,
                  group3, group4, area, signedToken);
}

uint32_t UCOSESign(uint32_t signingKeyId, uint64_t options, UCBOREncoded group1,
                   UCBOREncoded group3, UCBOREncoded group4, UsefulBuf *signedToken) {
  if (signedToken == nullptr || signedToken->ptr != nullptr) return LUMIO_ERR_GENERAL;
  size_t length = 0;
  uint32_t rc = UCOSESign_Size(signingKeyId, group1, group3, group4, &length);
  if (rc != LUMIO_OK) return rc;
  if (length > signedToken->len) return LUMIO_ERR_BUFFER_TOO_SMALL;
  if (length > UINT32_MAX) return LUMIO_ERR_NO_MEMORY;
  auto *block = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(length)));
  if (block == nullptr) return LUMIO_ERR_NO_MEMORY;
  UsefulBuf out = {nullptr, 0};
  rc = SignInto(signingKeyId, options, PayloadParts{group1, group3, group4, nullptr}, nullptr,
                nullptr, nullptr, UsefulBuf{block, length}, &out);
  if (rc != LUMIO_OK) {
    _lumiot_free(block);
    return rc;
  }
  *signedToken = out;
  return LUMIO_OK;
}
