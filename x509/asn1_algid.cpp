#include "x509/asn1_algid.h"

#include <string.h>

namespace {

// The deepest legitimate nesting is RSASSA-PSS -> MGF1 -> hash; anything
// deeper is refused before it can recurse further, so hostile input cannot
// exhaust the stack.
constexpr uint32_t kMaxNesting = 2;

constexpr int64_t kGcmMinIcv = 12;
constexpr int64_t kGcmMaxIcv = 16;
constexpr int64_t kCcmMinIcv = 4;
constexpr int64_t kCcmMaxIcv = 16;
constexpr uint64_t kLowOctet = 0xFF;

// RSASSA-PSS-params fields, explicit context tags.
constexpr uint32_t kPssHashTag = 0;
constexpr uint32_t kPssMgfTag = 1;
constexpr uint32_t kPssSaltTag = 2;
constexpr uint32_t kPssTrailerTag = 3;
constexpr uint8_t kExplicitContext = ASN1_CLASS_CONTEXT | ASN1_CONSTRUCTED;

void Read(ASN1AlgID *out, ASN1Reader *r, uint32_t depth);

bool IsError(const ASN1Reader *r) {
  return ASN1Reader_isError(r);
}

void OptionalNull(ASN1Reader *r) {
  size_t saved = r->position;
  ASN1Reader_readNull(r);
  if (IsError(r)) r->position = saved;
}

uint8_t LowOctet(int64_t v) {
  return static_cast<uint8_t>(static_cast<uint64_t>(v) & kLowOctet);
}

// A PSS salt length or trailer field goes into an 8-bit field: a value that
// does not fit is refused rather than cut to its low octet (RFC 4055 section
// 3.1 gives both as non-negative INTEGERs).
uint8_t OctetField(ASN1Reader *r, int64_t v) {
  if (v < 0 || static_cast<uint64_t>(v) > kLowOctet) {
    ASN1Reader__setError(r);
    return 0;
  }
  return LowOctet(v);
}

void ReadAesParams(ASN1AlgID *out, ASN1Reader *r) {
  if (out->mode == ASN1_AES_CBC) {
    ASN1Reader_readEncoding(r, ASN1_ID_OCTET_STRING, &out->iv);
    return;
  }
  if (out->mode != ASN1_AES_GCM && out->mode != ASN1_AES_CCM) {  // ECB has no parameters here
    ASN1Reader__setError(r);
    return;
  }
  size_t previousEnd = ASN1Reader__enter(r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0) return;
  ASN1Reader_readEncoding(r, ASN1_ID_OCTET_STRING, &out->nonce);
  int64_t icv = 0;
  ASN1Reader_readInteger(r, &icv);
  ASN1Reader__leave(r, previousEnd);
  if (IsError(r)) return;
  bool gcm = out->mode == ASN1_AES_GCM;
  int64_t lo = gcm ? kGcmMinIcv : kCcmMinIcv;
  int64_t hi = gcm ? kGcmMaxIcv : kCcmMaxIcv;
  if (icv < lo || icv > hi) {
    ASN1Reader__setError(r);
    return;
  }
  out->icvLength = LowOctet(icv);
}

// An optional explicit [tag] holding an AlgorithmIdentifier of the given
// kind. False if absent (position restored); a present one of another kind
// puts the reader into error.
bool OptionalNestedAlg(ASN1Reader *r, uint32_t tag, uint32_t kind, uint32_t depth,
                       ASN1AlgID *inner) {
  size_t saved = r->position;
  size_t previousEnd = ASN1Reader__enter(r, kExplicitContext, tag);
  if (previousEnd == 0) {
    r->position = saved;
    return false;
  }
  Read(inner, r, depth + 1);
  if (!IsError(r) && inner->kind != kind) ASN1Reader__setError(r);
  ASN1Reader__leave(r, previousEnd);
  return true;
}

// An optional explicit [tag] holding an INTEGER; false if absent.
bool OptionalTaggedInteger(ASN1Reader *r, uint32_t tag, int64_t *value) {
  size_t saved = r->position;
  size_t previousEnd = ASN1Reader__enter(r, kExplicitContext, tag);
  if (previousEnd == 0) {
    r->position = saved;
    return false;
  }
  ASN1Reader_readInteger(r, value);
  ASN1Reader__leave(r, previousEnd);
  return true;
}

void ReadPssParams(ASN1AlgID *out, ASN1Reader *r, uint32_t depth) {
  size_t previousEnd = ASN1Reader__enter(r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0) return;
  ASN1AlgID inner;
  out->hashId = OptionalNestedAlg(r, kPssHashTag, ASN1_ALG_HASH, depth, &inner) ? inner.hashId
                                                                                : ASN1_HASH_SHA1;
  if (OptionalNestedAlg(r, kPssMgfTag, ASN1_ALG_MGF, depth, &inner)) {
    out->mgfType = inner.mgfType;
    out->mgfHashId = inner.mgfHashId;
  } else {
    out->mgfType = ASN1_MGF_MGF1;
    out->mgfHashId = ASN1_HASH_SHA1;
  }
  int64_t v = 0;
  out->saltLength =
      OptionalTaggedInteger(r, kPssSaltTag, &v) ? OctetField(r, v) : ASN1_PSS_DEFAULT_SALT_LENGTH;
  out->trailerField = OptionalTaggedInteger(r, kPssTrailerTag, &v) ? OctetField(r, v)
                                                                   : ASN1_PSS_DEFAULT_TRAILER_FIELD;
  ASN1Reader__leave(r, previousEnd);
}

void ReadRsaParams(ASN1AlgID *out, const ASN1AlgIDRow *row, ASN1Reader *r, uint32_t depth) {
  switch (out->scheme) {
    case ASN1_RSA_KEY:
      OptionalNull(r);
      break;
    case ASN1_RSA_PKCS1_V15_SIG:
      out->hashId = row->hashId;
      OptionalNull(r);
      break;
    case ASN1_RSA_PSS_SIG:
      ReadPssParams(out, r, depth);
      break;
    default:  // OAEP: accepted only without parameters
      break;
  }
}

void ReadMgfParams(ASN1AlgID *out, ASN1Reader *r, uint32_t depth) {
  out->mgfType = ASN1_MGF_MGF1;
  size_t saved = r->position;
  ASN1AlgID inner;
  Read(&inner, r, depth + 1);
  if (IsError(r)) {
    r->position = saved;
    out->mgfHashId = ASN1_HASH_SHA1;
    return;
  }
  if (inner.kind != ASN1_ALG_HASH) {
    ASN1Reader__setError(r);
    return;
  }
  out->mgfHashId = inner.hashId;
}

void ReadEcParams(ASN1AlgID *out, ASN1Reader *r) {
  size_t saved = r->position;
  ASN1Reader_readNull(r);
  if (!IsError(r)) {
    out->paramForm = ASN1_EC_NULL_PARAMS;
    return;
  }
  r->position = saved;
  UsefulBuf curve;
  ASN1Reader_readEncoding(r, ASN1_ID_OID, &curve);
  if (!IsError(r)) {
    out->paramForm = ASN1_EC_NAMED_CURVE;
    out->oid = curve;
    uint32_t id = ASN1AlgID_lookupCurve(curve.ptr, curve.len);
    out->curveId = id != 0 ? id : ASN1_CURVE_UNKNOWN;
    return;
  }
  r->position = saved;
  ASN1Reader_readRawEncoding(r, &out->params);  // nothing there: stays in error
  out->paramForm = ASN1_EC_OTHER_PARAMS;
}

void ReadBody(ASN1AlgID *out, ASN1Reader *r, uint32_t depth) {
  UsefulBuf oid;
  ASN1Reader_readEncoding(r, ASN1_ID_OID, &oid);
  if (IsError(r)) return;
  const ASN1AlgIDRow *row = ASN1AlgID_lookup(oid.ptr, oid.len);
  if (row == nullptr) {
    out->kind = ASN1_ALG_UNKNOWN;
    out->oid = oid;
    size_t saved = r->position;
    ASN1Reader_readRawEncoding(r, &out->params);
    if (IsError(r)) {
      r->position = saved;
      out->params = UsefulBuf{nullptr, 0};
    } else {
      out->hasParams = 1;
    }
    return;
  }
  out->kind = row->kind;
  switch (row->kind) {
    case ASN1_ALG_HASH:
      out->hashId = row->id;
      OptionalNull(r);
      break;
    case ASN1_ALG_MGF:
      ReadMgfParams(out, r, depth);
      break;
    case ASN1_ALG_AES:
      out->mode = row->id;
      ReadAesParams(out, r);
      break;
    case ASN1_ALG_RSA:
      out->scheme = row->id;
      ReadRsaParams(out, row, r, depth);
      break;
    case ASN1_ALG_EC:
      ReadEcParams(out, r);
      break;
    default:  // ECDSA with SHA-2: no parameters
      out->hashId = row->id;
      break;
  }
}

void Read(ASN1AlgID *out, ASN1Reader *r, uint32_t depth) {
  memset(out, 0, sizeof(*out));
  if (depth > kMaxNesting) {
    ASN1Reader__setError(r);
    return;
  }
  size_t previousEnd = ASN1Reader__enter(r, ASN1_CONSTRUCTED, ASN1_TAG_SEQUENCE);
  if (previousEnd == 0) return;
  ReadBody(out, r, depth);
  // A parameter that was not consumed is left over here, which is an error.
  ASN1Reader__leave(r, previousEnd);
}

}  // namespace

void ASN1AlgID_read(ASN1AlgID *out, ASN1Reader *r) {
  Read(out, r, 0);
}
