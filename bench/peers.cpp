/*
 * Times the project's CMS, CBOR and X.509 code against OpenSSL, libcbor and mbedTLS on the same
 * input. Each comparison wraps the two sides in closures and hands them to RatioInTurn, which
 * divides the first side's time by the second's; ours goes first, so a figure below 1 means ours
 * was faster. The timed closures ignore whether a call succeeded, so trial runs beforehand throw
 * on bad input or, for certificates, filter it out. The CBOR encoder depends on the payload's
 * steps being in document order with their nesting levels, since that is how it finds where a
 * container ends.
 */
#include "bench/peers.h"

#include <cbor.h>
#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "bench/platform_timing.h"
#include "cms/cms_enveloped_data.h"
#include "cms/cms_status.h"
#include "platform/memory.h"
#include "x509/rsa_key.h"
#include "x509/xcert.h"
#include "x509/xcert_extensions.h"

namespace bench {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char *kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Calls of f per batch so that a batch takes about `seconds`.
uint64_t BatchSize(const std::function<void()> &f, double seconds) {
  // Tries 1, 4, 16... calls until a trial is long enough to extrapolate from.
  uint64_t n = 1;
  for (;;) {
    const uint64_t t0 = MonotonicNs();
    for (uint64_t i = 0; i < n; i++) f();
    const double took = static_cast<double>(MonotonicNs() - t0) / 1e9;
    // A quarter of the target time is enough to estimate from. The cap of 2^24 calls ends the
    // search even for a function too short to measure.
    if (took >= seconds / 4 || n >= (1u << 24)) {
      const double per = took / static_cast<double>(n);
      // With a target of 0.1 s and a trial of 64 calls taking 0.032 s, a call costs 0.0005 s and
      // the batch is about 200 calls. The 1 ns floor prevents a division by zero, and a call
      // longer than the whole target still runs once.
      return std::max<uint64_t>(1, static_cast<uint64_t>(seconds / std::max(per, 1e-9)));
    }
    n *= 4;
  }
}

// Average nanoseconds per call; n must not be zero. The cost of the loop and of the std::function
// call is included, on both sides alike.
double BatchNs(const std::function<void()> &f, uint64_t n) {
  const uint64_t t0 = MonotonicNs();
  for (uint64_t i = 0; i < n; i++) f();
  return static_cast<double>(MonotonicNs() - t0) / static_cast<double>(n);
}

}  // namespace

// Median over the rounds of a's time per call divided by b's. Working per call lets the two
// batches differ in size, so a slow side and a fast side can each run for about the same time.
double RatioInTurn(const std::function<void()> &a, const std::function<void()> &b,
                   const PairTiming &t) {
  // A single round skips the calibration and calls each side just once, which keeps such a run
  // short but makes its ratio a rough one.
  const uint64_t na = t.rounds > 1 ? BatchSize(a, t.round_seconds) : 1;
  const uint64_t nb = t.rounds > 1 ? BatchSize(b, t.round_seconds) : 1;
  std::vector<double> ratios;
  for (int r = 0; r < std::max(1, t.rounds); r++) {
    // Each side first in every other round, so neither always runs on a
    // cache the other just warmed or cooled.
    double ta, tb;
    if (r % 2 == 0) {
      ta = BatchNs(a, na);
      tb = BatchNs(b, nb);
    } else {
      tb = BatchNs(b, nb);
      ta = BatchNs(a, na);
    }
    // The ratio is taken within the round, so a change of machine speed that lasts the whole round
    // affects both times and largely cancels out.
    ratios.push_back(ta / tb);
  }
  // At least one round has run, so the vector is not empty. An even count gives the upper of the
  // two middle values: for 4 rounds, index 2 in sorted order. The median keeps one disturbed round
  // from shifting the figure.
  const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::nth_element(ratios.begin(), middle, ratios.end());
  return *middle;
}

// ---- CMS ------------------------------------------------------------------------

