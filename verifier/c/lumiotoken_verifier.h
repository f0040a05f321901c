/* lumiotoken verifier, C interface: opens a lumiotoken attestation token as
 * its recipient, checks its signature against the keys the relying party
 * names, appraises it, and writes what it found as the JSON document of
 * `lumiotoken inspect --json`.
 *
 *   lumiotoken_verifier *v;
 *   lumiotoken_verifier_new(key_pem, key_len, &v);              // recipient RSA key
 *   lumiotoken_verifier_add_trust_key(v, pem, len, NULL, 0, "token-signing.pem");
 *   lumiotoken_options o;
 *   lumiotoken_options_init(&o);
 *   o.expect_nonce = nonce; o.expect_nonce_len = 32;
 *   size_t n;
 *   lumiotoken_status s = lumiotoken_verify(v, token, token_len, &o, buf, sizeof buf, &n);
 *   lumiotoken_verifier_free(v);
 *
 * Every buffer belongs to the caller; the library keeps no pointer to one
 * after a call returns. A verifier is safe to use from any number of threads
 * at once, configuration calls included (they wait for running
 * verifications). No C++ type crosses this interface and nothing here
 * prints, reads files or exits. */
#ifndef LUMIOTOKEN_VERIFIER_H
#define LUMIOTOKEN_VERIFIER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LUMIOTOKEN_API __attribute__((visibility("default")))
#else
#define LUMIOTOKEN_API
#endif

/* The version of this interface; lumiotoken_version() names the library's. */
#define LUMIOTOKEN_C_API_VERSION 1

typedef enum lumiotoken_status {
  /* The token verified; the appraisal's tier. The JSON document is written. */
  LUMIOTOKEN_AFFIRMING = 0, /* also: a set-up call succeeded */
  LUMIOTOKEN_WARNING = 1,
  LUMIOTOKEN_CONTRAINDICATED = 2,
  /* The token did not verify (not a token, not opened, not signed by a
   * trusted key, signed by a published key, malformed claims). The JSON
   * document is written and says why. */
  LUMIOTOKEN_NOT_VERIFIED = 3,
  /* Nothing was verified. */
  LUMIOTOKEN_BAD_ARGUMENT = 10, /* a null pointer, a wrong options size, an empty value */
  LUMIOTOKEN_BAD_KEY = 11,      /* not an RSA private key / a P-256 public key / a certificate */
  LUMIOTOKEN_BUFFER_TOO_SMALL = 12, /* *json_len says how many bytes the document needs */
  LUMIOTOKEN_NO_MEMORY = 13,
  LUMIOTOKEN_INTERNAL_ERROR = 14
} lumiotoken_status;

/* "affirming", "warning", ..., "internal-error"; "unknown" for anything else. */
LUMIOTOKEN_API const char *lumiotoken_status_name(lumiotoken_status status);
/* The library's version, e.g. "1.4.0". */
LUMIOTOKEN_API const char *lumiotoken_version(void);

/* ---- The verifier: the recipient's key and the keys it trusts ---------- */

typedef struct lumiotoken_verifier lumiotoken_verifier;

/* A verifier for the recipient whose RSA private key is key (PEM or DER; a
 * PEM file that also holds the key's certificate binds tokens to it). */
LUMIOTOKEN_API lumiotoken_status lumiotoken_verifier_new(const uint8_t *key, size_t key_len,
                                                         lumiotoken_verifier **out);
LUMIOTOKEN_API void lumiotoken_verifier_free(lumiotoken_verifier *v);

/* The recipient's certificate (PEM or DER): a CMS token's signed subject and
 * a COSE token's recipient are checked against it. Its key must be the
 * verifier's (LUMIOTOKEN_BAD_KEY otherwise). */
LUMIOTOKEN_API lumiotoken_status lumiotoken_verifier_set_certificate(lumiotoken_verifier *v,
                                                                     const uint8_t *cert,
                                                                     size_t cert_len);

/* A P-256 public key (PEM or DER SubjectPublicKeyInfo, or a certificate) to
 * accept as signer; name (may be null) is how results name it ("the trusted
 * key NAME"). kid (may be null): a key identifier the key answers to besides
 * those made from its own point: the device form, signing key ID || device
 * ID, which a device's own key carries (as `inspect --trust-kid KID=FILE`).
 * A token's key identifier selects exactly one trusted key. */
LUMIOTOKEN_API lumiotoken_status
lumiotoken_verifier_add_trust_key(lumiotoken_verifier *v, const uint8_t *key, size_t key_len,
                                  const uint8_t *kid, size_t kid_len, const char *name);

/* The published demo key of this build (signing key IDs 1 and 11): a
 * signature by it is recognised, and proves nothing (as `inspect
 * --trust-demo-key`). */
LUMIOTOKEN_API lumiotoken_status lumiotoken_verifier_trust_demo_key(lumiotoken_verifier *v);

/* ---- Appraisal options ---------------------------------------------------- */

typedef struct lumiotoken_options {
  size_t size; /* sizeof(lumiotoken_options), set by lumiotoken_options_init */
  /* The "Nonce" item the token must carry (null: not checked). */
  const uint8_t *expect_nonce;
  size_t expect_nonce_len;
  /* The TA's "Time" at most this many seconds old, and required (-1: not checked). */
  int64_t max_age;
  /* Appraise as at this time, seconds since 1970 (has_now 0: the current time). */
  int has_now;
  int64_t now;
  /* Simulated data, test keys and published keys contraindicate. */
  int production;
  /* The calling application's (or TA's) "Name", NUL-terminated (null: not checked). */
  const char *expect_app;
  /* The calling application's "CertHash" (null: not checked). */
  const uint8_t *expect_cert_hash;
  size_t expect_cert_hash_len;
  /* No appraisal: the status is LUMIOTOKEN_AFFIRMING for any token that
   * verifies, and the document has no "appraisal" member. */
  int no_appraisal;
} lumiotoken_options;

/* Every option off, max_age -1, size set. */
LUMIOTOKEN_API void lumiotoken_options_init(lumiotoken_options *o);

/* ---- Verification ------------------------------------------------------------ */

/* Verifies and appraises token under options (null: every option off) and
 * writes the JSON document, NUL-terminated, to json[0..json_cap). *json_len
 * gets the document's length without the NUL; when json_cap is too small the
 * status is LUMIOTOKEN_BUFFER_TOO_SMALL and nothing is written but *json_len
 * (call again with a buffer of at least *json_len + 1 bytes). json may be
 * null when json_cap is 0. */
LUMIOTOKEN_API lumiotoken_status lumiotoken_verify(const lumiotoken_verifier *v,
                                                   const uint8_t *token, size_t token_len,
                                                   const lumiotoken_options *options, char *json,
                                                   size_t json_cap, size_t *json_len);

#ifdef __cplusplus
}
#endif

#endif /* LUMIOTOKEN_VERIFIER_H */
