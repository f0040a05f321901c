#include "bench/platform_timing.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/host/control/control.h"
#include "platform/platform.h"

namespace bench {

namespace {

bool g_on = false;
// Above 0 while a timed call is running; Timed uses it to pass inner calls straight through.
int g_depth = 0;
PlatformTimes g_times;
bool g_capture = false;
bool g_recording = false;
CryptoRecord g_record;
// Running sums for one message: Capture adds data, RecordAad adds AAD, RecordGcmEnd closes it.
// They are not kept per cipher, so the sums hold for messages that follow one another, not for
// interleaved ones.
uint64_t g_gcm_now = 0, g_aad_now = 0;  // the AES-GCM message in progress
std::vector<uint8_t> g_captured;

// Calls f and books its duration and one call under area A. Arguments are passed by value, which
// suits the pointers and integers of the platform interface.
template <PlatformArea A, typename F, typename... Args>
auto Timed(F f, Args... args) {
  // The depth test keeps an inner call's time from being added twice: if a service takes 50 ns, 20
  // of them in a nested hash, kServices gets 50 and kCrypto gets nothing.
  if (!g_on || g_depth != 0) return f(args...);
  ++g_depth;
  const uint64_t t0 = MonotonicNs();
  auto finish = [&] {
    g_times.ns[A] += MonotonicNs() - t0;
    g_times.calls[A]++;
    --g_depth;
  };
  // A void result cannot be stored in r, so the two cases need separate branches; both stop the
  // clock before returning.
  if constexpr (std::is_void_v<decltype(f(args...))>) {
    f(args...);
    finish();
  } else {
    auto r = f(args...);
    finish();
    return r;
  }
}

// Object counts in an invocation's counts word (after the buffer counts).
constexpr uint32_t kObjsInShift = 8;
// Each count is four bits wide: with 0x2100, the input object count is 1 and the output object
// count is 2.
constexpr uint32_t kObjsOutShift = 12;
constexpr uint32_t kCountMask = 0xFu;

// A timed stand-in for a platform service object.
struct Proxy {
  VaelObject real;
};
// Keyed by the real object's function and context, so wrapping the same object again reuses its
// entry. A std::map keeps its elements in place as it grows, which matters because handed-out
// objects hold a pointer to their Proxy. Entries are not erased, so those pointers stay valid.
std::map<std::pair<VaelInvokeFn, void *>, Proxy> g_proxies;

// Declared early because Proxied needs its address while its body needs Wrap, which calls Proxied.
int32_t ProxyInvoke(void *context, uint32_t op, VaelArg *args, uint32_t counts);

VaelObject Proxied(VaelObject o) {
  Proxy &p = g_proxies[{o.invoke, o.context}];
  p.real = o;
  return VaelObject{&ProxyInvoke, &p};
}

// With timing off the object is passed on unwrapped, and later calls on it go unmeasured even if
// timing is then switched on. An object wrapped earlier keeps working after timing goes off, since
// Timed then only forwards.
VaelObject Wrap(VaelObject o) {
  return g_on && o.invoke != nullptr ? Proxied(o) : o;
}

// Unpacks the real object from the context, forwards the call, and replaces returned objects with
// proxies. On a nonzero result the output slots are left untouched, as they need not hold valid
// objects.
int32_t ProxyInvoke(void *context, uint32_t op, VaelArg *args, uint32_t counts) {
  const VaelObject real = static_cast<Proxy *>(context)->real;
  const int32_t r = Timed<kServices>(real.invoke, real.context, op, args, counts);
  if (r == 0 && args != nullptr) {
    // Objects handed out (a key service's key object) are timed too.
    const uint32_t objsIn = (counts >> kObjsInShift) & kCountMask;
    const uint32_t objsOut = (counts >> kObjsOutShift) & kCountMask;
    // Arguments are ordered input buffers, output buffers, input objects, output objects. With one
    // of each of the first three and two output objects, first is 3 and args[3] and args[4] are
    // wrapped.
    const uint32_t first = VaelCounts_BufsIn(counts) + VaelCounts_BufsOut(counts) + objsIn;
    for (uint32_t i = 0; i < objsOut; i++) args[first + i].o = Wrap(args[first + i].o);
  }
  return r;
}

uint64_t SegBytes(const VaelIOSegList *in) {
  uint64_t n = 0;
  if (in != nullptr)
    for (uint32_t i = 0; i < in->count; i++) n += in->segs[i].len;
  return n;
}

// Has to run before the cipher call, because encryption in place would overwrite the plaintext.
// Sizes are counted for recording even when capture is off.
void Capture(const VaelIOSegList *in) {
  if (g_recording) g_gcm_now += SegBytes(in);
  if (!g_capture || in == nullptr) return;
  for (uint32_t i = 0; i < in->count; i++) {
    const auto *p = static_cast<const uint8_t *>(in->segs[i].ptr);
    if (p != nullptr) g_captured.insert(g_captured.end(), p, p + in->segs[i].len);
  }
}

}  // namespace

// Wraps whether or not timing is on, unlike Wrap, so an object prepared before timing starts is
// still measured later.
VaelObject TimedObject(VaelObject o) {
  return o.invoke != nullptr ? Proxied(o) : o;
}

void SetPlatformTiming(bool on) {
  g_on = on;
  g_times = {};
}
PlatformTimes PlatformTimesNow() {
  return g_times;
}

// The average includes both clock reads, the bookkeeping and the loop itself. The switch and the
// totals are put back afterwards, so a measurement in progress keeps its figures.
double TimedCallCostNs() {
  constexpr int kCalls = 1000000;
  const bool was = g_on;
  const PlatformTimes kept = g_times;
  g_on = true;
  // Volatile keeps the compiler from removing the otherwise empty work.
  volatile int sink = 0;
  const uint64_t t0 = MonotonicNs();
  for (int i = 0; i < kCalls; i++) Timed<kOther>([&] { sink = sink + 1; });
  const uint64_t t1 = MonotonicNs();
  g_on = was;
  g_times = kept;
  return static_cast<double>(t1 - t0) / kCalls;
}

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Clears on switching off too, so a caller has to copy the record before that; RecordedCrypto
// returns a reference to the live one.
void SetCryptoRecording(bool on) {
  g_recording = on;
  g_record = {};
  g_gcm_now = g_aad_now = 0;
}
const CryptoRecord &RecordedCrypto() {
  return g_record;
}

// Each recorded operation, noted before the real one runs.
void RecordHash(uint32_t alg, uint32_t len) {
  if (g_recording) g_record.hashes.emplace_back(alg, len);
}
void RecordCbc(uint32_t len) {
  // An operation may be encrypted more than once; the maximum keeps one pass instead of their sum,
  // so 512 followed by 4096 gives 4096.
  if (g_recording) g_record.cbc_bytes = std::max<uint64_t>(g_record.cbc_bytes, len);
}
void RecordAad(uint32_t len) {
  if (g_recording) g_aad_now += len;
}
void RecordGcmEnd() {
  if (!g_recording) return;
  // Messages are compared by data plus AAD, and both figures are taken from the same message: 1000
  // + 20 replaces 600 + 13. On a tie the earlier one stays.
  if (g_gcm_now + g_aad_now > g_record.gcm_bytes + g_record.gcm_aad) {
    g_record.gcm_bytes = g_gcm_now;
    g_record.gcm_aad = g_aad_now;
  }
  g_gcm_now = g_aad_now = 0;
}
void RecordRsa(const VaelRsaOaepInfo *info) {
  if (!g_recording) return;
  g_record.rsa++;
  // The hash of the latest call that passed an info wins.
  if (info != nullptr) g_record.rsa_hash = info->hashAlgorithm;
}
void RecordEcdsa() {
  if (g_recording) g_record.ecdsa++;
}
void RecordRandom(uint32_t len) {
  // Summed over all encryption passes; TokenFloor::Run divides by the number of RSA calls.
  if (g_recording) g_record.random_bytes += len;
}

void SetAeadCapture(bool on) {
  g_capture = on;
  g_captured.clear();
}
// The pointer refers to the live buffer, so the next captured segment or SetAeadCapture can
// invalidate it.
const uint8_t *PlatformCapture(uint64_t *length) {
  *length = g_captured.size();
  return g_captured.data();
}

}  // namespace bench