namespace {

// One recipient certificate in the form each side needs: x509 for OpenSSL, cert and key for ours.
// The destructor releases x509 and key also when CmsVsOpenSsl throws halfway through the set-up.
struct CmsRecipient {
  X509 *x509 = nullptr;
  VAELRSAKey *key = nullptr;
  XCert cert{};
  ~CmsRecipient() {
    X509_free(x509);
    vael_rsa_deinit(key);
  }
};

// What GetSize does on the CMS path: a size pass, an exact allocation, the
// real pass.
bool OursCms(const CmsRecipient &r, const Bytes &content) {
  const UsefulBuf issuer = XCert_GetIssuerDER(&r.cert);
  const UsefulBuf serial = XCert_GetSerial(&r.cert);
  uint64_t needed = 0;
  uint32_t s =
      CMSEnvelopedData(CMS_FLAG_ENVELOPE, content.data(), content.size(), r.key, issuer.ptr,
                       issuer.len, serial.ptr, serial.len, nullptr, 0, &needed);
  // The size pass has no output buffer, so CMS_ERR_NO_ROOM is the one status that counts as
  // success here; even CMS_OK is a failure.
  if (s != CMS_ERR_NO_ROOM || needed == 0) return false;
  auto *out = static_cast<uint8_t *>(vael_malloc(static_cast<uint32_t>(needed)));
  if (out == nullptr) return false;
  uint64_t written = 0;
  s = CMSEnvelopedData(CMS_FLAG_ENVELOPE, content.data(), content.size(), r.key, issuer.ptr,
                       issuer.len, serial.ptr, serial.len, out, needed, &written);
  vael_free(out);
  // Checks that the announced size was exact, not merely large enough.
  return s == CMS_OK && written == needed;
}

// OpenSSL's CMS_encrypt to the same recipient with the same algorithms,
// serialised to DER.
bool TheirCms(const CmsRecipient &r, const EVP_CIPHER *aes, const Bytes &content) {
  BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  // CMS_PARTIAL leaves the structure open so that the recipient can still be added and adjusted,
  // CMS_KEY_PARAM keeps the recipient's key context available for that, and CMS_BINARY stops the
  // content from being converted as MIME text.
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_KEY_PARAM;
  CMS_ContentInfo *cms = CMS_encrypt(nullptr, in, aes, flags);
  bool ok = cms != nullptr;
  CMS_RecipientInfo *ri = ok ? CMS_add1_recipient_cert(cms, r.x509, CMS_KEY_PARAM) : nullptr;
  // The padding must be chosen before CMS_final, which encrypts the content key for the recipient.
  // The recipient info belongs to cms and is released with it.
  ok = ri != nullptr &&
       EVP_PKEY_CTX_set_rsa_padding(CMS_RecipientInfo_get0_pkey_ctx(ri), RSA_PKCS1_OAEP_PADDING) ==
           1 &&
       CMS_final(cms, in, nullptr, CMS_BINARY) == 1;
  // Starting from null makes i2d_CMS_ContentInfo allocate the buffer. The free calls below accept
  // null, so success and failure share one way out.
  unsigned char *der = nullptr;
  ok = ok && i2d_CMS_ContentInfo(cms, &der) > 0;
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  return ok;
}

}  // namespace

// Ratios for contents of 1, 16 and 64 KiB, keyed by the size in KiB. Throws if the certificate or
// its key cannot be read, or if either side fails its trial run.
std::map<int, double> CmsVsOpenSsl(const Bytes &recipient_der, const PairTiming &t) {
  CmsRecipient r;
  // d2i_X509 moves the pointer it is given past the certificate, so it gets a copy.
  const unsigned char *p = recipient_der.data();
  r.x509 = d2i_X509(nullptr, &p, static_cast<long>(recipient_der.size()));
  if (r.x509 == nullptr || XCert_InitDER(&r.cert, recipient_der.data(), recipient_der.size()) != 0)
    throw std::runtime_error("recipient certificate");
  const ASN1SubjectPublicKeyInfo spki = XCert_GetPubKey(&r.cert);
  if (SubjectPublicKeyInfo_to_VAELRSAKey(spki.modulus.ptr, spki.modulus.len, spki.key.ptr,
                                         spki.key.len, &r.key) != RSA_KEY_OK)
    throw std::runtime_error("recipient key");
  // Fetched once, outside the timed calls, so that looking the cipher up by name is not charged to
  // OpenSSL on each round.
  EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  std::map<int, double> out;
  for (int kib : {1, 16, 64}) {
    Bytes content(static_cast<size_t>(kib) * 1024, 0x5C);
    if (!OursCms(r, content) || !TheirCms(r, aes, content))
      throw std::runtime_error("CMS EnvelopedData of " + std::to_string(kib) + " KiB");
    out[kib] = RatioInTurn([&] { OursCms(r, content); }, [&] { TheirCms(r, aes, content); }, t);
  }
  EVP_CIPHER_free(aes);
  return out;
}

