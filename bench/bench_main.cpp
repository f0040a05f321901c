// lt_bench: where the TA stands against its limits and where its time goes,
// all as ratios measured in one run on the emulated device.
//
//   memory  peak TA heap / 163840 and peak TA stack / 30720 per operation,
//           and the largest client item the 65536-byte budget admits
//   speed   per-token latency, split into TA core and platform time
//   cbor    decoder and encoder throughput on a real token payload, and the
//           cost of the size-only pass against the real one
//   headline  the token against its crypto floor, the codecs against their
//           peers, the largest item and the full-budget heap (--json prints
//           only these, as one JSON object; --smoke measures each once)
//
// Google Benchmark runs the timed parts; its own table is shown with --verbose.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/bench_device.h"
#include "bench/cbor_payload.h"
#include "bench/peers.h"
#include "bench/platform_timing.h"
#include "bench/token_floor.h"
#include "bench/verify_floor.h"
#include "context/options.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/key_service.h"

namespace {

using bench::Bytes;

// ---- memory ------------------------------------------------------------------

struct OpMemory {
  // 0, or the first non-zero result among the operations merged into this record.
  int32_t result = 0;
  size_t heap_peak = 0;  // bytes in use at the high-water mark (absolute, not above a baseline)
  size_t stack = 0;
};

// Resets the high-water mark just before op runs on the emulated TA stack, so the peak belongs to
// this operation. Memory still held from earlier calls counts towards it.
template <typename F>
OpMemory Measure(F op) {
  OpMemory m;
  host::heap().reset_peak();
  m.stack = host::run_on_ta_stack([&] { m.result = op(); });
  m.heap_peak = host::heap().peak();
  return m;
}

// Merges field by field: the heap and stack maxima may come from different calls, and the first
// non-zero result is kept.
OpMemory Worst(OpMemory a, const OpMemory &b) {
  if (a.result == 0) a.result = b.result;
  a.heap_peak = std::max(a.heap_peak, b.heap_peak);
  a.stack = std::max(a.stack, b.stack);
  return a;
}

double HeapRatio(size_t bytes) {
  return static_cast<double>(bytes) / host::kTaHeapSize;
}
double StackRatio(size_t bytes) {
  return static_cast<double>(bytes) / host::kTaStackSize;
}

void PrintOp(const char *token, const char *op, const OpMemory &m) {
  std::printf("  %-9s %-12s %7zu  %5.3f   %6zu  %5.3f", token, op, m.heap_peak,
              HeapRatio(m.heap_peak), m.stack, StackRatio(m.stack));
  if (m.result != 0) std::printf("   result %d", m.result);
  std::printf("\n");
}

const lumio::ItemDescriptor kBlob{lumio::ItemType::Bytes, 1};

// Binary search for the largest "Blob" item AddDataItem accepts (and, with
// whole_token, that GetSize then turns into a token).
size_t LargestItem(lumio::TokenObject &o, const bench::TokenKind &k, const Bytes &cert,
                   bool whole_token) {
  size_t lo = 0, hi = 65536 + 1;  // lo fits, hi does not
  while (hi - lo > 1) {
    // Halves the gap while keeping lo accepted and hi refused. The first probe is (0 + 65537) / 2
    // = 32768; if that is accepted, the next is (32768 + 65537) / 2 = 49152. Size 0 is never
    // probed, so a result of 0 can also mean that every probe failed.
    const size_t mid = (lo + hi) / 2;
    Bytes data(mid, 0xA5);
    int32_t r = o.Start(k.options, k.key_id, cert);
    if (r == 0) r = o.AddDataItem(kBlob, "Blob", data);
    uint64_t size = 0;
    if (r == 0 && whole_token) r = o.GetSize(&size);
    // Ends the token after a refused probe as well, so that the next Start begins anew. Its result
    // plays no part in the search.
    o.Finish();
    (r == 0 ? lo : hi) = mid;
  }
  return lo;
}

// Prints two tables: the peaks of each operation on a typical token, then the largest single item
// for the kinds with real claims. Both use the session's one token object, so every token is
// finished before the next one starts.
void MemoryTable(bench::Session &s, const Bytes &cert) {
  std::printf(
      "Memory: peak TA heap / %zu B, peak TA stack / %zu B (stack includes the emulated\n"
      "platform's own code below the TA)\n",
      host::kTaHeapSize, host::kTaStackSize);
  std::printf("  %-9s %-12s %7s  %5s   %6s  %5s\n", "token", "operation", "heap B", "ratio",
              "stack B", "ratio");
  lumio::TokenObject &o = s.object();
  for (const bench::TokenKind &k : bench::TokenKinds()) {
    // Start, the items and GetSize are measured on one token, so a later row includes whatever
    // heap the earlier calls still hold. Printing waits until after Finish.
    OpMemory start = Measure([&] { return o.Start(k.options, k.key_id, cert); });
    OpMemory add;
    for (const bench::Item &i : bench::TypicalItems())
      add = Worst(add, Measure([&] { return o.AddDataItem(i.descriptor, i.label, i.data); }));
    uint64_t size = 0;
    OpMemory get = Measure([&] { return o.GetSize(&size); });
    o.Finish();
    PrintOp(k.name, "Start", start);
    PrintOp(k.name, "AddDataItem", add);
    PrintOp(k.name, "GetSize", get);
  }

  // The largest single client item: the one AddDataItem admits, and the one
  // that still makes a token.
  std::printf("Largest client item (one bytes item \"Blob\", 65536-byte item budget)\n");
  std::printf("  %-9s %-10s %8s  %-8s %7s  %5s   %6s  %5s  %s\n", "token", "limit", "data B",
              "GetSize", "heap B", "ratio", "stack B", "ratio", "token B");
  for (const bench::TokenKind &k : bench::TokenKinds()) {
    if (k.options & LUMIO_OPT_SIMULATED) continue;
    // The first round searches with AddDataItem alone, so GetSize may still fail at the size it
    // finds; the row then shows that result code instead of "ok".
    for (bool whole : {false, true}) {
      const size_t n = LargestItem(o, k, cert, whole);
      Bytes data(n, 0xA5);
      o.Start(k.options, k.key_id, cert);
      o.AddDataItem(kBlob, "Blob", data);
      uint64_t size = 0;
      OpMemory get = Measure([&] { return o.GetSize(&size); });
      o.Finish();
      // The string built for a failing result is a temporary that lives until the end of this full
      // statement, so its c_str() stays valid throughout the printf call.
      std::printf("  %-9s %-10s %8zu  %-8s %7zu  %5.3f   %6zu  %5.3f  %llu\n", k.name,
                  whole ? "token made" : "admitted", n,
                  get.result == 0 ? "ok" : ("rc " + std::to_string(get.result)).c_str(),
                  get.heap_peak, HeapRatio(get.heap_peak), get.stack, StackRatio(get.stack),
                  static_cast<unsigned long long>(size));
    }
  }
}

// ---- speed -------------------------------------------------------------------

// Sums over the tokens made with platform timing on.
struct Split {
  // Start of the first operation to the end of Finish, summed over tokens. The four op_ns
  // intervals join up without gaps, so their shares of this total add up to 1.
  double total_ns = 0;
  double op_ns[4] = {};  // Start, AddDataItem (all), GetSize, GetBytes + Finish
  bench::PlatformTimes platform;
  uint64_t tokens = 0;
};
// Keyed by the token kind's name: BM_TokenSplit adds to it and SpeedTable reads it.
std::map<std::string, Split> g_split;
const char *const kAreaNames[bench::kAreas] = {"crypto", "services", "log", "other"};
// Keyed by the registered benchmark name, such as "token/cose". Collector fills it and Seconds
// reads it.
std::map<std::string, double> g_seconds;  // per iteration, from the benchmark runs

// This and g_session point at locals of Run, which sets them before any benchmark starts and
// outlives them all. The benchmark functions receive just the token kind as an argument.
const Bytes *g_cert = nullptr;
bench::Session *g_session = nullptr;

// Runs without platform timing: its time is the plain latency that SpeedTable prints in
// microseconds.
void BM_Token(benchmark::State &state, const bench::TokenKind *kind) {
  const auto items = bench::TypicalItems();
  for (auto _ : state) {
    if (g_session->MakeToken(*kind, *g_cert, items) != 0) {
      // SkipWithError marks the run as failed but does not leave the loop, hence the break.
      state.SkipWithError("token failed");
      break;
    }
  }
}

// The same token with every platform call timed, and its operations apart.
void BM_TokenSplit(benchmark::State &state, const bench::TokenKind *kind) {
  const auto items = bench::TypicalItems();
  lumio::TokenObject &o = g_session->object();
  Split s;
  Bytes token;
  // Switched off again after the loop, ahead of the early return, so that the plain benchmarks do
  // not pay for the timing.
  bench::SetPlatformTiming(true);
  for (auto _ : state) {
    // Five stamps bound four intervals: t[i + 1] - t[i] is operation i, with the item loop counted
    // as one operation.
    uint64_t t[5];
    t[0] = bench::MonotonicNs();
    int32_t r = o.Start(kind->options, kind->key_id, *g_cert);
    t[1] = bench::MonotonicNs();
    for (const bench::Item &i : items)
      if (r == 0) r = o.AddDataItem(i.descriptor, i.label, i.data);
    t[2] = bench::MonotonicNs();
    uint64_t size = 0;
    if (r == 0) r = o.GetSize(&size);
    t[3] = bench::MonotonicNs();
    uint64_t copied = 0;
    // Falls into the fourth interval, so growing the buffer is charged to GetBytes. The vector
    // outlives the loop and allocates again when a token exceeds its capacity.
    token.resize(size);
    if (r == 0) r = o.GetBytes(0, token, &copied);
    o.Finish();
    t[4] = bench::MonotonicNs();
    if (r != 0) {
      state.SkipWithError("token failed");
      break;
    }
    for (int i = 0; i < 4; i++) s.op_ns[i] += static_cast<double>(t[i + 1] - t[i]);
    s.total_ns += static_cast<double>(t[4] - t[0]);
    s.tokens++;
  }
  s.platform = bench::PlatformTimesNow();
  bench::SetPlatformTiming(false);
  // Without a finished token the ratios below would divide by zero. No entry is added to g_split
  // either, which SpeedTable shows as "(no result)".
  if (s.tokens == 0) return;
  for (int a = 0; a < bench::kAreas; a++)
    state.counters[kAreaNames[a]] = static_cast<double>(s.platform.ns[a]) / s.total_ns;
  // Every invocation adds up: the ratios are over all tokens timed this way.
  Split &all = g_split[kind->name];
  all.total_ns += s.total_ns;
  for (int i = 0; i < 4; i++) all.op_ns[i] += s.op_ns[i];
  for (int a = 0; a < bench::kAreas; a++) {
    all.platform.ns[a] += s.platform.ns[a];
    all.platform.calls[a] += s.platform.calls[a];
  }
  all.tokens += s.tokens;
}

// ---- cbor --------------------------------------------------------------------

bench::Payload g_payload;
// Output area of the encoder benchmarks, sized by CapturePayload to exactly the payload's length.
Bytes g_area;

// The throughput counts the payload plus its group maps, the same sum that CborTable uses. The
// encoder's figure below counts the payload alone.
void BM_CborDecode(benchmark::State &state) {
  size_t bytes = g_payload.bytes.size();
  for (const auto &g : g_payload.groups) bytes += g.size();
  for (auto _ : state) benchmark::DoNotOptimize(bench::DecodePayload(g_payload));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_CborEncode(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(bench::EncodePayload(g_payload, g_area.data(), g_area.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_payload.bytes.size()));
}

// Size-only and real passes in turn, timed in blocks, so that both see the
// same machine: their ratio is what two-pass output costs.
constexpr int kPassBlock = 16;
// Never reset, so the ratio covers every invocation of the benchmark, including the short ones
// Google Benchmark makes to find its iteration count.
double g_size_only_ns = 0, g_real_ns = 0;

void BM_CborTwoPass(benchmark::State &state) {
  // An iteration is 16 size-only passes followed by 16 real ones. Three clock reads are thus
  // spread over 32 passes, and a slow spell of the machine tends to hit both sides.
  for (auto _ : state) {
    const uint64_t t0 = bench::MonotonicNs();
    for (int i = 0; i < kPassBlock; i++)
      benchmark::DoNotOptimize(
          bench::EncodePayload(g_payload, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY));
    const uint64_t t1 = bench::MonotonicNs();
    for (int i = 0; i < kPassBlock; i++)
      benchmark::DoNotOptimize(bench::EncodePayload(g_payload, g_area.data(), g_area.size()));
    const uint64_t t2 = bench::MonotonicNs();
    g_size_only_ns += static_cast<double>(t1 - t0);
    g_real_ns += static_cast<double>(t2 - t1);
  }
  state.counters["size_only/real"] = g_real_ns > 0 ? g_size_only_ns / g_real_ns : 0;
}

// Keeps every run's time per iteration; shows Google Benchmark's table only
// when asked.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(bool show) : show_(show) {}
  // Returning false here would make Google Benchmark run nothing, so the quiet case answers true.
  bool ReportContext(const Context &c) override {
    return show_ ? benchmark::ConsoleReporter::ReportContext(c) : true;
  }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      // Also keeps the division below from dividing by zero. A benchmark without a usable run gets
      // no entry, and Seconds then returns 0.
      if (r.error_occurred || r.iterations == 0) continue;
      // Means and medians carry the same function name as the repetitions they summarise and would
      // otherwise compete with them for the minimum.
      if (r.run_type == Run::RT_Aggregate) continue;
      // The fastest repetition: the machine's other load only ever slows a run.
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      // emplace stores t if the name is new and otherwise returns the existing entry untouched.
      // Repetitions of 5, 4 and 6 µs therefore leave 4.
      auto [it, fresh] = g_seconds.emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    if (show_) benchmark::ConsoleReporter::ReportRuns(runs);
  }

