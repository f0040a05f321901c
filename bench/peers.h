// The TA's codecs against independent peers, each pair timed in turn in the
// same loop so that their ratio holds on a loaded machine:
//
//   CMSEnvelopedData as GetSize calls it (size pass, then the real pass)
//     against OpenSSL's CMS_encrypt to the same recipient (RSA-OAEP, AES-256-CBC)
//   the CBOR encoder and decoder against libcbor's streaming interface
//   X.509 parse + recipient details against OpenSSL d2i_X509 + getters (which
//     decodes the public key as well), against the same with the key left
//     undecoded (its algorithm OID made one OpenSSL has no decoder for: the
//     parse alone), and mbedTLS mbedtls_x509_crt_parse_der + the same fields
//
// Every ratio is our time / the peer's time (below 1: we are faster).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/cbor_payload.h"

namespace bench {

// How long each side of a pair runs per round, and how many rounds (the
// fastest round of each side counts).
struct PairTiming {
  double round_seconds = 0.003;
  int rounds = 101;
};

// Content sizes in KiB -> ratio. recipient_der is the recipient certificate.
std::map<int, double> CmsVsOpenSsl(const std::vector<uint8_t> &recipient_der, const PairTiming &t);

struct CborRatios {
  double encode = 0;  // the token payload
  double decode = 0;  // the token payload with its group maps, and a credential map
};
CborRatios CborVsLibcbor(const Payload &payload, const std::vector<uint8_t> &credential_map,
                         const PairTiming &t);

struct X509Ratios {
  double openssl = 0;              // d2i_X509 + getters: OpenSSL decodes the public key too
  double openssl_without_key = 0;  // the same with the key's algorithm unknown to OpenSSL
  double mbedtls = 0;              // mbedtls_x509_crt_parse_der + the same fields (key too)
  size_t certificates = 0;
  double ours_ns = 0;  // per certificate
};
// Over every certificate of the system CA bundle; certificates = 0 when the
// bundle is missing.
X509Ratios X509VsPeers(const PairTiming &t);

// Runs `a` and `b` in turn for t.rounds rounds, each side a batch of calls
// sized to round_seconds; the median over the rounds of a's time per call ÷
// b's in the same round. Two batches side by side share the machine's state
// at that moment (its load, its clock), so a shared, noisy machine moves both
// alike; the median leaves out the rounds where it did not.
double RatioInTurn(const std::function<void()> &a, const std::function<void()> &b,
                   const PairTiming &t);

}  // namespace bench
