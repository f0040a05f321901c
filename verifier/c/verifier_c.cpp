// The C interface over RelyingParty: every C++ exception and type stops here.
#include <string.h>
#include <time.h>

#include <mutex>
#include <new>
#include <shared_mutex>

#include "tools/report.h"
#include "verifier/c/lumiotoken_verifier.h"
#include "verifier/c/relying_party.h"

// The handle C callers hold without seeing its members. The lock is mutable because
// lumiotoken_verify takes a const verifier and still has to lock it.
struct lumiotoken_verifier {
  lt::RelyingParty rp;
  // Verifications share it; a configuration call waits for them to end.
  mutable std::shared_mutex lock;
};

namespace {

lt::Bytes Copy(const uint8_t *p, size_t n) {
  return lt::Bytes(p, p + n);
}

// The policy the options ask for; false for an option given empty (an
// empty nonce would otherwise switch the nonce check off).
bool Policy(const lumiotoken_options *o, lt::AppraisalPolicy *p) {
  // Set before the null check, so that a call without options is still appraised as at the current
  // time.
  p->now = static_cast<int64_t>(time(nullptr));
  if (o == nullptr) return true;
  // Checked before any other field is read: a caller compiled with another layout, or one that
  // skipped lumiotoken_options_init, is refused here.
  if (o->size != sizeof(lumiotoken_options)) return false;
  if (o->expect_nonce != nullptr) {
    if (o->expect_nonce_len == 0) return false;
    p->nonce = Copy(o->expect_nonce, o->expect_nonce_len);
  }
  if (o->expect_cert_hash != nullptr) {
    if (o->expect_cert_hash_len == 0) return false;
    p->app_cert_hash = Copy(o->expect_cert_hash, o->expect_cert_hash_len);
  }
  if (o->expect_app != nullptr) {
    if (o->expect_app[0] == '\0') return false;
    p->app_name = std::string(o->expect_app);
  }
  // -1 leaves the age unchecked, 0 is a real limit of zero seconds, and -2 or lower is refused
  // before the cast to unsigned could turn it into a huge age.
  if (o->max_age < -1) return false;
  if (o->max_age >= 0) p->max_age = static_cast<uint64_t>(o->max_age);
  if (o->has_now) p->now = o->now;
  p->production = o->production != 0;
  return true;
}

lumiotoken_status Tier(lt::TrustTier t) {
  switch (t) {
    case lt::TrustTier::kAffirming:
      return LUMIOTOKEN_AFFIRMING;
    case lt::TrustTier::kWarning:
      return LUMIOTOKEN_WARNING;
    case lt::TrustTier::kContraindicated:
      return LUMIOTOKEN_CONTRAINDICATED;
  }
  // Reached only by a value outside the enumerators; it must not pass for one of the tiers.
  return LUMIOTOKEN_INTERNAL_ERROR;
}

// Runs the body of an interface call and turns whatever it throws into a status, since an
// exception must not unwind into a C caller. Code that can throw, taking the lock and copying
// buffers included, belongs inside f.
template <typename F>
lumiotoken_status Guarded(F f) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return LUMIOTOKEN_NO_MEMORY;
  } catch (...) {
    return LUMIOTOKEN_INTERNAL_ERROR;
  }
}

}  // namespace