// ---- CBOR ------------------------------------------------------------------------

namespace {

// libcbor's streaming encoder making the same payload: heads with their
// counts known up front, each group map encoded first and then carried as a
// byte string (a streaming encoder cannot go back to fill in a length).
struct LibcborOut {
  // The write position, the room left after it, and a flag that stays false once a write has
  // failed, so the encoding functions need not check each write and LibcborEncode tests it once at
  // the end.
  uint8_t *p;
  size_t left;
  bool ok = true;
  // libcbor's encoders return the bytes written, or 0 if the item did not fit. No head is shorter
  // than one byte, so 0 can only mean failure.
  void put(size_t n) {
    if (n == 0) ok = false;
    p += n;
    left -= n;
  }
  void bytes(const uint8_t *b, size_t n) {
    if (n > left) {
      ok = false;
      return;
    }
    // An empty string may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(p, b, n);
    p += n;
    left -= n;
  }
};

// CBOR stores a negative v as -1 - v, which in two's complement is ~v: -500 is stored as 499. The
// complement also works for the smallest int64, where negating v would overflow.
void LibcborInt(LibcborOut *o, int64_t v) {
  if (v >= 0)
    o->put(cbor_encode_uint(static_cast<uint64_t>(v), o->p, o->left));
  else
    o->put(cbor_encode_negint(~static_cast<uint64_t>(v), o->p, o->left));
}

// Declared ahead because LibcborStep and LibcborSteps call each other.
size_t LibcborSteps(const std::vector<EncodeStep> &steps, size_t i, LibcborOut *o);

// One step (and, for a container, its members); the index after it.
size_t LibcborStep(const std::vector<EncodeStep> &steps, size_t i, LibcborOut *o) {
  const EncodeStep &s = steps[i];
  const UCBORDecodedItem &it = s.item;
  // The order is label, tag, value, as in an encoded map entry. An item whose label is neither
  // text nor int64 gets no label bytes.
  if (it.labelType == UCBOR_LABEL_TEXT) {
    o->put(cbor_encode_string_start(s.text_label.size(), o->p, o->left));
    o->bytes(reinterpret_cast<const uint8_t *>(s.text_label.data()), s.text_label.size());
  } else if (it.labelType == UCBOR_LABEL_INT64) {
    LibcborInt(o, it.label.i64);
  }
  if (it.tagBits != 0) o->put(cbor_encode_tag(it.tag, o->p, o->left));
  switch (it.type) {
    case UCBOR_TYPE_INT64:
      LibcborInt(o, it.value.i64);
      break;
    case UCBOR_TYPE_UINT64:
      o->put(cbor_encode_uint(it.value.u64, o->p, o->left));
      break;
    // Bignums go out as plain byte strings, and dates further down as plain text or integers; what
    // marks them as such is the tag written above when tagBits is set.
    case UCBOR_TYPE_BYTES:
    case UCBOR_TYPE_POS_BIGNUM:
    case UCBOR_TYPE_NEG_BIGNUM:
      o->put(cbor_encode_bytestring_start(it.value.string.len, o->p, o->left));
      o->bytes(it.value.string.ptr, it.value.string.len);
      break;
    case UCBOR_TYPE_TEXT:
    case UCBOR_TYPE_DATE_STRING:
      o->put(cbor_encode_string_start(it.value.string.len, o->p, o->left));
      o->bytes(it.value.string.ptr, it.value.string.len);
      break;
    case UCBOR_TYPE_DATE_EPOCH:
      LibcborInt(o, it.value.date.seconds);
      break;
    case UCBOR_TYPE_FALSE:
    case UCBOR_TYPE_TRUE:
      o->put(cbor_encode_bool(it.type == UCBOR_TYPE_TRUE, o->p, o->left));
      break;
    case UCBOR_TYPE_NULL:
      o->put(cbor_encode_null(o->p, o->left));
      break;
    case UCBOR_TYPE_UNDEFINED:
      o->put(cbor_encode_undef(o->p, o->left));
      break;
    case UCBOR_TYPE_UNKNOWN_SIMPLE:
      o->put(cbor_encode_ctrl(it.value.simple, o->p, o->left));
      break;
    case UCBOR_TYPE_FLOAT:
      o->put(cbor_encode_single(it.value.f32, o->p, o->left));
      break;
    case UCBOR_TYPE_DOUBLE:
      o->put(cbor_encode_double(it.value.f64, o->p, o->left));
      break;
    case UCBOR_TYPE_ARRAY:
    case UCBOR_TYPE_MAP: {
      // The head of a byte string holds its length, so the map is encoded into scratch first and
      // copied after the head. A map of 300 bytes gets the head 59 01 2C and then its 300 bytes. A
      // map that does not fit in scratch clears inner.ok, which fails the whole encoding.
      if (s.wrap != UCBOR_NO_WRAP) {
        uint8_t scratch[8192];
        LibcborOut inner{scratch, sizeof scratch};
        const size_t next = LibcborSteps(steps, i, &inner);
        const size_t n = static_cast<size_t>(inner.p - scratch);
        o->ok = o->ok && inner.ok;
        o->put(cbor_encode_bytestring_start(n, o->p, o->left));
        o->bytes(scratch, n);
        // The inner walk has already consumed the members, so the caller resumes after them.
        return next;
      }
      // A map's count is in entries, as cbor_encode_map_start expects: a label and its value share
      // one step.
      const size_t count = it.value.count;
      o->put(it.type == UCBOR_TYPE_ARRAY ? cbor_encode_array_start(count, o->p, o->left)
                                         : cbor_encode_map_start(count, o->p, o->left));
      // Members are the following steps with a deeper level, and each call returns the index after
      // a whole subtree. For levels 1, 2, 3, 2, 1 and i = 0, j goes 1, 3, 4 and stops at 4, where
      // the level is back to 1.
      size_t j = i + 1;
      while (j < steps.size() && steps[j].level > s.level) j = LibcborStep(steps, j, o);
      return j;
    }
    default:
      // A type not handled above fails the encoding as a whole, so LibcborEncode returns 0 instead
      // of a shortened payload.
      o->ok = false;
  }
  return i + 1;
}

// The container at steps[i] without its label and wrap, into o.
size_t LibcborSteps(const std::vector<EncodeStep> &steps, size_t i, LibcborOut *o) {
  // Called for a wrapped container only: its label and tag are already in the outer output, and
  // going through LibcborStep again would meet the wrap flag and recurse without end.
  const EncodeStep &s = steps[i];
  const size_t count = s.item.value.count;
  o->put(s.item.type == UCBOR_TYPE_ARRAY ? cbor_encode_array_start(count, o->p, o->left)
                                         : cbor_encode_map_start(count, o->p, o->left));
  size_t j = i + 1;
  while (j < steps.size() && steps[j].level > s.level) j = LibcborStep(steps, j, o);
  return j;
}

// Returns the bytes written, or 0 if any write failed. Each call consumes a top-level step with
// its whole subtree, so the loop sees only the outermost items.
size_t LibcborEncode(const Payload &p, uint8_t *area, size_t size) {
  LibcborOut o{area, size};
  size_t i = 0;
  while (i < p.steps.size()) i = LibcborStep(p.steps, i, &o);
  return o.ok ? static_cast<size_t>(o.p - area) : 0;
}

// libcbor's streaming decoder: every item reaches a callback (counted), one
// call per item.
struct Counted {
  size_t items = 0;
};
void CountOne(void *c) {
  static_cast<Counted *>(c)->items++;
}
// libcbor wants a separate function type for each kind of value. The values themselves are
// ignored, so the callbacks add as little as possible to the decoding time.
void CountU8(void *c, uint8_t) {
  CountOne(c);
}
void CountU16(void *c, uint16_t) {
  CountOne(c);
}
void CountU32(void *c, uint32_t) {
  CountOne(c);
}
void CountU64(void *c, uint64_t) {
  CountOne(c);
}
void CountString(void *c, cbor_data, uint64_t) {
  CountOne(c);
}
void CountCollection(void *c, uint64_t) {
  CountOne(c);
}
void CountFloat(void *c, float) {
  CountOne(c);
}
void CountDouble(void *c, double) {
  CountOne(c);
}
void CountBool(void *c, bool) {
  CountOne(c);
}

// Starts from libcbor's empty callbacks so that events not set here, such as the start of an
// indefinite-length item, still have a function to call; they are not counted.
cbor_callbacks CountingCallbacks() {
  cbor_callbacks cb = cbor_empty_callbacks;
  cb.uint8 = CountU8;
  cb.uint16 = CountU16;
  cb.uint32 = CountU32;
  cb.uint64 = CountU64;
  cb.negint8 = CountU8;
  cb.negint16 = CountU16;
  cb.negint32 = CountU32;
  cb.negint64 = CountU64;
  cb.byte_string = CountString;
  cb.string = CountString;
  cb.array_start = CountCollection;
  cb.map_start = CountCollection;
  cb.tag = CountU64;
  cb.float2 = CountFloat;
  cb.float4 = CountFloat;
  cb.float8 = CountDouble;
  cb.boolean = CountBool;
  cb.null = CountOne;
  cb.undefined = CountOne;
  return cb;
}

// Each call decodes one head, with the content if it is a string, and the members of a container
// arrive as later items, so a flat loop covers any nesting. Input cut off in the middle of an item
// does not report CBOR_DECODER_FINISHED and gives false.
bool LibcborWalk(const Bytes &b, const cbor_callbacks &cb) {
  Counted c;
  size_t at = 0;
  while (at < b.size()) {
    const cbor_decoder_result r = cbor_stream_decode(b.data() + at, b.size() - at, &cb, &c);
    if (r.status != CBOR_DECODER_FINISHED || r.read == 0) return false;
    at += r.read;
  }
  return true;
}

bool OursWalk(const Bytes &b) {
  UCBORDecodeCtx d;
  UCBORDecode_Init(&d, b.data(), b.size(), UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  uint32_t r;
  while ((r = UCBORDecode_GetNext(&d, &item)) == UCBOR_SUCCESS) {
  }
  // The loop ends on any status but success, so a clean end of input has to be told apart from a
  // decoding error.
  return r == UCBOR_ERR_END_OF_INPUT && UCBORDecode_Finish(&d) == UCBOR_SUCCESS;
}

}  // namespace

CborRatios CborVsLibcbor(const Payload &payload, const Bytes &credential_map, const PairTiming &t) {
  CborRatios out;
  Bytes ours(payload.bytes.size()), theirs(payload.bytes.size() + 64);
  // The length is compared first, so the content check reads only bytes that were written.
  // Identical output is what makes the encoding ratio meaningful.
  if (LibcborEncode(payload, theirs.data(), theirs.size()) != payload.bytes.size() ||
      !std::equal(payload.bytes.begin(), payload.bytes.end(), theirs.begin()))
    throw std::runtime_error("libcbor does not remake the token payload byte for byte");
  out.encode = RatioInTurn([&] { EncodePayload(payload, ours.data(), ours.size()); },
                           [&] { LibcborEncode(payload, theirs.data(), theirs.size()); }, t);

  // libcbor delivers a group map inside the payload as one byte string without looking into it, so
  // the groups are walked as inputs of their own. One timed call covers the whole list.
  std::vector<const Bytes *> inputs = {&payload.bytes, &credential_map};
  for (const Bytes &g : payload.groups) inputs.push_back(&g);
  const cbor_callbacks cb = CountingCallbacks();
  for (const Bytes *b : inputs)
    if (!OursWalk(*b) || !LibcborWalk(*b, cb)) throw std::runtime_error("CBOR decoding");
  out.decode = RatioInTurn(
      [&] {
        for (const Bytes *b : inputs) OursWalk(*b);
      },
      [&] {
        for (const Bytes *b : inputs) LibcborWalk(*b, cb);
      },
      t);
  return out;
}

// ---- X.509 -----------------------------------------------------------------------

namespace {

// What the recipient set-up takes from a certificate.
size_t OursX509(const Bytes &der) {
  XCert c;
  if (XCert_InitDER(&c, der.data(), der.size()) != 0) return 0;
  // Adding up the lengths makes the result depend on each field read, and leaves 0 to mean that
  // the certificate was refused.
  size_t n = XCert_GetSubjectDER(&c).len + XCert_GetIssuerDER(&c).len + XCert_GetSerial(&c).len;
  const ASN1SubjectPublicKeyInfo spki = XCert_GetPubKey(&c);
  n += spki.key.len + spki.modulus.len;
  UsefulBuf skid;
  // A certificate without this identifier is still accepted; it just adds nothing.
  if (XCert_GetSubjectKeyID(&c, &skid) == 0) n += skid.len;
  return n;
}

// Reads the same fields as OursX509, with 0 again meaning refused. The names, serial number, key
// and identifier are borrowed from x, so they must be read before it is freed.
size_t OpenSslX509(const Bytes &der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return 0;
  size_t n = 0;
  const unsigned char *dummy = nullptr;
  size_t len = 0;
  if (X509_NAME_get0_der(X509_get_subject_name(x), &dummy, &len) == 1) n += len;
  if (X509_NAME_get0_der(X509_get_issuer_name(x), &dummy, &len) == 1) n += len;
  n += static_cast<size_t>(ASN1_STRING_length(X509_get0_serialNumber(x)));
  // A key OpenSSL could not decode gives null here without making the certificate itself fail,
  // which is what KeyUndecoded relies on.
  n += X509_get0_pubkey(x) != nullptr ? 1u : 0u;
  const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(x);
  if (skid != nullptr) n += static_cast<size_t>(ASN1_STRING_length(skid));
  X509_free(x);
  return n;
}

// mbedTLS 2.x keeps no subject key identifier: it is looked up in the raw
// extensions.
size_t MbedSkid(const mbedtls_x509_crt &crt) {
  unsigned char *p = crt.v3_ext.p;
  if (p == nullptr) return 0;
  unsigned char *end = p + crt.v3_ext.len;
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len,
                           MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_CONTEXT_SPECIFIC | 3) != 0 ||
      mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
    return 0;
  while (p < end) {
    size_t ext_len = 0;
    if (mbedtls_asn1_get_tag(&p, end, &ext_len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) !=
        0)
      return 0;
    unsigned char *ext_end = p + ext_len;
    size_t oid_len = 0;
    if (mbedtls_asn1_get_tag(&p, ext_end, &oid_len, MBEDTLS_ASN1_OID) != 0) return 0;
    static const unsigned char kSkid[] = {0x55, 0x1D, 0x0E};
    const bool is_skid = oid_len == sizeof kSkid && std::memcmp(p, kSkid, sizeof kSkid) == 0;
    p += oid_len;
    // The critical flag is optional. When the next tag is not a boolean, p stays where it is, so
    // the result can be ignored.
    int critical = 0;
    (void)mbedtls_asn1_get_bool(&p, ext_end, &critical);
    size_t v_len = 0;
    if (mbedtls_asn1_get_tag(&p, ext_end, &v_len, MBEDTLS_ASN1_OCTET_STRING) != 0) return 0;
    if (is_skid) {
      size_t k = 0;
      return mbedtls_asn1_get_tag(&p, ext_end, &k, MBEDTLS_ASN1_OCTET_STRING) == 0 ? k : 0;
    }
    // Continues at the end given by the extension's own length, whatever part of it was read.
    p = ext_end;
  }
  return 0;
}

// Initialising first makes the free at the end valid even when parsing failed; n then stays 0.
size_t MbedX509(const Bytes &der) {
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  size_t n = 0;
  if (mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()) == 0) {
    n = crt.subject_raw.len + crt.issuer_raw.len + crt.serial.len +
        (mbedtls_pk_get_type(&crt.pk) != MBEDTLS_PK_NONE ? 1 : 0) + MbedSkid(crt);
  }
  mbedtls_x509_crt_free(&crt);
  return n;
}