 private:
  bool show_;
};

// 0 stands for "not measured"; both tables test for it before they divide.
double Seconds(const std::string &name) {
  auto it = g_seconds.find(name);
  return it == g_seconds.end() ? 0 : it->second;
}

// Joins two separate measurements. The microseconds come from the plain benchmark, while the
// shares are relative to the split benchmark's own total, which includes the cost of timing the
// platform calls. Multiplying a share by the printed latency is therefore an approximation.
void SpeedTable() {
  const double timer = bench::TimedCallCostNs();
  std::printf("Speed: one token (Start, 3 items, GetSize, GetBytes, Finish)\n");
  std::printf("  %-9s %8s | %5s %5s %5s %5s | %6s %8s %5s %5s %7s | %5s\n", "token", "us", "Start",
              "Items", "GetSz", "Bytes", "crypto", "services", "log", "other", "TA core", "timer");
  for (const bench::TokenKind &k : bench::TokenKinds()) {
    auto it = g_split.find(k.name);
    // Seconds to nanoseconds; the print divides by 1e3 for microseconds. For example, 0.0005 s
    // becomes 500000 ns and prints as 500.0.
    const double plain = Seconds(std::string("token/") + k.name) * 1e9;
    if (it == g_split.end() || plain == 0) {
      std::printf("  %-9s (no result)\n", k.name);
      continue;
    }
    const Split &s = it->second;
    const double n = static_cast<double>(s.tokens);
    double share[bench::kAreas], platform = 0;
    uint64_t calls = 0;
    // Total of timed platform calls, for the "timer" column: the estimated part of the split total
    // spent on timing itself. With 50 ns a call, 1000 calls and a total of 1000000 ns it shows
    // 0.05.
    for (uint64_t c : s.platform.calls) calls += c;
    for (int a = 0; a < bench::kAreas; a++) {
      share[a] = static_cast<double>(s.platform.ns[a]) / s.total_ns;
      platform += share[a];
    }
    // "TA core" is not measured directly: it is what remains of the total once the platform shares
    // are taken off, so time not caught by a platform timer lands there.
    std::printf("  %-9s %8.1f | %5.3f %5.3f %5.3f %5.3f | %6.3f %8.3f %5.3f %5.3f %7.3f | %5.2f\n",
                k.name, plain / 1e3, s.op_ns[0] / s.total_ns, s.op_ns[1] / s.total_ns,
                s.op_ns[2] / s.total_ns, s.op_ns[3] / s.total_ns, share[bench::kCrypto],
                share[bench::kServices], share[bench::kLog], share[bench::kOther], 1 - platform,
                timer * static_cast<double>(calls) / s.total_ns);
    std::printf("  %-9s platform calls per token:", "");
    for (int a = 0; a < bench::kAreas; a++)
      std::printf(" %s %.0f", kAreaNames[a], static_cast<double>(s.platform.calls[a]) / n);
    std::printf("\n");
  }
}

