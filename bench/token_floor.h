// A token's crypto floor: the cryptography it cannot do without, done
// directly with OpenSSL with every key and context loaded beforehand. What
// a token needs is taken from the platform calls it made (CryptoRecord):
// its hashes, one AES pass over its plaintext (GCM with its AAD, or CBC),
// one RSA-OAEP encryption, one P-256 signature (the TA's, or on the CMS path
// the token signing service's) and its random bytes.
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

  // The floor of a token that made the calls in `r`; service_signs adds the
  // token signing service's signature (the CMS path). False on a failure.
  bool Run(const CryptoRecord &r, bool service_signs);

 private:
  struct Loaded;
  std::unique_ptr<Loaded> l_;
};

}  // namespace bench