extern "C" {

const char *lumiotoken_status_name(lumiotoken_status status) {
  switch (status) {
    case LUMIOTOKEN_AFFIRMING:
      return "affirming";
    case LUMIOTOKEN_WARNING:
      return "warning";
    case LUMIOTOKEN_CONTRAINDICATED:
      return "contraindicated";
    case LUMIOTOKEN_NOT_VERIFIED:
      return "not-verified";
    case LUMIOTOKEN_BAD_ARGUMENT:
      return "bad-argument";
    case LUMIOTOKEN_BAD_KEY:
      return "bad-key";
    case LUMIOTOKEN_BUFFER_TOO_SMALL:
      return "buffer-too-small";
    case LUMIOTOKEN_NO_MEMORY:
      return "no-memory";
    case LUMIOTOKEN_INTERNAL_ERROR:
      return "internal-error";
  }
  return "unknown";
}

const char *lumiotoken_version(void) {
  return LUMIOTOKEN_VERIFIER_VERSION;
}

// *out is cleared before the other arguments are checked, so after a refused key the caller holds
// null, which lumiotoken_verifier_free accepts. No lock is taken, as no other thread can know the
// new verifier yet.
lumiotoken_status lumiotoken_verifier_new(const uint8_t *key, size_t key_len,
                                          lumiotoken_verifier **out) {
  if (out == nullptr) return LUMIOTOKEN_BAD_ARGUMENT;
  *out = nullptr;
  if (key == nullptr || key_len == 0) return LUMIOTOKEN_BAD_ARGUMENT;
  return Guarded([&] {
    auto *v = new lumiotoken_verifier;
    std::string why;
    if (!lt::SetRecipientKey(&v->rp, Copy(key, key_len), &why)) {
      delete v;
      return LUMIOTOKEN_BAD_KEY;
    }
    *out = v;
    return LUMIOTOKEN_AFFIRMING;
  });
}

// Takes no lock: the caller must make sure that no other call on v is running or still to come.
void lumiotoken_verifier_free(lumiotoken_verifier *v) {
  delete v;
}

lumiotoken_status lumiotoken_verifier_set_certificate(lumiotoken_verifier *v, const uint8_t *cert,
                                                      size_t cert_len) {
  if (v == nullptr || cert == nullptr || cert_len == 0) return LUMIOTOKEN_BAD_ARGUMENT;
  return Guarded([&] {
    std::unique_lock<std::shared_mutex> hold(v->lock);
    std::string why;
    // The text in why stays here; a C caller learns only the status.
    return lt::SetRecipientCertificate(&v->rp, Copy(cert, cert_len), &why) ? LUMIOTOKEN_AFFIRMING
                                                                           : LUMIOTOKEN_BAD_KEY;
  });
}

lumiotoken_status lumiotoken_verifier_add_trust_key(lumiotoken_verifier *v, const uint8_t *key,
                                                    size_t key_len, const uint8_t *kid,
                                                    size_t kid_len, const char *name) {
  // kid and kid_len must agree: null with 0 means no identifier, while a pointer with length 0 or
  // null with a length is refused.
  if (v == nullptr || key == nullptr || key_len == 0 || (kid == nullptr && kid_len != 0) ||
      (kid != nullptr && kid_len == 0))
    return LUMIOTOKEN_BAD_ARGUMENT;
  return Guarded([&] {
    std::unique_lock<std::shared_mutex> hold(v->lock);
    std::string why;
    // A null or empty name becomes "given", so results say "the trusted key given".
    const std::string label = name != nullptr && name[0] != '\0' ? name : "given";
    const std::optional<lt::Bytes> id =
        kid != nullptr ? std::optional<lt::Bytes>(Copy(kid, kid_len)) : std::nullopt;
    return lt::AddTrustKey(&v->rp, Copy(key, key_len), label, id, &why) ? LUMIOTOKEN_AFFIRMING
                                                                        : LUMIOTOKEN_BAD_KEY;
  });
}

lumiotoken_status lumiotoken_verifier_trust_demo_key(lumiotoken_verifier *v) {
  if (v == nullptr) return LUMIOTOKEN_BAD_ARGUMENT;
  return Guarded([&] {
    std::unique_lock<std::shared_mutex> hold(v->lock);
    lt::AddDemoKey(&v->rp);
    return LUMIOTOKEN_AFFIRMING;
  });
}

void lumiotoken_options_init(lumiotoken_options *o) {
  if (o == nullptr) return;
  memset(o, 0, sizeof *o);
  o->size = sizeof *o;
  // Zeroing has switched the other options off, but a max_age of 0 would demand a token zero
  // seconds old.
  o->max_age = -1;
}

lumiotoken_status lumiotoken_verify(const lumiotoken_verifier *v, const uint8_t *token,
                                    size_t token_len, const lumiotoken_options *options, char *json,
                                    size_t json_cap, size_t *json_len) {
  // Cleared first, so that a call that fails before the document exists reports length 0.
  if (json_len != nullptr) *json_len = 0;
  if (v == nullptr || (token == nullptr && token_len != 0) || json_len == nullptr ||
      (json == nullptr && json_cap != 0))
    return LUMIOTOKEN_BAD_ARGUMENT;
  return Guarded([&] {
    lt::AppraisalPolicy policy;
    // Done before the lock is taken, so bad options are refused without waiting for a
    // configuration call.
    if (!Policy(options, &policy)) return LUMIOTOKEN_BAD_ARGUMENT;
    const bool appraise = options == nullptr || !options->no_appraisal;
    std::shared_lock<std::shared_mutex> hold(v->lock);
    const lt::Verification ver =
        lt::VerifyFor(v->rp, token_len ? Copy(token, token_len) : lt::Bytes());
    // Appraisal and JSON work from ver and policy, so a waiting configuration call can go ahead
    // meanwhile.
    hold.unlock();
    const lt::Appraisal appraisal = lt::AppraiseToken(ver, policy);
    const std::string doc = lt::VerificationJson(ver, appraise ? &appraisal : nullptr);
    *json_len = doc.size();
    // The extra byte is for the NUL: a document of 100 bytes needs json_cap 101, and 100 fails
    // with *json_len at 100. This status comes before the verdict, so the caller learns the
    // verdict only from a second call, which verifies the token again.
    if (json_cap < doc.size() + 1) return LUMIOTOKEN_BUFFER_TOO_SMALL;
    memcpy(json, doc.c_str(), doc.size() + 1);
    // Tested before the tier and before no_appraisal, so a token that did not verify cannot come
    // back as affirming.
    if (!ver.verified()) return LUMIOTOKEN_NOT_VERIFIED;
    return appraise ? Tier(appraisal.status) : LUMIOTOKEN_AFFIRMING;
  });
}

}  // extern "C"