void CborTable() {
  size_t bytes = g_payload.bytes.size();
  for (const auto &g : g_payload.groups) bytes += g.size();
  const double dec = Seconds("cbor/decode"), enc = Seconds("cbor/encode");
  std::printf(
      "CBOR on the COSE token's payload (%zu B payload, %zu B with its group maps, %zu "
      "items)\n",
      g_payload.bytes.size(), bytes, g_payload.items);
  // The claims it carries: the labels of each group map's entries.
  bool open = false;
  // A level 1 step starts a new line with the group's number, and the level 2 steps after it add
  // their labels to that line. Other levels are passed over. The open flag tells whether an
  // earlier line still needs its newline.
  for (const bench::EncodeStep &st : g_payload.steps) {
    if (st.level == 1) {
      std::printf("%s  group %lld:", open ? "\n" : "", static_cast<long long>(st.item.label.i64));
      open = true;
    } else if (st.level == 2) {
      std::printf(" %s", st.text_label.c_str());
    }
  }
  if (open) std::printf("\n");
  // The divisors used below; if one is 0, its benchmark gave no result, for instance because a
  // filter left it out.
  if (dec == 0 || enc == 0 || g_real_ns == 0) {
    std::printf("  (no result)\n");
    return;
  }
  // Bytes over seconds, then over 1e6. If 2000 bytes with 100 items take 0.00001 s, this prints
  // 200.0 MB/s and 100.0 ns/item.
  std::printf("  decode %7.1f MB/s  %6.1f ns/item\n", static_cast<double>(bytes) / dec / 1e6,
              dec * 1e9 / static_cast<double>(g_payload.items));
  // The encoder's cost is divided by its steps, not by the decoder's item count, so the two
  // ns/item figures have different bases.
  std::printf("  encode %7.1f MB/s  %6.1f ns/item\n",
              static_cast<double>(g_payload.bytes.size()) / enc / 1e6,
              enc * 1e9 / static_cast<double>(g_payload.steps.size()));
  // Two-pass output costs (size-only + real) / real, which is 1 + ratio: a ratio of 0.25 prints as
  // 1.25x.
  const double ratio = g_size_only_ns / g_real_ns;
  std::printf("  size-only pass / real pass   %5.3f  (two-pass output costs %.2fx one pass)\n",
              ratio, 1 + ratio);
}

