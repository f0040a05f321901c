// Fuzz target: the DER reader driven directly, then ASN1AlgID_read and the
// public-key readers over the same bytes. Checks the reader's promises: no
// read goes past the current end, every view lies inside the element it came
// from, an error is sticky (position past the end, null and zero outputs)
// until the caller restores a saved position, and enter/leave keep the ends
// nested.
//
// Input: byte 0 = number of operations n (low 5 bits), then n operation
// bytes (low 4 bits the operation, high 4 bits its argument), then the DER.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "x509/asn1_algid.h"
#include "x509/asn1_reader.h"
#include "x509/asn1_spki.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

volatile uint8_t g_sink;

struct Input {
  const uint8_t *data;
  size_t size;
};

// A view is either the null buffer or lies inside [lo, hi) of the input.
void CheckView(const Input &in, const UsefulBuf &v, size_t lo, size_t hi) {
  if (v.ptr == nullptr) {
    Require(v.len == 0);
    return;
  }
  Require(v.ptr >= in.data + lo && v.len <= hi - lo &&
          static_cast<size_t>(v.ptr - in.data) <= hi - v.len);
  uint8_t acc = 0;
  for (size_t i = 0; i < v.len; i++) acc = static_cast<uint8_t>(acc ^ v.ptr[i]);
  g_sink = acc;
}

// Identifier octets the operations pick from (the argument nibble).
constexpr uint8_t kIds[16] = {ASN1_ID_BOOLEAN,
                              ASN1_ID_INTEGER,
                              ASN1_ID_BIT_STRING,
                              ASN1_ID_OCTET_STRING,
                              ASN1_ID_NULL,
                              ASN1_ID_OID,
                              ASN1_ID_UTF8_STRING,
                              ASN1_ID_PRINTABLE_STRING,
                              ASN1_ID_IA5_STRING,
                              ASN1_ID_UTC_TIME,
                              ASN1_ID_GENERALIZED_TIME,
                              ASN1_ID_SEQUENCE,
                              ASN1_ID_SET,
                              ASN1_CLASS_CONTEXT,
                              ASN1_CLASS_CONTEXT | ASN1_CONSTRUCTED,
                              ASN1_CLASS_CONTEXT | ASN1_CONSTRUCTED | 3};

constexpr size_t kMaxDepth = 8;

struct Driver {
  Input in;
  ASN1Reader r;
  size_t ends[kMaxDepth];  // previous ends handed back by enter
  size_t depth = 0;
  size_t saved = 0;

  void Step(uint8_t op) {
    const uint8_t arg = static_cast<uint8_t>(op >> 4);
    const bool wasError = ASN1Reader_isError(&r);
    const size_t lo = wasError ? 0 : r.position, hi = r.end;
    UsefulBuf out{};
    int64_t i64 = 0;
    uint64_t u64 = 0;
    uint8_t u8 = 0;
    uint32_t type = 0xFFFFFFFF;
    ASN1BitString bits{};
    ASN1PKITime t{};
    bool yieldsView = false;
    switch (op & 0xF) {
      case 0:
        ASN1Reader_readEncoding(&r, kIds[arg], &out);
        yieldsView = true;
        break;
      case 1:
        ASN1Reader_readRawEncoding(&r, &out);
        yieldsView = true;
        break;
      case 2:
        ASN1Reader_readSet(&r, &out);
        yieldsView = true;
        break;
      case 3:
        ASN1Reader_readBoolean(&r, &u8);
        Require(u8 <= 1);
        break;
      case 4:
        ASN1Reader_readInteger(&r, &i64);
        break;
      case 5:
        ASN1Reader_readLargePositiveInteger(&r, &out);
        yieldsView = true;
        break;
      case 6:
        ASN1Reader_readBitString(&r, &bits);
        out = bits.bytes;
        yieldsView = true;
        break;
      case 7:
        ASN1Reader_readBitStringIntoUInt64(&r, &u64);
        break;
      case 8:
        ASN1Reader_readTextString(&r, &out, &type);
        yieldsView = true;
        if (!ASN1Reader_isError(&r)) Require(type == 19 || type == 12 || type == 22 || type == 20);
        break;
      case 9:
        ASN1Reader_readNull(&r);
        break;
      case 10:
        ASN1Reader_readPKITime(&r, &t);
        if (!ASN1Reader_isError(&r)) Require(t.year <= 9999);
        break;
      case 11:
        ASN1Reader__setImplicitTag(&r, ASN1_CLASS_CONTEXT, arg);
        break;
      case 12:
        if (depth < kMaxDepth) {
          const size_t before = r.end;
          const size_t prev = ASN1Reader__enter(
              &r, (arg & 1) ? ASN1_CLASS_CONTEXT | ASN1_CONSTRUCTED : ASN1_CONSTRUCTED,
              (arg & 1) ? arg >> 1 : ASN1_TAG_SEQUENCE);
          if (!ASN1Reader_isError(&r)) {
            Require(prev == before && r.end <= before && r.position <= r.end);
            ends[depth++] = prev;
          }
        }
        break;
      case 13:
        if (depth > 0) {
          const size_t prev = ends[--depth];
          ASN1Reader__leave(&r, prev);
          Require(r.end == prev);
        }
        break;
      case 14:
        saved = r.position;
        break;
      case 15:
        // Restoring a position taken inside the current element undoes a
        // failed optional read.
        if (saved <= r.end) r.position = saved;
        return;
    }
    if (wasError) Require(ASN1Reader_isError(&r));  // sticky
    if (ASN1Reader_isError(&r)) {
      if (yieldsView) Require(out.ptr == nullptr && out.len == 0);
      Require(r.position > r.end);
    } else {
      Require(r.position <= r.end && r.end <= in.size);
      if (yieldsView) CheckView(in, out, lo, hi);
    }
  }
};

