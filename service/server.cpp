/*
 * Runs the HTTP service that hands out nonces and verifies tokens against them. Serve loads keys,
 * trust and the nonce store into one Service, blocks the stop signals, binds the port and then
 * listens until a signal arrives. A client gets a nonce from Challenge, has it put in a token and
 * posts that to Verify, which checks the signature, spends the nonce, appraises the token and
 * answers with a signed EAR. The worker threads share the one Service, so what changes per request
 * is kept in the atomic counter and the store.
 */
#include "service/server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "service/nonce_store.h"
#include "tools/device_keys.h"
#include "tools/util.h"
#include "verifier/c/relying_party.h"
#include "verifier/ear.h"
#include "verifier/result_json.h"

namespace lt::service {
namespace {

using json = nlohmann::json;

// 32 random bytes become 64 hex characters in the answer.
constexpr size_t kNonceBytes = 32;
constexpr size_t kMaxJsonDepth = 4;  // {"token": ...} needs 1
constexpr const char *kJson = "application/json";

// Every refusal: one line, what went wrong and a stable word for it.
void Refuse(httplib::Response &res, int status, const std::string &reason, const std::string &why) {
  res.status = status;
  res.set_content(json{{"error", why}, {"reason", reason}}.dump() + "\n", kJson);
}

// Standard base64 (RFC 4648 section 4) with padding, nothing else.
bool Base64Decode(const std::string &in, Bytes *out) {
  // Base64 comes in groups of four characters; the empty string is refused too.
  if (in.empty() || in.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < in.size(); i++) {
    const char c = in[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    // '=' counts as padding only in the last two places: in 8 characters, at index 6 or 7.
    if (c == '=' && i + 2 >= in.size()) {
      pad++;
    } else if (!alpha || pad != 0) {
      // Also refuses a letter after padding, as in "AB=C".
      return false;
    }
  }
  // Room for three bytes per group, padding included, since EVP_DecodeBlock writes whole groups.
  out->resize(in.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char *>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0 || static_cast<size_t>(n) < pad) return false;
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives n = 3 and pad = 2, so one byte
  // remains.
  out->resize(static_cast<size_t>(n) - pad);
  return true;
}

// The token of a /verify body, or a one-line reason why there is none.
bool TokenOfBody(const httplib::Request &req, Bytes *token, std::string *why) {
  const std::string type = req.get_header_value("Content-Type");
  // A prefix test, so "application/json; charset=utf-8" passes as well.
  if (type.rfind(kJson, 0) != 0) {
    *why = "the body must be application/json: {\"token\": BASE64}";
    return false;
  }
  // The callback returns false for values nested too deep, which keeps them out of body. The final
  // false turns exceptions off: a syntax error yields a discarded value, tested next.
  const json body = json::parse(
      req.body,
      [](int depth, json::parse_event_t, json &) {
        return static_cast<size_t>(depth) <= kMaxJsonDepth;
      },
      false);
  if (body.is_discarded() || !body.is_object()) {
    *why = "the body is not a JSON object";
    return false;
  }
  const auto it = body.find("token");
  if (it == body.end() || !it->is_string()) {
    *why = "the body has no \"token\" string";
    return false;
  }
  if (!Base64Decode(it->get<std::string>(), token)) {
    *why = "\"token\" is not base64 (RFC 4648, padded)";
    return false;
  }
  return true;
}

// Holds one of the bounded verification slots, if there is one free.
class Slot {
 public:
  Slot(std::atomic<unsigned> *pending, unsigned max) : pending_(pending) {
    // fetch_add returns the count before the addition, so test and claim are one atomic step. With
    // max = 2, callers that see 0 or 1 get in; one that sees 2 gives its count back at once.
    held_ = pending_->fetch_add(1) < max;
    if (!held_) pending_->fetch_sub(1);
  }
  ~Slot() {
    // Only a held slot is given back here, because the constructor has already undone a refused
    // one.
    if (held_) pending_->fetch_sub(1);
  }
  bool held() const { return held_; }

 private:
  std::atomic<unsigned> *pending_;
  bool held_;
};

// Serve fills this in before it listens. Handlers on several threads then use it at the same time,
// so the store has to cope with concurrent calls.
struct Service {
  RelyingParty rp;
  Pkey ear_key;
  std::unique_ptr<NonceStore> store;
  ServeOptions opt;
  std::atomic<unsigned> pending{0};

  void Challenge(httplib::Response &res) {
    uint8_t raw[kNonceBytes];
    if (RAND_bytes(raw, sizeof raw) != 1) {
      Refuse(res, 500, "internal", "the random generator failed");
      return;
    }
    // Verify passes the token's nonce through the same Hex, so both sides use the same store key.
    const std::string nonce = Hex(Bytes(raw, raw + sizeof raw));
    std::string why;
    // The nonce is stored before it is sent; a client never receives one that the store failed to
    // take.
    if (!store->Issue(nonce, opt.nonce_ttl, &why)) {
      Refuse(res, 503, "store-unavailable", "no challenge: " + why);
      return;
    }
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // expires_at is Unix time: issued at 1000 with a lifetime of 120, it reads 1120.
    res.set_content(
        json{{"nonce", nonce}, {"expires_in", opt.nonce_ttl}, {"expires_at", now + opt.nonce_ttl}}
                .dump() +
            "\n",
        kJson);
  }

  // The checks run in a fixed order: body, free slot, signature, nonce, appraisal. Each failure
  // answers and returns, so later steps can rely on the earlier ones.
  void Verify(const httplib::Request &req, httplib::Response &res) {
    Bytes token;
    std::string why;
    if (!TokenOfBody(req, &token, &why)) {
      Refuse(res, 400, "bad-request", why);
      return;
    }
    // Taken after the body is parsed, so a malformed request uses no slot. The destructor frees it
    // on every return path below.
    Slot slot(&pending, opt.max_pending);
    if (!slot.held()) {
      res.set_header("Retry-After", "1");
      Refuse(res, 503, "busy",
             "at the bound of " + std::to_string(opt.max_pending) + " verifications at once");
      return;
    }
    // Authenticity first: a token that does not verify uses up no nonce.
    const Verification v = VerifyFor(rp, token);
    if (!v.verified()) {
      Refuse(res, 403, "not-verified",
             v.error ? *v.error : std::string("not signed by a trusted key"));
      return;
    }
    const std::optional<Bytes> nonce = TokenNonce(v);
    if (!nonce) {
      Refuse(res, 403, "no-nonce", "the token carries no single \"Nonce\" byte string");
      return;
    }
    // Consume spends the nonce. If signing the EAR fails afterwards, the nonce stays spent and the
    // client needs a new challenge.
    switch (store->Consume(Hex(*nonce), &why)) {
      case NonceUse::kConsumed:
        break;
      // An unreachable store refuses the token; going on would skip the replay check.
      case NonceUse::kUnavailable:
        Refuse(res, 503, "store-unavailable", "not verified without the replay check: " + why);
        return;
      case NonceUse::kUnknown:
        Refuse(res, 403, "unknown-nonce", "the token's nonce was not issued here, or has expired");
        return;
      case NonceUse::kReplay:
        Refuse(res, 403, "replay", "the token's nonce has been used already");
        return;
    }
    AppraisalPolicy policy;
    policy.nonce = *nonce;
    // The clock is read once, so the appraisal and the EAR's iat use the same moment.
    policy.now = static_cast<int64_t>(time(nullptr));
    policy.max_age = opt.max_age;
    policy.production = opt.production;
    // An empty name leaves app_name unset instead of asking for an application with an empty name.
    if (!opt.expect_app.empty()) policy.app_name = opt.expect_app;
    const Appraisal a = AppraiseToken(v, policy);
    EarContext ear;
    ear.iat = policy.now;
    ear.verifier_build = opt.verifier_build;
    ear.nonce = policy.nonce;
    ear.production = policy.production;
    std::optional<std::string> jwt = SignEarJwt(EarClaims(v, a, ear), ear_key.get(), &why);
    if (!jwt) {
      Refuse(res, 500, "internal", "the EAR could not be signed: " + why);
      return;
    }
    nlohmann::ordered_json answer;
    // The appraisal's outcome does not change the HTTP status: a poor tier still answers 200, and
    // the caller must read "status".
    answer["status"] = TrustTierName(a.status);
    answer["ear"] = *jwt;
    answer["result"] = VerificationToJson(v, &a);
    // Text from the token may hold invalid UTF-8. The replace handler substitutes such bytes,
    // where a plain dump() would throw.
    res.set_content(
        answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
        kJson);
  }

  void Health(httplib::Response &res) {
    std::string why;
    if (!store->Healthy(&why)) {
      Refuse(res, 503, "store-unavailable", why);
      return;
    }
    res.set_content(json{{"status", "ok"}, {"store", store->Kind()}}.dump() + "\n", kJson);
  }
};

// Wording for refusals that the HTTP library raises itself, before or instead of a handler.
const char *StatusText(int status) {
  switch (status) {
    case 400:
      return "malformed request";
    case 404:
      return "no such endpoint";
    case 405:
      return "method not allowed";
    case 413:
      return "request too large";
    case 414:
      return "request line too long";
    default:
      return "request refused";
  }
}

}  // namespace

int Serve(const ServeOptions &o) {
  auto s = std::make_unique<Service>();
  s->opt = o;
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of one.
  if (s->opt.threads == 0) s->opt.threads = std::max(1u, std::thread::hardware_concurrency());
  // Must follow the line above, since it uses the resolved thread count: 8 threads give 16.
  if (s->opt.max_pending == 0) s->opt.max_pending = 2 * s->opt.threads;
  // Repeats the parser's lower bound for callers that fill ServeOptions by other means.
  if (o.nonce_ttl <= 0) throw UsageError("--nonce-ttl: at least one second");
  std::string why;
  if (!SetRecipientKey(&s->rp, ReadInput(o.key, "recipient key", kKeyFileLimit), &why))
    throw UsageError("--key " + o.key + ": " + why);
  if (!o.cert.empty() &&
      !SetRecipientCertificate(&s->rp, ReadInput(o.cert, "recipient certificate", kCertFileLimit),
                               &why))
    throw UsageError("--cert " + o.cert + ": " + why);
  if (o.ear_key.empty()) throw UsageError("--ear-key: the verifier's P-256 key signs the EARs");
  {
    const Bytes file = ReadInput(o.ear_key, "EAR signing key", kKeyFileLimit);
    s->ear_key = LoadPrivateKey(file);
    // Two conditions: the file must load as a private key, and its key must be on P-256.
    if (!s->ear_key || !LoadP256Point(file, &why))
      throw UsageError("--ear-key " + o.ear_key + ": not a P-256 private key in PEM or DER");
  }
  // With no trusted key no token could be accepted, so this is a usage error at start.
  if (o.trust.empty() && o.trust_kid.empty())
    throw UsageError("name the keys to trust: --trust FILE or --trust-kid KID=FILE");
  // The same keys, named the same way, as `inspect --trust ... --trust-kid ...`.
  TrustChoice trust;
  trust.trust = o.trust;
  trust.trust_kid = o.trust_kid;
  s->rp.trust = BuildTrustStore(trust);
  if (o.redis.empty()) {
    s->store = MemoryNonceStore(o.max_nonces);
  } else {
    s->store = RedisNonceStore(o.redis, o.nonce_ttl, &why);
    if (!s->store) throw UsageError("--redis " + o.redis + ": " + why);
  }

  // SIGINT and SIGTERM go to one thread, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to come before any thread is created, because threads inherit the mask. A worker with
  // these signals unblocked could receive one, and the default action would end the process
  // without a clean stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then returns an error and does not kill the
  // process.
  signal(SIGPIPE, SIG_IGN);

  httplib::Server svr;
  const unsigned threads = s->opt.threads;
  // The server takes ownership of the returned pool.
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  svr.set_payload_max_length(o.max_body);
  svr.set_read_timeout(5, 0);
  svr.set_write_timeout(5, 0);
  svr.set_keep_alive_timeout(5);
  svr.set_keep_alive_max_count(1000);  // a relying party's backend keeps its connection
  // Headers and body go out in separate writes: without this the client's
  // delayed acknowledgement holds the body back (40 ms on Linux).
  svr.set_tcp_nodelay(true);
  // The handlers hold a plain pointer; s is declared before svr and so outlives it.
  Service *svc = s.get();
  svr.Post("/challenge",
           [svc](const httplib::Request &, httplib::Response &res) { svc->Challenge(res); });
  svr.Post("/verify",
           [svc](const httplib::Request &req, httplib::Response &res) { svc->Verify(req, res); });
  svr.Get("/healthz",
          [svc](const httplib::Request &, httplib::Response &res) { svc->Health(res); });
  svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    // A body means Refuse has already answered, and its more precise reason must stay.
    if (!res.body.empty()) return;
    const char *reason = res.status == 413                        ? "too-large"
                         : res.status == 404 || res.status == 405 ? "not-found"
                                                                  : "bad-request";
    Refuse(res, res.status, reason, StatusText(res.status));
  });
  svr.set_exception_handler(
      [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        // The exception's text is not passed on to the client.
        Refuse(res, 500, "internal", "internal error");
      });