// The COSE token's signed payload, caught on its way into AES-GCM.
bool CapturePayload(bench::Session &s, const Bytes &cert) {
  // Capturing has to be on before the token is made. It stays on until the payload has been
  // parsed, since p merely points at the captured bytes, and goes off before the failure return.
  bench::SetAeadCapture(true);
  const int32_t r = s.MakeToken(bench::TokenKinds()[0], cert, bench::TypicalItems());
  uint64_t n = 0;
  const uint8_t *p = bench::PlatformCapture(&n);
  const bool ok = r == 0 && bench::PayloadFromSign1(p, n, &g_payload);
  bench::SetAeadCapture(false);
  if (!ok) return false;
  // The area starts as zeros, so bytes the encoder failed to write would show up in the
  // comparison. Matching the real payload byte for byte proves that the encoder benchmark does the
  // work of a real token.
  g_area.assign(g_payload.bytes.size(), 0);
  if (bench::EncodePayload(g_payload, g_area.data(), g_area.size()) != g_payload.bytes.size() ||
      g_area != g_payload.bytes) {
    std::fprintf(stderr, "lt_bench: the encoder does not remake the payload byte for byte\n");
    return false;
  }
  return bench::DecodePayload(g_payload);
}

// ---- headline figures ------------------------------------------------------------

