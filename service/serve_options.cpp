/*
 * Binds the serve command line to a ServeOptions, with range checks done by CLI11 while it parses.
 * AddServeOptions must run before the parse and ParseMaxAge after it, because the age first lands
 * in a separate string. CLI11 keeps references to the bound variables, so o and the string must
 * outlive the parse. Options that are left out keep the defaults already in the struct.
 */
#include "service/serve_options.h"

#include "tools/util.h"

namespace lt::service {

void AddServeOptions(CLI::App *serve, ServeOptions *o, std::string *maxAge) {
  serve->add_option("--host", o->host, "Address to listen on (default 127.0.0.1)")
      ->type_name("ADDR");
  serve->add_option("--port", o->port, "Port to listen on (default 8470; 0: any free port)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  serve->add_option("--key", o->key, "The recipient's RSA private key (PEM or DER)")
      ->type_name("FILE")
      ->required();
  serve
      ->add_option("--ear-key", o->ear_key,
                   "The verifier's P-256 private key (PEM or DER): signs the EAR of every answer")
      ->type_name("KEY")
      ->required();
  serve->add_option("--cert", o->cert, "The recipient's certificate: binds tokens to it")
      ->type_name("CERT");
  // expected(1) makes each --trust take one value, so the vector does not swallow the arguments
  // after it; TakeAll collects the repeats.
  serve->add_option("--trust", o->trust, "A P-256 public key to accept as signer (repeatable)")
      ->type_name("PUBKEY")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  serve
      ->add_option("--trust-kid", o->trust_kid,
                   "A P-256 public key for the key identifier KID (hex), the device form a "
                   "device's own key carries (repeatable)")
      ->type_name("KID=FILE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  serve
      ->add_option("--redis", o->redis,
                   "Keep the nonces in Redis, shared by every instance (redis://HOST:PORT[/DB]); "
                   "default: in this process")
      ->type_name("URL");
  serve->add_option("--nonce-ttl", o->nonce_ttl, "Seconds a challenge's nonce lives (default 120)")
      ->type_name("SECONDS")
      ->check(CLI::Range(int64_t{1}, int64_t{86400}));
  // The upper bound is 16 << 20 = 16777216 bytes.
  serve->add_option("--max-body", o->max_body, "Largest request body in bytes (default 262144)")
      ->type_name("BYTES")
      ->check(CLI::Range(size_t{1024}, size_t{16} << 20));
  // 0 cannot be given here; it stays in the struct only when the option is absent, and Serve then
  // picks the number.
  serve->add_option("--threads", o->threads, "Worker threads (default: one per processor)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  serve
      ->add_option("--max-pending", o->max_pending,
                   "Verifications at once; more are answered 503 (default: 2 per thread)")
      ->type_name("N")
      ->check(CLI::Range(1u, 65536u));
  serve->add_option("--max-age", *maxAge, "Appraisal: the TA's \"Time\" at most this old")
      ->type_name("SECONDS");
  serve->add_flag("--production", o->production,
                  "Appraisal: simulated data, test keys and published keys contraindicate");
  serve->add_option("--expect-app", o->expect_app, "Appraisal: the calling application's \"Name\"")
      ->type_name("NAME");
}

void ParseMaxAge(const std::string &maxAge, ServeOptions *o) {
  // An empty string leaves max_age unset, which differs from an age of 0.
  if (maxAge.empty()) return;
  uint64_t age = 0;
  if (!ParseU64(maxAge, &age))
    throw UsageError("--max-age " + maxAge + ": expected a number of seconds");
  // Reached only after a full parse, so a bad value leaves o unchanged.
  o->max_age = age;
}

}  // namespace lt::service