  int port = o.port;
  if (port == 0) {
    // Returns the port actually taken, which the start line prints; negative means failure.
    port = svr.bind_to_any_port(o.host);
    if (port < 0) {
      std::cerr << "lumiotoken serve: cannot listen on " << o.host << "\n";
      return kExitFailure;
    }
  } else if (!svr.bind_to_port(o.host, port)) {
    std::cerr << "lumiotoken serve: cannot listen on " << o.host << ":" << port << "\n";
    return kExitFailure;
  }
  // Started only after the bind has succeeded, so the early returns above leave no thread
  // unjoined.
  std::thread stopper([&svr, stop_signals] {
    int sig = 0;
    // sigwait needs the signals blocked, as was done above.
    sigwait(&stop_signals, &sig);
    svr.stop();
  });
  // std::endl flushes, so a parent process reading a pipe sees the port at once.
  std::cout << "listening on http://" << o.host << ":" << port << " (nonces in " << s->store->Kind()
            << ", " << threads << " threads)" << std::endl;
  const bool ok = svr.listen_after_bind();
  // Stopped by a signal, or the listener failed: wake the stopper either way.
  pthread_kill(stopper.native_handle(), SIGTERM);
  // Joined before svr goes out of scope, because the stopper refers to it.
  stopper.join();
  return ok ? kExitOk : kExitFailure;
}

}  // namespace lt::service