// The rows whose token is set against its floor. The first four are the
// paths and signing key IDs with the typical items; then each path (key ID 9)
// with one "Blob" item of 0, 1 KiB, 16 KiB and the whole item budget (65528
// bytes: the budget less the label and the item's head, keyed 64KiB); a new
// recipient for every token (fresh_recipient); the key service deriving the
// device key for every request (fresh_derivation).
struct FloorRow {
  std::string key;
  bench::TokenKind kind;
  bool cms;
  size_t blob = SIZE_MAX;  // one item of this many bytes; SIZE_MAX: the typical items
  bool fresh_recipient = false;
  bool fresh_derivation = false;
  bool all_levels = true;  // also measured with every log level recorded
};

constexpr uint64_t kCoseOptions = LUMIO_OPT_COSE | LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION;
constexpr uint64_t kCmsOptions = LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION;
constexpr size_t kBudgetBlob = 65528;  // 65536 - 5 ("Blob" and its head) - 3 (the data's head)

const std::vector<FloorRow> &FloorRows() {
  static const std::vector<FloorRow> rows = [] {
    std::vector<FloorRow> r = {
        {"cose/1", {"cose/1", kCoseOptions, 1}, false},
        {"cose/9", {"cose/9", kCoseOptions, 9}, false},
        {"cose/11", {"cose/11", kCoseOptions, 11}, false},
        {"cms/9", {"cms/9", kCmsOptions, 9}, true},
    };
    const std::pair<const char *, size_t> sizes[] = {
        {"0KiB", 0}, {"1KiB", 1024}, {"16KiB", 16384}, {"64KiB", kBudgetBlob}};
    for (const bool cms : {false, true}) {
      const bench::TokenKind kind = {cms ? "cms/9" : "cose/9", cms ? kCmsOptions : kCoseOptions, 9};
      for (const auto &[name, bytes] : sizes) {
        FloorRow row{std::string(kind.name) + "/" + name, kind, cms, bytes};
        row.all_levels = false;
        r.push_back(row);
      }
      FloorRow fresh{std::string(kind.name) + "/fresh_recipient", kind, cms};
      fresh.fresh_recipient = true;
      fresh.all_levels = false;
      r.push_back(fresh);
    }
    FloorRow derive{"cose/9/fresh_derivation", {"cose/9", kCoseOptions, 9}, false};
    derive.fresh_derivation = true;
    derive.all_levels = false;
    r.push_back(derive);
    return r;
  }();
  return rows;
}

std::vector<bench::Item> RowItems(const FloorRow &row) {
  if (row.blob == SIZE_MAX) return bench::TypicalItems();
  return {{kBlob, "Blob", Bytes(row.blob, 0xA5)}};
}