void CheckAlgId(const Input &in, const ASN1AlgID &a) {
  const UsefulBuf *views[] = {&a.iv, &a.nonce, &a.oid, &a.params};
  for (const UsefulBuf *v : views) CheckView(in, *v, 0, in.size);
  Require(a.kind >= ASN1_ALG_HASH && a.kind <= ASN1_ALG_UNKNOWN);
  if (a.kind == ASN1_ALG_UNKNOWN) Require(a.oid.ptr != nullptr && a.hasParams <= 1);
  if (a.kind == ASN1_ALG_AES && (a.mode == ASN1_AES_GCM || a.mode == ASN1_AES_CCM))
    Require(a.icvLength >= 4 && a.icvLength <= 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t ops = data[0] & 0x1F;
  if (size < 1 + ops) return 0;
  const uint8_t *der = data + 1 + ops;
  const size_t derLen = size - 1 - ops;
  Input in{der, derLen};

  Driver d{in, {}, {}, 0, 0};
  ASN1Reader_init(&d.r, der, derLen);
  for (size_t k = 0; k < ops; k++) d.Step(data[1 + k]);

  ASN1Reader r;
  ASN1Reader_init(&r, der, derLen);
  ASN1AlgID alg;
  memset(&alg, 0, sizeof alg);
  ASN1AlgID_read(&alg, &r);
  if (!ASN1Reader_isError(&r)) {
    Require(r.position <= derLen);
    CheckAlgId(in, alg);
  }

  ASN1Reader_init(&r, der, derLen);
  ASN1SubjectPublicKeyInfo spki;
  memset(&spki, 0, sizeof spki);
  ASN1SubjectPublicKeyInfo_read(&spki, &r);
  const ASN1SubjectPublicKeyInfo viaDer = XCertFormat_PubKeyDER2SPKI(der, derLen);
  if (ASN1Reader_isError(&r)) {
    Require(viaDer.algorithm.kind == ASN1_ALG_INVALID_KEY && viaDer.key.ptr == nullptr &&
            viaDer.modulus.ptr == nullptr);
  } else {
    CheckAlgId(in, spki.algorithm);
    CheckView(in, spki.key, 0, derLen);
    CheckView(in, spki.modulus, 0, derLen);
    Require(spki.algorithm.kind == ASN1_ALG_RSA || spki.modulus.ptr == nullptr);
    Require(viaDer.algorithm.kind == spki.algorithm.kind && viaDer.key.ptr == spki.key.ptr &&
            viaDer.key.len == spki.key.len && viaDer.modulus.ptr == spki.modulus.ptr &&
            viaDer.modulus.len == spki.modulus.len);
  }
  return 0;
}
