// A small DER writer for building test inputs, independent of the readers
// and writers under test: elements, OIDs from dotted text, names, and
// certificates assembled from parts that each test can replace; PEM armour.
// Header-only and free of OpenSSL: the AArch64 test programs include it too.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace lt_test {

// DER length octets.
inline Bytes Length(size_t n) {
  if (n < 0x80) return {static_cast<uint8_t>(n)};
  Bytes b;
  while (n != 0) {
    b.insert(b.begin(), static_cast<uint8_t>(n & 0xFF));
    n >>= 8;
  }
  b.insert(b.begin(), static_cast<uint8_t>(0x80 | b.size()));
  return b;
}

inline Bytes Tlv(uint8_t id, const Bytes &content) {
  return Cat({{id}, Length(content.size()), content});
}

inline Bytes Seq(std::initializer_list<Bytes> parts) {
  return Tlv(0x30, Cat(parts));
}
inline Bytes Set(std::initializer_list<Bytes> parts) {
  return Tlv(0x31, Cat(parts));
}
// Explicit context tag [n], constructed.
inline Bytes Ctx(uint8_t n, const Bytes &content) {
  return Tlv(static_cast<uint8_t>(0xA0 | n), content);
}
inline Bytes Null() {
  return {0x05, 0x00};
}
inline Bytes Octets(const Bytes &b) {
  return Tlv(0x04, b);
}
inline Bytes Bits(uint8_t unused, const Bytes &b) {
  return Tlv(0x03, Cat({{unused}, b}));
}
inline Bytes Bool(bool v) {
  return {0x01, 0x01, static_cast<uint8_t>(v ? 0xFF : 0x00)};
}

// Minimal two's complement INTEGER.
inline Bytes Int(int64_t v) {
  Bytes b;
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 7; i >= 0; i--) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
  while (b.size() > 1 && ((b[0] == 0x00 && !(b[1] & 0x80)) || (b[0] == 0xFF && (b[1] & 0x80))))
    b.erase(b.begin());
  return Tlv(0x02, b);
}
// A positive INTEGER from a big-endian magnitude (a zero octet added if needed).
inline Bytes UInt(const Bytes &magnitude) {
  Bytes b = magnitude;
  if (b.empty() || (b[0] & 0x80)) b.insert(b.begin(), 0x00);
  return Tlv(0x02, b);
}

inline Bytes OidContent(const std::string &dotted) {
  std::vector<uint64_t> arcs;
  std::stringstream ss(dotted);
  std::string part;
  while (std::getline(ss, part, '.')) arcs.push_back(std::stoull(part));
  Bytes out;
  auto put = [&out](uint64_t v) {
    Bytes b{static_cast<uint8_t>(v & 0x7F)};
    for (v >>= 7; v != 0; v >>= 7) b.insert(b.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    out.insert(out.end(), b.begin(), b.end());
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); i++) put(arcs[i]);
  return out;
}
inline Bytes Oid(const std::string &dotted) {
  return Tlv(0x06, OidContent(dotted));
}

inline Bytes AlgId(const std::string &dotted) {
  return Seq({Oid(dotted)});
}
inline Bytes AlgId(const std::string &dotted, const Bytes &params) {
  return Seq({Oid(dotted), params});
}

inline Bytes Utc(const std::string &t) {
  return Tlv(0x17, Bytes(t.begin(), t.end()));
}
inline Bytes GenTime(const std::string &t) {
  return Tlv(0x18, Bytes(t.begin(), t.end()));
}
inline Bytes Utf8(const std::string &t) {
  return Tlv(0x0C, Bytes(t.begin(), t.end()));
}

// Name with one RDN: commonName.
inline Bytes Name(const std::string &cn) {
  return Seq({Set({Seq({Oid("2.5.4.3"), Utf8(cn)})})});
}

inline Bytes Extension(const std::string &dotted, const Bytes &value, int critical = -1) {
  if (critical < 0) return Seq({Oid(dotted), Octets(value)});
  return Seq({Oid(dotted), Bool(critical != 0), Octets(value)});
}

constexpr const char *kSha256WithRsa = "1.2.840.113549.1.1.11";
constexpr const char *kSha1WithRsa = "1.2.840.113549.1.1.5";
constexpr const char *kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char *kEcdsaSha256 = "1.2.840.10045.4.3.2";
constexpr const char *kEcdsaSha384 = "1.2.840.10045.4.3.3";
constexpr const char *kEcPublicKey = "1.2.840.10045.2.1";
constexpr const char *kSkidOid = "2.5.29.14";

// A big-endian magnitude of n octets with the top bit set.
inline Bytes Magnitude(size_t n, uint8_t fill = 0x5A) {
  Bytes b(n, fill);
  if (!b.empty()) b[0] = 0xC1;
  return b;
}

inline Bytes RsaSpki(const Bytes &modulus, const Bytes &exponent = {0x01, 0x00, 0x01}) {
  return Seq({AlgId(kRsaEncryption, Null()), Bits(0, Seq({UInt(modulus), UInt(exponent)}))});
}

// A certificate from parts; every part is already DER (empty: left out).
struct CertParts {
  Bytes version = Ctx(0, Int(2));
  Bytes serial = Int(0x1234);
  Bytes innerAlg = AlgId(kSha256WithRsa, Null());
  Bytes issuer = Name("Test Issuer");
  Bytes validity = Seq({Utc("250101000000Z"), Utc("350101000000Z")});
  Bytes subject = Name("Test Recipient");
  Bytes spki = RsaSpki(Magnitude(256));
  Bytes uniqueIds;
  Bytes extensions =
      Ctx(3, Seq({Extension(kSkidOid, Octets(Hex("0102030405060708090a0b0c0d0e0f1011121314")))}));
  Bytes tbsTrailer;  // extra elements inside the TBSCertificate
  Bytes outerAlg = AlgId(kSha256WithRsa, Null());
  Bytes signature = Bits(0, Bytes(64, 0xAB));
  Bytes certTrailer;  // extra elements inside the Certificate
};

inline Bytes Tbs(const CertParts &p) {
  return Seq({p.version, p.serial, p.innerAlg, p.issuer, p.validity, p.subject, p.spki, p.uniqueIds,
              p.extensions, p.tbsTrailer});
}

inline Bytes Cert(const CertParts &p) {
  return Seq({Tbs(p), p.outerAlg, p.signature, p.certTrailer});
}

// Standard base64 with padding, in lines of `line` characters, CRLF or LF.
inline std::string Base64(const Bytes &b, size_t line = 64, const char *eol = "\n") {
  static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(b[i]) << 16;
    if (i + 1 < b.size()) v |= static_cast<uint32_t>(b[i + 1]) << 8;
    if (i + 2 < b.size()) v |= b[i + 2];
    flat += a[(v >> 18) & 63];
    flat += a[(v >> 12) & 63];
    flat += i + 1 < b.size() ? a[(v >> 6) & 63] : '=';
    flat += i + 2 < b.size() ? a[v & 63] : '=';
  }
  std::string out;
  for (size_t i = 0; i < flat.size(); i += line) out += flat.substr(i, line) + eol;
  return out;
}

inline std::string Pem(const Bytes &der, const char *label = "CERTIFICATE", size_t line = 64,
                       const char *eol = "\n") {
  return std::string("-----BEGIN ") + label + "-----" + eol + Base64(der, line, eol) + "-----END " +
         label + "-----" + eol;
}

}  // namespace lt_test