using bench::kCrypto;
using bench::kLog;
using bench::kOther;
using bench::kServices;
using bench::Timed;

// One wrapper per platform operation: __wrap_<name> times __real_<name>.
#define LT_WRAP(area, ret, name, params, ...)                     \
  extern "C" ret __real_##name params;                            \
  extern "C" ret __wrap_##name params {                           \
    return Timed<area>(__real_##name __VA_OPT__(, ) __VA_ARGS__); \
  }

// Recorded operations: LT_WRAP_NOTE runs `note` before timing the call.
#define LT_WRAP_NOTE(area, note, ret, name, params, ...)          \
  extern "C" ret __real_##name params;                            \
  extern "C" ret __wrap_##name params {                           \
    note;                                                         \
    return Timed<area>(__real_##name __VA_OPT__(, ) __VA_ARGS__); \
  }

LT_WRAP_NOTE(kCrypto, bench::RecordHash(a, l), int, vael_hash,
             (uint32_t a, const uint8_t *d, uint32_t l, uint8_t *o, uint32_t n), a, d, l, o, n)
LT_WRAP(kCrypto, int, vael_cipher_init, (uint32_t a, VaelCipherCtx **c), a, c)
LT_WRAP(kCrypto, int, vael_cipher_set_param,
        (VaelCipherCtx * c, uint32_t p, const void *v, uint32_t s), c, p, v, s)