// A missing or empty bundle gives an empty list rather than an error. Reading also stops at the
// first block that does not parse, keeping the certificates before it.
std::vector<Bytes> CaBundleDer() {
  std::ifstream f(kCaBundle, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Bytes> out;
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char *der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n > 0) out.emplace_back(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
  }
  BIO_free(bio);
  return out;
}

// The certificate with its public key's algorithm (rsaEncryption or
// id-ecPublicKey, the first occurrence: the SubjectPublicKeyInfo's, as the
// signature algorithms differ) turned into an OID no decoder knows, so that
// OpenSSL parses the certificate and keeps the key undecoded. Empty when the
// key is of another algorithm.
Bytes WithUnknownKeyAlgorithm(const Bytes &der) {
  static const uint8_t kRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  static const uint8_t kEc[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  for (const auto &[oid, len] : {std::pair{kRsa, sizeof kRsa}, std::pair{kEc, sizeof kEc}}) {
    auto at = std::search(der.begin(), der.end(), oid, oid + len);
    if (at == der.end()) continue;
    Bytes out = der;
    // Changes the last byte of the match: found at offset 200 with an 11-byte pattern, that is
    // byte 210. The size stays the same, so the enclosing DER lengths still hold. The signature no
    // longer matches, but d2i_X509 does not verify it.
    out[static_cast<size_t>(at - der.begin()) + len - 1] = 0x7F;
    return out;
  }
  return {};
}

// True only if the altered certificate still parses and yields no key, so one that fails to parse
// is not mistaken for a cheap parse.
bool KeyUndecoded(const Bytes &der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  const bool ok = x != nullptr && X509_get0_pubkey(x) == nullptr;
  X509_free(x);
  return ok;
}

}  // namespace

