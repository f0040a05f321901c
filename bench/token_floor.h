// A token's crypto floor: the cryptography it cannot do without, done
// directly with OpenSSL with every key and context loaded beforehand. What
// a token needs is taken from the platform calls it made (CryptoRecord):
// its hashes, one AES pass over its plaintext (GCM with its AAD, or CBC),
// one RSA-OAEP encryption, one P-256 signature (the TA's, or on the CMS path
// the token signing service's) and its random bytes. A row whose token meets
// work a device cannot keep from the token before adds it (Extra): a
// recipient never seen before costs its public key's import (the key decoded
// and its OAEP context and Montgomery set-up made, as any RSA engine does),
// a key service that keeps nothing costs the device key's derivation
// (HKDF-SHA-256 and d·G on P-256).
#pragma once
#include <stdint.h>

#include <memory>
#include <vector>

#include "bench/platform_timing.h"

namespace bench {

class TokenFloor {
 public:
  // recipient_der: the recipient certificate (its RSA key is loaded once).
  explicit TokenFloor(const std::vector<uint8_t> &recipient_der);
  ~TokenFloor();
  TokenFloor(const TokenFloor &) = delete;
  TokenFloor &operator=(const TokenFloor &) = delete;

  // An RSA public key as the TA hands it to the platform: big-endian numbers.
  struct RsaPublic {
    std::vector<uint8_t> n, e;
  };
  // The numbers of a recipient certificate's key (empty if it has none).
  static RsaPublic RsaPublicOf(const std::vector<uint8_t> &cert_der);

  struct Extra {
    // The recipient's key, imported for this token instead of the key
    // loaded beforehand; null: the loaded one.
    const RsaPublic *fresh_recipient = nullptr;
    bool derive_device_key = false;  // the key service's derivation
  };

  // The floor of a token that made the calls in `r`; service_signs adds the
  // token signing service's signature (the CMS path). False on a failure.
  bool Run(const CryptoRecord &r, bool service_signs, const Extra &extra);
  bool Run(const CryptoRecord &r, bool service_signs) { return Run(r, service_signs, Extra{}); }

 private:
  struct Loaded;
  std::unique_ptr<Loaded> l_;
};

}  // namespace bench