LT_WRAP_NOTE(kCrypto, bench::RecordCbc(il), int, vael_cipher_encrypt,
             (VaelCipherCtx * c, const uint8_t *i, uint32_t il, uint8_t *o, uint32_t *ol), c, i, il,
             o, ol)
LT_WRAP(kCrypto, int, vael_cipher_free_ctx, (VaelCipherCtx * c), c)
LT_WRAP(kCrypto, int32_t, vael_SW_Cipher_Init, (VaelSWCipher * *c, uint32_t a), c, a)
LT_WRAP_NOTE(kCrypto, if (p == VAEL_SW_PARAM_AAD) bench::RecordAad(l), int32_t,
             vael_SW_Cipher_SetParam, (VaelSWCipher * c, uint32_t p, const void *v, uint32_t l), c,
             p, v, l)
LT_WRAP(kCrypto, int32_t, vael_SW_Cipher_GetParam,
        (VaelSWCipher * c, uint32_t p, void *v, uint32_t *l), c, p, v, l)
LT_WRAP_NOTE(kCrypto, bench::RecordAad(l), int32_t, vael_SW_AE_UpdateAAD,
             (VaelSWCipher * c, const void *a, uint32_t l), c, a, l)
LT_WRAP_NOTE(kCrypto, bench::RecordGcmEnd(), int32_t, vael_SW_Cipher_DeInit, (VaelSWCipher * c), c)
LT_WRAP(kCrypto, int32_t, vael_ECC_hash_to_bigval, (VaelBigVal * o, const uint8_t *d, uint32_t l),
        o, d, l)
LT_WRAP_NOTE(kCrypto, bench::RecordEcdsa(), int32_t, vael_SW_ECDSA_Sign,
             (const VaelBigVal *d, const VaelBigVal *k, VaelECDSASig *s), d, k, s)
LT_WRAP_NOTE(kCrypto, bench::RecordRsa(i), int, vael_rsa_encrypt,
             (const VAELRSAKey *k, uint32_t p, const VaelRsaOaepInfo *i, const uint8_t *in,
              uint32_t il, uint8_t *o, uint32_t *ol),
             k, p, i, in, il, o, ol)
LT_WRAP_NOTE(kCrypto, bench::RecordRandom(l), uint32_t, vael_prng_getdata,
             (uint8_t * o, uint32_t l), o, l)
LT_WRAP(kLog, int, vael_log_level_recorded, (int level), level)
LT_WRAP(kCrypto, int, vael_secure_message,
        (uint32_t s, uint32_t c, const uint8_t *i, uint32_t il, uint8_t *o, uint32_t *ol), s, c, i,
        il, o, ol)
LT_WRAP(kCrypto, int, vael_authenticate_decrypt_message,
        (uint32_t s, uint32_t c, const uint8_t *i, uint32_t il, uint8_t *o, uint32_t *ol), s, c, i,
        il, o, ol)