X509Ratios X509VsPeers(const PairTiming &t) {
  X509Ratios out;
  std::vector<Bytes> certs = CaBundleDer();
  // Only what all three read (mbedTLS refuses a few unusual ones).
  certs.erase(std::remove_if(certs.begin(), certs.end(),
                             [](const Bytes &d) {
                               return OursX509(d) == 0 || OpenSslX509(d) == 0 || MbedX509(d) == 0;
                             }),
              certs.end());
  out.certificates = certs.size();
  // Without certificates there is nothing to time, so the result carries a count of 0 and no
  // measured ratios.
  if (certs.empty()) return out;
  // Accesses to a volatile may not be removed, so the compiler cannot drop parsing whose only
  // outcome is this sum.
  volatile size_t sink = 0;
  auto ours = [&] {
    for (const Bytes &d : certs) sink = sink + OursX509(d);
  };
  out.openssl = RatioInTurn(
      ours,
      [&] {
        for (const Bytes &d : certs) sink = sink + OpenSslX509(d);
      },
      t);
  std::vector<Bytes> keyless;
  // Runs parallel to keyless: entry k is the index in certs that keyless[k] was made from. Our
  // side then parses the originals of just that subset, and both sides handle equally many
  // certificates.
  std::vector<size_t> keyless_of;  // their originals, for our side
  for (size_t i = 0; i < certs.size(); i++) {
    Bytes k = WithUnknownKeyAlgorithm(certs[i]);
    if (k.empty() || !KeyUndecoded(k)) continue;
    keyless.push_back(std::move(k));
    keyless_of.push_back(i);
  }
  if (!keyless.empty())
    out.openssl_without_key = RatioInTurn(
        [&] {
          for (size_t i : keyless_of) sink = sink + OursX509(certs[i]);
        },
        [&] {
          for (const Bytes &d : keyless) sink = sink + OpenSslX509(d);
        },
        t);
  out.mbedtls = RatioInTurn(
      ours,
      [&] {
        for (const Bytes &d : certs) sink = sink + MbedX509(d);
      },
      t);
  // A single pass over the set, divided by its size, gives nanoseconds per certificate. It comes
  // after the ratios, when the code and data have already been used many times in a full run.
  out.ours_ns = BatchNs(ours, 1) / static_cast<double>(certs.size());
  return out;
}

}  // namespace bench