// Recipients for the fresh rows: more than the host keeps imported keys of,
// taken in turn, so that every token meets a key it has not imported.
struct Recipients {
  std::vector<Bytes> certs;
  std::vector<bench::TokenFloor::RsaPublic> keys;
};
const Recipients &FreshRecipients() {
  static const Recipients r = [] {
    Recipients out;
    for (int i = 0; i < 8; i++) {
      out.certs.push_back(bench::MakeRecipientCert(2048));
      out.keys.push_back(bench::TokenFloor::RsaPublicOf(out.certs.back()));
      if (out.keys.back().n.empty()) throw std::runtime_error("fresh recipient key");
    }
    return out;
  }();
  return r;
}

struct Headline {
  std::map<std::string, double> floor_debug_off, floor_all_levels;
  std::map<std::string, double> token_us_debug_off;  // for scale
  std::map<int, double> cms;
  bench::CborRatios cbor;
  bench::X509Ratios x509;
  std::map<std::string, size_t> largest;
  std::map<std::string, double> peak;
  std::map<std::string, double> verify_floor;  // bench/verify_floor.h
};

// Token time / floor time, the two made in turn.
double FloorRatio(bench::Session &s, bench::TokenFloor &floor, const FloorRow &row,
                  const Bytes &cert, const bench::PairTiming &t, double *token_us) {
  const auto items = RowItems(row);
  const Recipients *fresh = row.fresh_recipient ? &FreshRecipients() : nullptr;
  host::key_service().keep_derived = !row.fresh_derivation;
  size_t next_token = 0, next_floor = 0;
  auto token = [&] {
    const Bytes &c = fresh ? fresh->certs[next_token++ % fresh->certs.size()] : cert;
    return s.MakeToken(row.kind, c, items);
  };
  bench::TokenFloor::Extra extra;
  extra.derive_device_key = row.fresh_derivation;
  bench::SetCryptoRecording(true);
  const int32_t r = token();
  const bench::CryptoRecord rec = bench::RecordedCrypto();
  bench::SetCryptoRecording(false);
  auto floor_run = [&] {
    if (fresh) extra.fresh_recipient = &fresh->keys[next_floor++ % fresh->keys.size()];
    return floor.Run(rec, row.cms, extra);
  };
  if (r != 0 || !floor_run()) {
    host::key_service().keep_derived = true;
    throw std::runtime_error("token or floor of " + row.key);
  }
  const double ratio = bench::RatioInTurn([&] { token(); }, [&] { floor_run(); }, t);
  if (token_us != nullptr) {
    const uint64_t t0 = bench::MonotonicNs();
    token();
    *token_us = static_cast<double>(bench::MonotonicNs() - t0) / 1e3;
  }
  host::key_service().keep_derived = true;
  return ratio;
}

// Heap high-water mark of a whole token (Start to GetSize) whose one item
// takes the whole item budget, over the TA heap; a token that does not fit
// in the heap fails the run.
double FullBudgetPeak(lumio::TokenObject &o, const bench::TokenKind &k, const Bytes &cert) {
  const size_t admitted = LargestItem(o, k, cert, false);
  host::heap().reset_peak();
  const size_t base = host::heap().current();
  Bytes data(admitted, 0xA5);
  int32_t r = o.Start(k.options, k.key_id, cert);
  if (r == 0) r = o.AddDataItem(kBlob, "Blob", data);
  uint64_t size = 0;
  if (r == 0) r = o.GetSize(&size);
  const size_t peak = host::heap().peak() - base;
  o.Finish();
  if (r != 0) throw std::runtime_error(std::string("full-budget token of ") + k.name);
  return HeapRatio(peak);
}

Headline MeasureHeadline(bench::Session &s, const Bytes &cert, const bench::PairTiming &t) {
  Headline h;
  bench::TokenFloor floor(cert);
  for (const FloorRow &row : FloorRows()) {
    host::logs().set_debug(false);
    double us = 0;
    h.floor_debug_off[row.key] = FloorRatio(s, floor, row, cert, t, &us);
    h.token_us_debug_off[row.key] = us;
    if (!row.all_levels) continue;
    host::logs().set_debug(true);
    h.floor_all_levels[row.key] = FloorRatio(s, floor, row, cert, t, nullptr);
  }
  host::logs().set_debug(false);
  h.cms = bench::CmsVsOpenSsl(cert, t);
  h.cbor = bench::CborVsLibcbor(g_payload, bench::CredentialMap(), t);
  h.x509 = bench::X509VsPeers(t);
  h.verify_floor = bench::VerifyFloorRatios(s, t);
  for (const bench::TokenKind &k : bench::TokenKinds()) {
    if (k.options & LUMIO_OPT_SIMULATED) continue;
    h.largest[k.name] = LargestItem(s.object(), k, cert, true);
    h.peak[k.name] = FullBudgetPeak(s.object(), k, cert);
  }
  return h;
}