LT_WRAP(kOther, void *, vael_malloc, (uint32_t s), s)
LT_WRAP(kOther, void *, vael_realloc, (void *b, uint32_t s), b, s)
LT_WRAP(kOther, void, vael_free, (void *b), b)
LT_WRAP(kOther, int, vael_util_init_s_bigint, (VaelSBigInt * *o), o)
LT_WRAP(kOther, void, vael_util_free_s_bigint, (VaelSBigInt * n), n)
LT_WRAP(kOther, uint64_t, vael_get_uptime, (void), )
LT_WRAP(kOther, int, time_getutcsec, (VaelUtcTime * o), o)
LT_WRAP(kOther, int32_t, vael_sfs_open, (const char *p, uint32_t f), p, f)
LT_WRAP(kOther, int32_t, vael_sfs_getSize, (int32_t fd, uint32_t *s), fd, s)
LT_WRAP(kOther, int32_t, vael_sfs_read, (int32_t fd, uint8_t *b, uint32_t l), fd, b, l)
LT_WRAP(kOther, int32_t, vael_sfs_write, (int32_t fd, const uint8_t *b, uint32_t l), fd, b, l)
LT_WRAP(kOther, int32_t, vael_sfs_close, (int32_t fd), fd)
LT_WRAP(kOther, int, vael_fuse_read, (uint32_t a, uint32_t f, VaelFuseRow *r, uint32_t *s), a, f, r,
        s)
LT_WRAP(kOther, int, vael_cfg_getpropval,
        (const char *n, uint32_t s, uint32_t f, void *b, uint32_t l, uint32_t *w), n, s, f, b, l, w)
LT_WRAP(kOther, int, vael_request_service,
        (uint32_t id, const void *q, uint32_t ql, void *r, uint32_t rl), id, q, ql, r, rl)

// The AEAD data calls also hand their plaintext to the capture.
extern "C" int32_t __real_vael_SW_AE_UpdateData(VaelSWCipher *c, const VaelIOSegList *in,
                                                VaelIOSegList *out);
extern "C" int32_t __wrap_vael_SW_AE_UpdateData(VaelSWCipher *c, const VaelIOSegList *in,
                                                VaelIOSegList *out) {
  // Outside Timed, so copying the plaintext is not charged to crypto.
  bench::Capture(in);
  return Timed<kCrypto>(__real_vael_SW_AE_UpdateData, c, in, out);
}
extern "C" int32_t __real_vael_SW_AE_FinalData(VaelSWCipher *c, const VaelIOSegList *in,
                                               VaelIOSegList *out);
extern "C" int32_t __wrap_vael_SW_AE_FinalData(VaelSWCipher *c, const VaelIOSegList *in,
                                               VaelIOSegList *out) {
  // The final call can carry data too, and leaving it out would cut the tail off the capture and
  // the recorded size.
  bench::Capture(in);
  return Timed<kCrypto>(__real_vael_SW_AE_FinalData, c, in, out);
}

// A variadic call cannot be forwarded: the line goes to the host log's own
// va_list form, which is all the real operation does.
extern "C" __attribute__((format(printf, 2, 3))) void __wrap_vael_log(int level, const char *fmt,
                                                                      ...) {
  va_list ap;
  va_start(ap, fmt);
  // The lambda uses ap by reference, which works because Timed runs it before va_end.
  Timed<kLog>([&] { host::log_v(level, fmt, ap); });
  va_end(ap);
}

// Service objects come back as timed proxies.
extern "C" int __real_vael_open(uint32_t id, VaelObject *out);
extern "C" int __wrap_vael_open(uint32_t id, VaelObject *out) {
  const int r = Timed<kServices>(__real_vael_open, id, out);
  // Wrapped only on success, when the slot holds an object; the caller then uses the proxy as if
  // it were the service.
  if (r == 0 && out != nullptr) *out = bench::Wrap(*out);
  return r;
}
extern "C" int __real_vael_open_singleton(uint32_t id, VaelObject *out);
extern "C" int __wrap_vael_open_singleton(uint32_t id, VaelObject *out) {
  const int r = Timed<kServices>(__real_vael_open_singleton, id, out);
  // Opening a singleton repeatedly yields the same proxy as long as the real function and context
  // are unchanged.
  if (r == 0 && out != nullptr) *out = bench::Wrap(*out);
  return r;
}
