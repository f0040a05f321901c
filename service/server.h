// `lumiotoken serve`: the verifier as a network service for relying parties.
//
//   POST /challenge  -> 200 {"nonce": HEX, "expires_in": S, "expires_at": T}
//   POST /verify     {"token": BASE64}
//                    -> 200 {"status": TIER, "ear": JWT, "result": DOCUMENT}
//                    -> 403 {"error": ..., "reason": "not-verified" | "no-nonce" |
//                            "unknown-nonce" | "replay"}
//   GET  /healthz    -> 200 {"status": "ok", "store": KIND} (503 when the store is down)
//
// Every refusal is one JSON line {"error": ..., "reason": ...}; 400 for a
// malformed request, 413 for an oversized one, 503 while the nonce store
// cannot be reached or the service is at its bound of pending work.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace lt::service {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8470;                     // 0: any free port (the one taken is printed)
  std::string key, cert;               // the recipient's key and certificate files
  std::string ear_key;                 // the verifier's P-256 private key: signs the EARs
  std::string verifier_build;          // the EARs' "ear.verifier-id" "build"
  std::vector<std::string> trust;      // P-256 public keys accepted as signers
  std::vector<std::string> trust_kid;  // KID=FILE: a device's key by its device-form identifier
  std::string redis;                   // empty: the nonces stay in this process
  int64_t nonce_ttl = 120;             // seconds a challenge's nonce lives
  size_t max_body = 256u << 10;        // bytes of a request body
  unsigned threads = 0;                // 0: one per processor
  unsigned max_pending = 0;            // verifications at once (0: 2 per thread); more get 503
  size_t max_nonces = 1u << 20;        // outstanding nonces in the in-process store
  // The appraisal.
  std::optional<uint64_t> max_age;
  bool production = false;
  std::string expect_app;
};

// Runs until SIGINT or SIGTERM; the exit status. Prints "listening on
// http://HOST:PORT" once it accepts connections. Throws on a usage error
// (a key that is not one, a bad Redis URL).
int Serve(const ServeOptions &o);

}  // namespace lt::service