// Turns a map into a one-line JSON object, with whole numbers as they are and other values to four
// decimals. Key 4 with value 1.5 and suffix "KiB" gives {"4KiB": 1.5000}. Keys are not escaped, so
// they must not contain quotes or backslashes.
template <typename K, typename V>
std::string JsonObject(const std::map<K, V> &m, const char *suffix = "") {
  std::string out = "{";
  for (const auto &[k, v] : m) {
    // Anything beyond the opening brace means an entry is already there, so the separator goes
    // before the second and later ones.
    if (out.size() > 1) out += ", ";
    char buf[96];
    if constexpr (std::is_integral_v<V>)
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    else
      std::snprintf(buf, sizeof buf, "%.4f", v);
    // The choice has to be made at compile time: std::to_string does not accept a string key, nor
    // does std::string's constructor accept an integer one.
    if constexpr (std::is_integral_v<K>)
      out += "\"" + std::to_string(k) + suffix + "\": " + buf;
    else
      out += "\"" + std::string(k) + suffix + "\": " + buf;
  }
  return out + "}";
}

std::string JsonText(const Headline &h) {
  std::string out = "{\n";
  char buf[160];
  auto row = [&](const char *key, const std::string &value) {
    if (out.size() > 2) out += ",\n";
    out += std::string("  \"") + key + "\": " + value;
  };
  auto number = [&](double v) {
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return std::string(buf);
  };
  row("token_floor_ratio", JsonObject(h.floor_debug_off));
  row("token_floor_ratio_all_levels", JsonObject(h.floor_all_levels));
  row("token_us", JsonObject(h.token_us_debug_off));
  row("cms_vs_openssl", JsonObject(h.cms, "KiB"));
  row("cbor_encode_vs_libcbor", number(h.cbor.encode));
  row("cbor_decode_vs_libcbor", number(h.cbor.decode));
  row("x509_vs_openssl", number(h.x509.openssl));
  row("x509_vs_openssl_without_key", number(h.x509.openssl_without_key));
  row("x509_vs_mbedtls", number(h.x509.mbedtls));
  row("largest_item", JsonObject(h.largest));
  row("peak_heap_ratio", JsonObject(h.peak));
  row("verify_floor_ratio", JsonObject(h.verify_floor));
  return out + "\n}\n";
}

void PrintHeadline(const Headline &h) {
  std::printf("Headline (ratios measured in turn in this run; below 1: faster than the other)\n");
  std::printf("  token / crypto floor       debug off  all levels   token us (debug off)\n");
  for (const FloorRow &row : FloorRows()) {
    const auto all = h.floor_all_levels.find(row.key);
    std::printf("    %-24s %9.3f  ", row.key.c_str(), h.floor_debug_off.at(row.key));
    if (all != h.floor_all_levels.end())
      std::printf("%10.3f", all->second);
    else
      std::printf("%10s", "");
    std::printf("   %8.1f\n", h.token_us_debug_off.at(row.key));
  }
  std::printf("  CMSEnvelopedData (size pass + real pass) / OpenSSL CMS_encrypt\n");
  for (const auto &[kib, r] : h.cms) std::printf("    %2d KiB %23.3f\n", kib, r);
  std::printf("  CBOR encoder / libcbor (token payload) %8.3f\n", h.cbor.encode);
  std::printf("  CBOR decoder / libcbor (payload, groups, credential map) %6.3f\n", h.cbor.decode);
  std::printf("  X.509 (%zu CA certificates, %.0f ns each), ours /\n", h.x509.certificates,
              h.x509.ours_ns);
  std::printf("    OpenSSL d2i_X509 + getters (decodes the public key too)  %8.4f\n",
              h.x509.openssl);
  std::printf("    OpenSSL d2i_X509 + getters, the key left undecoded       %8.4f\n",
              h.x509.openssl_without_key);
  std::printf("    mbedTLS mbedtls_x509_crt_parse_der (decodes the key too)  %8.4f\n",
              h.x509.mbedtls);
  std::printf("  largest single item that still makes a token: cose %zu B, cms %zu B\n",
              h.largest.at("cose"), h.largest.at("cms"));
  std::printf("  peak heap / %zu with the whole item budget: cose %.3f, cms %.3f\n",
              host::kTaHeapSize, h.peak.at("cose"), h.peak.at("cms"));
  std::printf("  verify + appraise / crypto floor: cose %.3f, cms %.3f\n",
              h.verify_floor.at("cose"), h.verify_floor.at("cms"));
}

