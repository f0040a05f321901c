#include "tests/support/fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "context/options.h"
#include "context/result.h"
#include "context/trusted_time.h"
#include "lt_cms_config.h"
#include "lt_cose_config.h"
#include "platform/host/control/control.h"
#include "tests/support/cbor_reader.h"
#include "tests/support/certs.h"
#include "tests/support/token_open.h"

namespace lt_test {

namespace {

namespace fs = std::filesystem;

// Seed and clocks are pinned so that a faulty run repeats the calls of the clean run up to the
// fault; otherwise the nth call could be a different one.
constexpr uint64_t kRngSeed = 0x5eed;
constexpr uint64_t kUptimeMs = 5000;
constexpr uint32_t kUtcSeconds = 1700000500;
// The trusted time every sweep starts from, as an earlier client set it.
constexpr uint64_t kTrustedTimeBase = 1700000000;

// Points asked together with a more specific one for the same call
// ("vael_open" then "vael_open:77"): the specific one is failed instead.
bool IsAlias(const std::string &point, const std::map<std::string, uint64_t> &calls) {
  // For "vael_open" the key "vael_open:77" qualifies: the prefix matches, index 9 is a colon and
  // only digits follow. A suffix such as ":killed" is not numeric and does not make its prefix an
  // alias.
  for (const auto &[other, n] : calls)
    if (other.size() > point.size() + 1 && other.compare(0, point.size(), point) == 0 &&
        other[point.size()] == ':' &&
        other.find_first_not_of("0123456789", point.size() + 1) == std::string::npos)
      return true;
  return false;
}

// Every injection the calls of a clean run offer: each call of each point
// (aliases aside), failing once and then for good.
std::vector<Injection> InjectionsOf(const std::map<std::string, uint64_t> &calls) {
  std::vector<Injection> out;
  for (const auto &[point, n] : calls) {
    if (IsAlias(point, calls)) continue;
    for (uint64_t nth = 1; nth <= n; nth++)
      for (bool persistent : {false, true}) out.push_back(Injection{point, nth, persistent});
  }
  return out;
}

void Inject(const Injection &inj) {
  host::faults().fail(inj.point, static_cast<uint32_t>(inj.nth), inj.persistent ? 0 : 1);
}

// The device's persistent state: every file under its directory, and the
// TA-wide trusted time.
struct DeviceState {
  std::map<std::string, Bytes> files;
  uint64_t trusted_time = 0;
  bool operator==(const DeviceState &) const = default;
};

DeviceState Snapshot(const EmulatedDevice &device) {
  DeviceState s;
  for (const auto &e : fs::recursive_directory_iterator(device.dir())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    // Paths are stored relative to the device directory, so states compare by name and
    // ClearKilledWrites can rebuild the full path.
    s.files[fs::relative(e.path(), device.dir()).string()] =
        Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The TA's clock advances with the (pinned) uptime only.
  GetTime(&s.trusted_time);
  return s;
}

// The first pass finds files removed or changed since a, the second those that exist only in b.
// Equal states give an empty string.
std::string Describe(const DeviceState &a, const DeviceState &b) {
  std::string out;
  for (const auto &[path, bytes] : a.files) {
    auto it = b.files.find(path);
    if (it == b.files.end())
      out += " " + path + " removed;";
    else if (it->second != bytes)
      out += " " + path + " changed;";
  }
  for (const auto &[path, bytes] : b.files)
    if (a.files.count(path) == 0)
      out += " " + path + " created (" + std::to_string(bytes.size()) + " bytes);";
  if (a.trusted_time != b.trusted_time)
    out +=
        " trusted time " + std::to_string(a.trusted_time) + " -> " + std::to_string(b.trusted_time);
  return out;
}

// Takes the temporary files a killed write leaves (".<name>.new-...") out of
// the state and the device, checking each is a whole copy of what was
// being written (a salt: 16 bytes).
void ClearKilledWrites(DeviceState *state, const EmulatedDevice &device, const std::string &what) {
  for (auto it = state->files.begin(); it != state->files.end();) {
    const fs::path path(it->first);
    const std::string name = path.filename().string();
    if (name.size() > 1 && name[0] == '.' && name.find(".new-") != std::string::npos) {
      EXPECT_EQ(it->second.size(), 16u) << what << ": " << it->first;
      fs::remove(device.dir() / path);
      // Erasing invalidates the current iterator, so the loop continues from the one erase
      // returns.
      it = state->files.erase(it);
    } else {
      ++it;
    }
  }
}

std::string Join(const ClaimKeys &keys) {
  // An empty set gives "{}", and the keys 1:a and 2:b give "{1:a,2:b}", so sets can be compared
  // and reported as text.
  std::string out;
  for (const auto &k : keys) out += (out.empty() ? "" : ",") + k;
  return "{" + out + "}";
}

ClaimKeys KeysOf(const ClaimEntries &entries) {
  ClaimKeys keys;
  for (const auto &[k, v] : entries) keys.insert(k);
  return keys;
}

// The entries of both whose values differ, but for those that may vary.
ClaimKeys Changed(const ClaimEntries &clean, const ClaimEntries &run, const ClaimKeys &varying) {
  ClaimKeys changed;
  for (const auto &[k, v] : run) {
    auto it = clean.find(k);
    if (it != clean.end() && it->second != v && varying.count(k) == 0) changed.insert(k);
  }
  return changed;
}

// The changed entries with both values, for a failure message.
std::string ShowChanged(const ClaimEntries &clean, const ClaimEntries &run) {
  std::string out;
  for (const std::string &k : Changed(clean, run, {}))
    out += "\n    " + k + ": " + ToHex(clean.at(k)) + " -> " + ToHex(run.at(k));
  return out;
}

// LT_SWEEP_SHARD overrides the caller's values, and without it they stay as they are. Shards count
// from 0: "1/4" is the second of four and "4/4" is rejected. Refusing n == 0 protects the modulo
// in SweepOpen and the loop step in RunFaultSweep.
bool ParseShard(uint32_t *shard, uint32_t *shards) {
  const char *env = std::getenv("LT_SWEEP_SHARD");
  if (env == nullptr) return true;
  unsigned k = 0, n = 0;
  if (std::sscanf(env, "%u/%u", &k, &n) != 2 || n == 0 || k >= n) return false;
  *shard = k;
  *shards = n;
  return true;
}

// Open and close run on the TA-sized stack as every operation does.
int32_t OpenOnTaStack(TokenClient *c, const host::CredentialsConfig &caller, size_t *peak_stack) {
  int32_t r = -1;
  *peak_stack = std::max(*peak_stack, host::run_on_ta_stack([&] { r = c->Open(caller); }));
  return r;
}
void CloseOnTaStack(TokenClient *c, size_t *peak_stack) {
  *peak_stack = std::max(*peak_stack, host::run_on_ta_stack([&] { c->Close(); }));
}

// One token object and its device, driven the same way for every run.
class Sweeper {
 public:
  explicit Sweeper(const SweepScenario &s) : s_(s), device_(s.facts) {
    device_.Install();
    // Uptime is pinned before SetTime because the trusted clock advances with it, and all of this
    // precedes the open.
    host::clock().set_uptime_ms(kUptimeMs);
    host::clock().set_utc(kUtcSeconds, 0);
    SetTime(kTrustedTimeBase);
    if (OpenOnTaStack(&client_, s.caller, &peak_stack_) != 0)
      throw std::runtime_error("the token object does not open");
  }
  ~Sweeper() {
    // The token object is closed while the device is still installed.
    CloseOnTaStack(&client_, &peak_stack_);
    device_.Uninstall();
  }

  // Brings the device and the random source to the same starting point before a run. The salt is
  // removed after the scenario's hook, so a new device starts without one even if the hook left it
  // there.
  void Arrange(uint64_t seed = kRngSeed) {
    if (s_.arrange) s_.arrange(device_);
    if (s_.new_device) fs::remove(device_.salt());
    host::rng().set_deterministic(seed);
  }

  // Runs op on the TA-sized stack, keeping where the deepest one ran.
  int32_t OnTaStack(const std::function<int32_t()> &op, const char *name = "") {
    // The failing initial value keeps an operation that did not run from looking like a success.
    int32_t r = -1;
    const size_t used = host::run_on_ta_stack([&] { r = op(); });
    // Two maxima are kept: label_peak_ restarts with each Label, while peak_stack_ spans the life
    // of the object and records where it was reached.
    label_peak_ = std::max(label_peak_, used);
    if (used > peak_stack_) {
      peak_stack_ = used;
      peak_where_ = std::string(name) + " (" + run_label_ + ")";
    }
    return r;
  }
  // What the next runs are, for the deepest operation's report.
  void Label(std::string label) {
    run_label_ = std::move(label);
    label_peak_ = 0;
  }
  // The deepest operation since the last label.
  size_t label_peak() const { return label_peak_; }
  const std::string &peak_where() const { return peak_where_; }

  // The recipe from operation 5 (if any) to GetBytes of the whole token.
  TokenRun Run() {
    TokenRun run;
    auto step = [&](const char *name, const std::function<int32_t()> &op) {
      // After the first failure the remaining steps are skipped, so failed_op names the operation
      // that ended the run.
      if (run.result != 0) return;
      run.result = OnTaStack(op, name);
      if (run.result != 0) run.failed_op = name;
      // The counters are not reset between steps, so each entry holds running totals up to the end
      // of its operation. TokenRun::OpOf depends on this.
      std::map<std::string, uint64_t> calls;
      for (const auto &[point, n] : host::faults().all_calls()) calls[point] = n;
      run.calls_by_op.emplace_back(name, std::move(calls));
    };
    const TokenRecipe &r = s_.recipe;
    if (r.set_time_first) step("SetTime", [&] { return client_.SetTime(); });
    step("Start", [&] { return client_.Start(r.options, r.key_id, SweepRecipientCert()); });
    for (const RecipeItem &i : r.items)
      step("AddDataItem",
           [&] { return client_.AddItem(i.type, i.group, i.label, i.value, i.data); });
    uint64_t size = 0;
    step("GetSize", [&] { return client_.GetSize(&size); });
    step("GetBytes", [&] {
      int32_t rc = client_.GetBytes(0, static_cast<size_t>(size), &run.token);
      // A result of 0 with a length other than the one GetSize announced is turned into a failure.
      if (rc == 0 && run.token.size() != size) rc = -1;
      return rc;
    });
    // GetBytes can have filled the token before the length check failed it, so it is emptied here.
    if (run.result != 0) run.token.clear();
    return run;
  }

  // Kept apart from Run so that the caller can inspect the token context after a failure, before
  // Finish is called.
  int32_t Finish() {
    return OnTaStack([&] { return client_.Finish(); }, "Finish");
  }

  bool cms() const { return (s_.recipe.options & LUMIO_OPT_COSE) == 0; }
  bool test_keys() const { return (s_.recipe.options & LUMIO_OPT_TEST_KEYS) != 0; }
  TokenClient &client() { return client_; }
  EmulatedDevice &device() { return device_; }
  size_t peak_stack() const { return peak_stack_; }

 private:
  // Held by reference, so the scenario must outlive the Sweeper.
  const SweepScenario &s_;
  EmulatedDevice device_;
  TokenClient client_;
  size_t peak_stack_ = 0, label_peak_ = 0;
  std::string run_label_ = "first token", peak_where_;
};

// The open of the token object: out of memory is its only failure (10),
// and a failed open keeps nothing, the caller's credentials object included.
uint64_t SweepOpen(const SweepScenario &s, uint32_t shard, uint32_t shards, uint64_t *checked,
                   size_t *peak_stack) {
  std::map<std::string, uint64_t> calls;
  {
    host::faults().reset();
    TokenClient c;
    EXPECT_EQ(OpenOnTaStack(&c, s.caller, peak_stack), LUMIO_OK)
        << s.name << ": the token object does not open";
    for (const auto &[point, n] : host::faults().all_calls()) calls[point] = n;
    CloseOnTaStack(&c, peak_stack);
  }
  uint64_t injected = 0;
  for (const auto &[point, n] : calls) {
    for (uint64_t nth = 1; nth <= n; nth++) {
      for (bool persistent : {false, true}) {
        if (injected++ % shards != shard) continue;
        (*checked)++;
        const Injection inj{point, nth, persistent};
        const std::string what = s.name + ": open, " + inj.Describe();
        const size_t heap_before = host::heap().current();
        host::faults().reset();
        Inject(inj);
        TokenClient c;
        const int32_t r = OpenOnTaStack(&c, s.caller, peak_stack);
        host::faults().reset();
        EXPECT_EQ(point, "vael_malloc") << what << ": no rule; got " << r;
        EXPECT_EQ(r, static_cast<int32_t>(LUMIO_ERR_NO_MEMORY)) << what;
        EXPECT_FALSE(c.is_open()) << what;
        EXPECT_EQ(c.creds().retains(), c.creds().releases()) << what << ": credentials object kept";
        EXPECT_EQ(host::heap().current(), heap_before) << what;
      }
    }
  }
  return injected;
}

}  // namespace

std::string TokenRun::OpOf(const std::string &point, uint64_t nth) const {
  // Totals are cumulative, so the first operation whose count reaches nth made that call. With 3
  // allocations after Start and 5 after AddDataItem, the 4th belongs to AddDataItem. A call that
  // was never reached gives an empty string.
  for (const auto &[op, calls] : calls_by_op) {
    auto it = calls.find(point);
    if (it != calls.end() && it->second >= nth) return op;
  }
  return "";
}

std::string Injection::Describe() const {
  return (persistent ? "fail " + point + " #" + std::to_string(nth) + " and later"
                     : "fail " + point + " #" + std::to_string(nth));
}

EVP_PKEY *SweepRecipientKey() {
  return RsaKey(2048);
}

const Bytes &SweepRecipientCert() {
  // Built once because MakeX509 dates a certificate from the current time; a second one could
  // differ from the certificate the token was made for.
  static const Bytes cert = [] {
    CertParams p;
    p.name = {{"CN", "fault sweep recipient"}};
    p.serial = {0x17, 0xA0};
    return MakeCertDer(SweepRecipientKey(), p);
  }();
  return cert;
}

ClaimEntries TokenClaims(const Bytes &token, bool cms, bool test_keys) {
  Cbor payload;
  if (cms && test_keys) {
    payload = OpenCmsTokenWithCek(token, Bytes(32, LT_CFG_CMS_TEST_KEY_BYTE[0])).payload;
  } else if (cms) {
    const X509Ptr cert = ParseCert(SweepRecipientCert());
    payload = OpenCmsToken(token, SweepRecipientKey(), cert.get()).payload;
  } else if (test_keys) {
    payload = OpenCoseTokenWithCek(token, Bytes(32, LT_CFG_TEST_FILL_BYTE[0])).payload;
  } else {
    payload = OpenCoseToken(token, SweepRecipientKey()).payload;
  }
  ClaimEntries entries;
  for (const auto &[group, encoded] : payload.map) {
    const Cbor map = ParseCbor(encoded.bytes);
    const std::vector<std::string> keys = map.Keys();
    for (size_t i = 0; i < keys.size(); i++)
      entries[std::to_string(group.u) + ":" + keys[i]] = map.map[i].second.encoded;
  }
  return entries;
}

uint64_t RunCallSweep(const std::string &name, const std::function<uint32_t()> &call) {
  const size_t base_heap = host::heap().current();
  const size_t base_blocks = host::heap().live_blocks();
  host::faults().reset();
  const uint32_t clean = call();
  const std::map<std::string, uint64_t> calls = host::faults().all_calls();
  host::faults().reset();
  EXPECT_EQ(clean, static_cast<uint32_t>(LUMIO_OK)) << name << ": the clean call";
  uint64_t injected = 0;
  for (const Injection &inj : InjectionsOf(calls)) {
    Inject(inj);
    const uint32_t rc = call();
    host::faults().reset();
    injected++;
    const std::string what = name + ": " + inj.Describe() + " (result " + std::to_string(rc) + ")";
    EXPECT_EQ(host::heap().current(), base_heap) << what << ": heap not back";
    EXPECT_EQ(host::heap().live_blocks(), base_blocks) << what << ": blocks left";
  }
  std::printf("call sweep %s: %llu faults injected\n", name.c_str(),
              static_cast<unsigned long long>(injected));
  return injected;
}

SweepFigures RunFaultSweep(const SweepScenario &scenario, uint32_t shard, uint32_t shards) {
  SweepFigures fig;
  if (!ParseShard(&shard, &shards)) {
    ADD_FAILURE() << "LT_SWEEP_SHARD is not k/n";
    return fig;
  }
  host::reset_all();
  size_t open_stack = 0;
  fig.injected += SweepOpen(scenario, shard, shards, &fig.checked, &open_stack);
  Sweeper sw(scenario);
  const size_t base_heap = host::heap().current();
  const size_t base_blocks = host::heap().live_blocks();

  // A first token brings the device to its steady state (a salt once it is
  // made); the counted clean run after it must change nothing but what every
  // clean run changes.
  // Its own seed: a salt made again by a faulty run would not match it by chance.
  sw.Arrange(kRngSeed + 1);
  const TokenRun warm = sw.Run();
  EXPECT_EQ(warm.result, LUMIO_OK)
      << scenario.name << ": first clean token (" << warm.failed_op << ")";
  sw.Finish();

  sw.Arrange();
  const DeviceState before_clean = Snapshot(sw.device());
  // No token clears the trusted time an earlier client set (the checks
  // below then hold every run to this state).
  EXPECT_NE(before_clean.trusted_time, 0u)
      << scenario.name << ": a clean token cleared the trusted time";
  host::faults().reset();
  host::heap().reset_peak();
  host::heap().record_requests(true);
  sw.Label("clean token");
  TokenRun clean = sw.Run();
  clean.alloc_sizes = host::heap().requests();
  host::heap().record_requests(false);
  fig.peak_heap = host::heap().peak();
  fig.clean_stack = sw.label_peak();
  for (const auto &[point, n] : host::faults().all_calls()) fig.calls[point] = n;
  host::faults().reset();
  EXPECT_EQ(sw.Finish(), LUMIO_OK);
  const DeviceState after_clean = Snapshot(sw.device());
  EXPECT_EQ(clean.result, LUMIO_OK) << scenario.name << ": clean token (" << clean.failed_op << ")";
  if (clean.result != 0) return fig;
  ClaimEntries clean_entries;
  try {
    clean_entries = TokenClaims(clean.token, sw.cms(), sw.test_keys());
  } catch (const std::exception &e) {
    ADD_FAILURE() << scenario.name << ": the clean token does not open: " << e.what();
    return fig;
  }
  const ClaimKeys clean_claims = KeysOf(clean_entries);
  if (!scenario.new_device) {
    EXPECT_TRUE(before_clean == after_clean)
        << scenario.name
        << ": a clean token changed the device:" << Describe(before_clean, after_clean);
  }

  const std::vector<Injection> injections = InjectionsOf(fig.calls);
  fig.injected += injections.size();

  for (size_t i = shard; i < injections.size(); i += shards) {
    const Injection &inj = injections[i];
    fig.checked++;
    const std::string what = scenario.name + ": " + inj.Describe();
    sw.Arrange();
    sw.Label(inj.Describe());
    const DeviceState before = Snapshot(sw.device());
    host::faults().reset();
    Inject(inj);
    const TokenRun run = sw.Run();
    const bool hit = host::faults().calls(inj.point) >= inj.nth;
    host::faults().reset();

    // The documented outcome.
    std::optional<Outcome> want = scenario.rules ? scenario.rules(inj, clean) : std::nullopt;
    EXPECT_TRUE(hit) << what << ": the run no longer reaches the call";
    ClaimEntries entries;
    if (run.result == 0) {
      try {
        entries = TokenClaims(run.token, sw.cms(), sw.test_keys());
      } catch (const std::exception &e) {
        ADD_FAILURE() << what << ": result 0 but the token does not open: " << e.what();
      }
    }
    const ClaimKeys claims = KeysOf(entries);
    ClaimKeys absent;
    std::set_difference(clean_claims.begin(), clean_claims.end(), claims.begin(), claims.end(),
                        std::inserter(absent, absent.end()));
    const std::string got =
        (run.result == 0 ? "0 " + Join(absent) + " changed " +
                               Join(Changed(clean_entries, entries, scenario.varying))
                         : run.failed_op + " " + std::to_string(run.result));
    if (!want) {
      ADD_FAILURE() << what << ": no rule; got " << got << " in " << clean.OpOf(inj.point, inj.nth);
    } else if (want->result != 0) {
      EXPECT_EQ(run.failed_op + " " + std::to_string(run.result),
                want->op + " " + std::to_string(want->result))
          << what;
    } else {
      EXPECT_EQ(got, "0 " + Join(want->absent) + " changed " + Join(want->changed))
          << what << ShowChanged(clean_entries, entries);
      if (run.result == 0) {
        ClaimKeys extra;
        std::set_difference(claims.begin(), claims.end(), clean_claims.begin(), clean_claims.end(),
                            std::inserter(extra, extra.end()));
        EXPECT_TRUE(extra.empty()) << what << ": claims the clean token lacks " << Join(extra);
      }
    }

    // No token bytes unless the result is 0.
    if (run.result != 0) {
      EXPECT_EQ(sw.client().ctx().token.ptr, nullptr) << what << ": token bytes held";
      EXPECT_EQ(sw.client().ctx().token.len, 0u) << what << ": token length held";
      Bytes part;
      EXPECT_EQ(sw.OnTaStack([&] { return sw.client().GetBytes(0, 16, &part); }),
                static_cast<int32_t>(LUMIO_ERR_NO_TOKEN))
          << what;
    }
    EXPECT_EQ(sw.Finish(), LUMIO_OK) << what;
    EXPECT_EQ(host::heap().current(), base_heap) << what << ": heap not back after Finish";
    EXPECT_EQ(host::heap().live_blocks(), base_blocks) << what << ": blocks left after Finish";

    // Persistent state: as before, or as a clean run leaves it. A write cut
    // short as by a killed process leaves its temporary file beside the
    // target (never the target itself); it is checked and cleared here.
    DeviceState after = Snapshot(sw.device());
    if (inj.point == "storage:killed") ClearKilledWrites(&after, sw.device(), what);
    if (scenario.new_device) {
      auto salt = after.files.find("sfs/vendor/data/salt.txt");
      // None, a whole one, or the empty trace of a creation cut short (taken as none).
      EXPECT_TRUE(salt == after.files.end() || salt->second.size() == 16 || salt->second.empty())
          << what << ": salt left with " << salt->second.size() << " bytes";
      DeviceState rest = after, rest_before = before;
      rest.files.erase("sfs/vendor/data/salt.txt");
      rest_before.files.erase("sfs/vendor/data/salt.txt");
      EXPECT_TRUE(rest == rest_before) << what << ":" << Describe(rest_before, rest);
    } else {
      EXPECT_TRUE(after == before) << what << ":" << Describe(before, after);
    }

    // A clean token follows on the same object, from the state the failure left.
    host::rng().set_deterministic(kRngSeed);
    sw.Label("clean token after " + inj.Describe());
    const TokenRun next = sw.Run();
    EXPECT_EQ(next.result, LUMIO_OK) << what << ": the next clean token (" << next.failed_op << ")";
    if (next.result == 0) {
      try {
        const ClaimEntries next_entries = TokenClaims(next.token, sw.cms(), sw.test_keys());
        EXPECT_EQ(Join(KeysOf(next_entries)) + " changed " +
                      Join(Changed(clean_entries, next_entries, scenario.varying)),
                  Join(clean_claims) + " changed {}")
            << what << ShowChanged(clean_entries, next_entries);
      } catch (const std::exception &e) {
        ADD_FAILURE() << what << ": the next token does not open: " << e.what();
      }
    }
    EXPECT_EQ(sw.Finish(), LUMIO_OK);
    EXPECT_EQ(host::heap().current(), base_heap) << what << ": heap after the next token";
    if (::testing::Test::HasFailure() && std::getenv("LT_SWEEP_KEEP_GOING") == nullptr) break;
  }
  fig.peak_stack = std::max(sw.peak_stack(), open_stack);
  std::printf("sweep %s: clean token %s\n", scenario.name.c_str(), Join(clean_claims).c_str());
  std::printf(
      "sweep %s: %llu faults injected (%llu here), peak heap %zu bytes, peak stack %zu bytes "
      "(clean token %zu)\n",
      scenario.name.c_str(), static_cast<unsigned long long>(fig.injected),
      static_cast<unsigned long long>(fig.checked), fig.peak_heap, fig.peak_stack, fig.clean_stack);
  std::printf("sweep %s: deepest operation %s\n", scenario.name.c_str(),
              sw.peak_stack() >= open_stack ? sw.peak_where().c_str() : "the open");
  if (std::getenv("LT_SWEEP_VERBOSE") != nullptr)
    for (size_t i = 0; i < clean.alloc_sizes.size(); i++)
      std::printf("  allocation #%zu: %u bytes in %s\n", i + 1, clean.alloc_sizes[i],
                  clean.OpOf("vael_malloc", i + 1).c_str());
  for (const auto &[point, n] : fig.calls)
    std::printf("  %-36s %4llu calls%s\n", point.c_str(), static_cast<unsigned long long>(n),
                IsAlias(point, fig.calls) ? " (failed through its specific point)" : "");
  return fig;
}

}  // namespace lt_test