bool g_verbose = false;
bool g_json = false;
bool g_debug_off = false;  // --debug-off: the tables with the debug level not recorded
bool g_smoke = false;
const char *g_loop_kind = nullptr;  // --loop KIND: tokens only, for a profiler
const char *g_json_out = nullptr;   // --json-out FILE: the tables, and the headline as JSON there

int Run() {
  bench::Device device;
  bench::Session session;
  const Bytes cert = bench::MakeRecipientCert(2048);
  g_cert = &cert;
  g_session = &session;

  // Every token kind must work before anything is measured.
  for (const bench::TokenKind &k : bench::TokenKinds()) {
    const int32_t r = session.MakeToken(k, cert, bench::TypicalItems());
    if (r != 0) {
      std::fprintf(stderr, "lt_bench: the %s token fails with %d\n", k.name, r);
      return 1;
    }
  }
  if (!CapturePayload(session, cert)) {
    std::fprintf(stderr, "lt_bench: could not take the COSE payload apart\n");
    return 1;
  }

  if (g_loop_kind != nullptr) {
    // One thing for ten seconds, nothing else: tokens of one kind with the
    // debug level off, or the CBOR encoder or decoder on the payload.
    const uint64_t end = bench::MonotonicNs() + 10000000000ull;
    if (std::strcmp(g_loop_kind, "cbor/encode") == 0) {
      Bytes area(g_payload.bytes.size());
      while (bench::MonotonicNs() < end)
        for (int i = 0; i < 1000; i++) bench::EncodePayload(g_payload, area.data(), area.size());
      return 0;
    }
    if (std::strcmp(g_loop_kind, "cbor/decode") == 0) {
      while (bench::MonotonicNs() < end)
        for (int i = 0; i < 1000; i++) bench::DecodePayload(g_payload);
      return 0;
    }
    host::logs().set_debug(getenv("LT_LOOP_DEBUG") != nullptr);
    for (const FloorRow &row : FloorRows()) {
      if (row.key != g_loop_kind) continue;
      const auto items = RowItems(row);
      const Recipients *fresh = row.fresh_recipient ? &FreshRecipients() : nullptr;
      host::key_service().keep_derived = !row.fresh_derivation;
      for (size_t i = 0; bench::MonotonicNs() < end; i++)
        session.MakeToken(row.kind, fresh ? fresh->certs[i % fresh->certs.size()] : cert, items);
      return 0;
    }
    std::fprintf(stderr,
                 "lt_bench: --loop takes a token_floor_ratio key, cbor/encode or cbor/decode\n");
    return 2;
  }
  if (g_json || g_smoke) {
    bench::PairTiming t;
    if (g_smoke) t.rounds = 1;
    std::fputs(JsonText(MeasureHeadline(session, cert, t)).c_str(), stdout);
    return 0;
  }

  host::logs().set_debug(!g_debug_off);
  MemoryTable(session, cert);

  for (const bench::TokenKind &k : bench::TokenKinds()) {
    benchmark::RegisterBenchmark((std::string("token/") + k.name).c_str(), BM_Token, &k)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("split/") + k.name).c_str(), BM_TokenSplit, &k)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("cbor/decode", BM_CborDecode);
  benchmark::RegisterBenchmark("cbor/encode", BM_CborEncode);
  benchmark::RegisterBenchmark("cbor/two-pass", BM_CborTwoPass);
  Collector reporter(g_verbose);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  SpeedTable();
  CborTable();
  const Headline h = MeasureHeadline(session, cert, bench::PairTiming{});
  PrintHeadline(h);
  if (g_json_out != nullptr) {
    FILE *f = std::fopen(g_json_out, "w");
    if (f == nullptr || std::fputs(JsonText(h).c_str(), f) < 0 || std::fclose(f) != 0) {
      std::fprintf(stderr, "lt_bench: cannot write %s\n", g_json_out);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args;
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--verbose") == 0)
      g_verbose = true;
    else if (std::strcmp(argv[i], "--json") == 0)
      g_json = true;
    else if (std::strcmp(argv[i], "--debug-off") == 0)
      g_debug_off = true;
    else if (std::strcmp(argv[i], "--smoke") == 0)
      g_smoke = true;
    else if (std::strcmp(argv[i], "--loop") == 0 && i + 1 < argc)
      g_loop_kind = argv[++i];
    else if (std::strcmp(argv[i], "--json-out") == 0 && i + 1 < argc)
      g_json_out = argv[++i];
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

  try {
    return Run();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "lt_bench: %s\n", e.what());
    return 1;
  }
}
