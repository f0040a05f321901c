#include "sweep_scenarios.h"

#include <algorithm>
#include <optional>
#include <string>

#include "context/options.h"
#include "context/result.h"
#include "tests/support/feature_table.h"

namespace sweep {

namespace {

using lt_test::Injection;
using lt_test::Outcome;
using lt_test::RecipeItem;
using lt_test::SweepScenario;
using lt_test::TokenRun;

constexpr uint64_t kCose = LUMIO_OPT_COSE;
constexpr int32_t kOk = LUMIO_OK;

// What decides an outcome beyond the fault point itself.
struct Traits {
  bool cms = false;
  bool ta_caller = false;
  bool key_reads_device_id =
      false;                 // signing key IDs 9 and 11: the key identifier needs the device ID
  bool key_service = false;  // signing key ID 9: the device key comes from the key service
  bool location = false;     // the location exchange draws the first random bytes
  bool new_device = false;   // the salt is made: the first random bytes are its
  // The fuse rows the feature claim reads, in order: blown or not.
  std::vector<bool> blown;
};

// Allocations whose failure the token survives: a run of consecutive
// requests of these sizes (found in the clean run, so that a change in the
// order or size of allocations is seen rather than misread), each leaving
// out the claims named.
struct SurvivableAllocations {
  std::vector<uint32_t> sizes;
  std::vector<lt_test::ClaimKeys> absent;   // per request
  std::vector<lt_test::ClaimKeys> changed;  // per request; none: no claim changes
};

// The index (from 0) of the first request of the run, or -1.
long FindRun(const std::vector<uint32_t> &requests, const std::vector<uint32_t> &sizes) {
  if (sizes.empty() || requests.size() < sizes.size()) return -1;
  for (size_t i = 0; i + sizes.size() <= requests.size(); i++)
    if (std::equal(sizes.begin(), sizes.end(), requests.begin() + static_cast<long>(i)))
      return static_cast<long>(i);
  return -1;
}

Outcome Fails(std::string op, uint32_t result) {
  return Outcome{std::move(op), static_cast<int32_t>(result), {}, {}};
}
// Result 0: the claims left out, and those whose value differs from the
// clean token's.
Outcome Succeeds(lt_test::ClaimKeys absent = {}, lt_test::ClaimKeys changed = {}) {
  return Outcome{"", kOk, std::move(absent), std::move(changed)};
}

// The device-information reads of the COSE path's identity claims in order,
// each through its own open of the singleton, with what a failed read
// leaves out and what it changes.
struct DeviceRead {
  const char *name;
  lt_test::ClaimKeys absent;
  lt_test::ClaimKeys changed;
};
const std::vector<DeviceRead> &DeviceReads() {
  static const std::vector<DeviceRead> reads = {
      {"hw_version", {"4:HWVers"}, {}},
      {"hw_id", {}, {"4:DevID"}},     // 0 stands in for the hardware ID
      {"oem_id", {}, {"4:OEMIDs"}},   // only the OEM ID inside "OEMIDs" is left out
      {"pk_hash", {}, {"4:OEMIDs"}},  // only the key hash inside "OEMIDs" is left out
      {"os_version", {"4:VAELVersion", "4:FWVersion"}, {}},
      {"fw_version", {"4:FWVersion"}, {}},
  };
  return reads;
}

std::optional<Outcome> Documented(const Traits &t, const SurvivableAllocations &survivable,
                                  const Injection &inj, const TokenRun &clean) {
  const std::string op = clean.OpOf(inj.point, inj.nth);
  const std::string &p = inj.point;
  if (p == "vael_malloc") {
    if (!survivable.sizes.empty()) {
      const long first = FindRun(clean.alloc_sizes, survivable.sizes);
      if (first < 0) return std::nullopt;
      const uint64_t at = inj.nth - 1 - static_cast<uint64_t>(first);
      if (inj.nth - 1 >= static_cast<uint64_t>(first) && at < survivable.sizes.size())
        // Persistently: the next allocation that the token needs fails too.
        return inj.persistent ? Fails(op, LUMIO_ERR_NO_MEMORY)
                              : Succeeds(survivable.absent[at], survivable.changed.empty()
                                                                    ? lt_test::ClaimKeys{}
                                                                    : survivable.changed[at]);
    }
    return Fails(op, LUMIO_ERR_NO_MEMORY);
  }
  if (p == "vael_util_init_s_bigint") return Fails(op, LUMIO_ERR_NO_MEMORY);
  // The caller's credentials: a refused "ccrd" query fails the fetch; a
  // refused "did" makes the caller a rich-OS client (a TA then has no
  // "ccrd" to give); "n" and "u" only drop a row of the TA claim, or make
  // the caller not the TEE kernel.
  if (p == "credentials:ccrd") return Fails(op, LUMIO_ERR_GENERAL);
  const lt_test::ClaimKeys taRow = t.ta_caller ? lt_test::ClaimKeys{"3:TA"} : lt_test::ClaimKeys{};
  if (p == "credentials:did")
    return t.ta_caller && op != "GetSize" ? Fails(op, LUMIO_ERR_GENERAL) : Succeeds({}, taRow);
  if (p == "credentials:n" || p == "credentials:u") return Succeeds({}, taRow);
  if (p == "time_getutcsec") return Succeeds();  // logged, the trusted time kept
  if (p == "rtic_report") return Succeeds({"3:RTIC"});
  if (p == "vael_open:70")
    return Succeeds(inj.persistent ? lt_test::ClaimKeys{"3:RTIC"} : lt_test::ClaimKeys{});
  // Device identity (COSE path): a failed read leaves its entry out; the
  // device ID itself is needed for the key identifier of keys 9 and 11.
  if (p == "vael_open_singleton:12" || p.rfind("device_info:", 0) == 0) {
    const std::vector<DeviceRead> &reads = DeviceReads();
    const bool open = p == "vael_open_singleton:12";
    const size_t at = open ? static_cast<size_t>(inj.nth - 1) : 0;
    // Keys 9 and 11 read the device ID after the identity claims' reads.
    const bool device_id = open ? t.key_reads_device_id &&
                                      (at == reads.size() || (inj.persistent && at < reads.size()))
                                : p == "device_info:device_id";
    if (device_id) return Fails(op, LUMIO_ERR_GENERAL);
    lt_test::ClaimKeys absent, changed;
    for (size_t i = 0; i < reads.size(); i++) {
      const bool failed = open ? (i == at || (inj.persistent && i > at))
                               : p == std::string("device_info:") + reads[i].name;
      if (!failed) continue;
      absent.insert(reads[i].absent.begin(), reads[i].absent.end());
      changed.insert(reads[i].changed.begin(), reads[i].changed.end());
    }
    return Succeeds(absent, changed);
  }
  // The key service (key 9) and signing (5.1): 44 and 36.
  if (p == "vael_open:110" || p.rfind("key_service:", 0) == 0 || p.rfind("key_object:", 0) == 0)
    return Fails(op, LUMIO_ERR_KEY_SERVICE);
  if (p == "vael_ECC_hash_to_bigval" || p == "vael_SW_ECDSA_Sign")
    return Fails(op, LUMIO_ERR_ECDSA);
  // Hashing: SHA-256 failures are 21, the SHA-1 of the device's public key
  // for the key identifier is 1.
  if (p == "vael_hash:3") return Fails(op, LUMIO_ERR_HASH);
  if (p == "vael_hash:2") return Fails(op, LUMIO_ERR_GENERAL);
  // Random bytes: the location nonce's loss only leaves the claim out, the
  // new salt's is 40; the encryption's are status 10 of COSE_Encrypt and 5
  // of CMS EnvelopedData, both result 1.
  if (p == "vael_prng_getdata") {
    if (t.location && inj.nth == 1 && !inj.persistent) return Succeeds({"3:Loc"});
    if (t.new_device && !t.cms && inj.nth == 1) return Fails(op, LUMIO_ERR_SALT);
    return Fails(op, LUMIO_ERR_GENERAL);
  }
  // Encryption: every cipher, AEAD and RSA step is 29.
  if (p.rfind("vael_SW_", 0) == 0 || p == "vael_rsa_encrypt" || p == "vael_cipher_init" ||
      p == "vael_cipher_set_param" || p == "vael_cipher_encrypt")
    return Fails(op, LUMIO_ERR_ENCRYPTION);
  if (p == "vael_cipher_free_ctx") return Succeeds();  // released all the same
  // The token signing service (CMS path).
  if (p == "vael_open:77") return Fails(op, LUMIO_ERR_GENERAL);
  if (p == "token_signing:key") return Fails(op, LUMIO_ERR_SIGN_SVC_13);
  if (p == "token_signing:sign") return Fails(op, LUMIO_ERR_ECDSA);
  // The salt. On a new device a read that fails once finds no salt and
  // creates it, and a create that fails once is tried again.
  if (p == "vael_sfs_open" && t.new_device && !inj.persistent) return Succeeds();
  if (p.rfind("vael_sfs_", 0) == 0) return Fails(op, LUMIO_ERR_SALT);
  // A salt creator killed before its new file is in place: the TA's create
  // fails (40), the signing service's is its status 14 (35).
  if (p == "storage:killed") return Fails(op, t.cms ? LUMIO_ERR_SIGN_SVC_14 : LUMIO_ERR_SALT);
  // Location: any failed exchange leaves the claim out.
  if (p == "vael_request_service:20480" || p == "vael_secure_message" ||
      p == "vael_authenticate_decrypt_message")
    return Succeeds({"3:Loc"});
  // Feature configuration: an unreadable fuse counts as not blown; an
  // unreadable force-disable list leaves the claim out (fail closed).
  if (p == "vael_fuse_read") {
    bool lost = false;  // a blown fuse read as not blown changes the claim
    for (size_t i = inj.nth - 1; i < t.blown.size() && (i == inj.nth - 1 || inj.persistent); i++)
      lost = lost || t.blown[i];
    return Succeeds({}, lost ? lt_test::ClaimKeys{"3:FeatureConfig"} : lt_test::ClaimKeys{});
  }
  if (p == "vael_cfg_getpropval") return Succeeds({"3:FeatureConfig"});
  return std::nullopt;
}

lt_test::Rules RulesFor(Traits t, SurvivableAllocations survivable = {}) {
  return [t, survivable](const Injection &inj, const TokenRun &clean) {
    return Documented(t, survivable, inj, clean);
  };
}
const char kFineLocation[] = "android.permission.ACCESS_FINE_LOCATION";

host::RichOsClient RichOs() {
  host::RichOsClient c;
  c.time_ms = lt_test::kClientTimeMs;
  c.certs = {lt_test::SweepRecipientCert()};
  c.permissions = {"android.permission.INTERNET", kFineLocation};
  return c;
}

std::vector<RecipeItem> Nonce() {
  return {RecipeItem{1, 1, "Nonce", 0, lt_test::Text("fault sweep")}};
}

SweepScenario Make(std::string name, host::CredentialsConfig caller, uint64_t options,
                   uint32_t key_id, Traits t = {}) {
  SweepScenario s;
  s.name = std::move(name);
  s.caller = std::move(caller);
  s.recipe.options = options;
  s.recipe.key_id = key_id;
  s.recipe.items = Nonce();
  t.cms = (options & kCose) == 0;
  t.key_reads_device_id = !t.cms && (key_id == 9 || key_id == 11);
  t.key_service = !t.cms && key_id == 9;
  s.rules = RulesFor(t);
  return s;
}

}  // namespace

const std::vector<SweepScenario> &Scenarios() {
  static const std::vector<SweepScenario> all = [] {
    std::vector<SweepScenario> v;
    const auto map = host::rich_os_client_credentials(RichOs(), host::CcrdForm::Map);
    const auto fixed = host::rich_os_client_credentials(RichOs(), host::CcrdForm::FixedRecord);
    v.push_back(Make("cose_key1", map, kCose, 1));
    v.push_back(Make("cose_key9", map, kCose, 9));
    v.push_back(Make("cose_key11", map, kCose, 11));
    v.push_back(Make("cose_test_key5", map, kCose | LUMIO_OPT_TEST_KEYS, 5));
    v.push_back(Make("cms", map, 0, 1));
    v.push_back(Make("cms_test_keys", map, LUMIO_OPT_TEST_KEYS, 5));
    v.push_back(Make("simulated", map, kCose | LUMIO_OPT_SIMULATED, 1));
    // Bit 31: the runtime-integrity report goes into a buffer on the heap.
    v.push_back(Make("minimal", map, kCose | LUMIO_OPT_MINIMAL, 1));
    v.push_back(Make("minimal_cms", map, LUMIO_OPT_MINIMAL, 1));
    {
      SweepScenario s = Make("rich_os_map", map, kCose | LUMIO_OPT_APP_CERT, 1);
      s.recipe.set_time_first = true;
      v.push_back(std::move(s));
    }
    v.push_back(Make("rich_os_fixed_record", fixed, kCose | LUMIO_OPT_APP_CERT, 1));
    {
      Traits t;
      t.ta_caller = true;
      SweepScenario s = Make("ta_caller", host::trusted_app_credentials(), kCose, 1, t);
      s.recipe.set_time_first = true;
      // The TA claim's row buffers ("Name", "UUID", "DID"): only that row is lost.
      s.rules = RulesFor(t, {{50, 16, 32}, {{}, {}, {}}, {{"3:TA"}, {"3:TA"}, {"3:TA"}}});
      s.recipe.items.push_back(RecipeItem{1, 3, "TaNote", 0, lt_test::Text("from a TA")});
      v.push_back(std::move(s));
    }
    {
      Traits t;
      t.location = true;
      SweepScenario s = Make("location", map, kCose | LUMIO_OPT_LOCATION, 1, t);
      s.facts.location = lt_test::FullLocationFix();
      v.push_back(std::move(s));
    }
    // The nonce's 18 estimated bytes and four byte strings of 9 + 16370,
    // 16370, 16370 and 16372 bytes: 65536, the whole budget, on both paths.
    for (uint64_t path : {kCose, uint64_t{0}}) {
      SweepScenario s =
          Make(path == kCose ? "full_item_budget" : "full_item_budget_cms", map, path, 1);
      for (size_t length : {16370, 16370, 16370, 16372})
        s.recipe.items.push_back(RecipeItem{2, 1, "Blob" + std::to_string(s.recipe.items.size()), 0,
                                            lt_test::Bytes(length, 0xB0)});
      v.push_back(std::move(s));
    }
    // The first token of a new device, on both paths: the TA makes the salt
    // on the COSE path, the token signing service on the CMS path.
    for (uint64_t path : {kCose, uint64_t{0}}) {
      Traits t;
      t.new_device = true;
      SweepScenario s = Make(path == kCose ? "new_device" : "new_device_cms", map, path, 1, t);
      s.new_device = true;
      // The service draws the salt after whatever random bytes the run drew
      // before it: a fault moves it, and the DevID with it.
      if (path != kCose) s.varying = {"4:DevID"};
      v.push_back(std::move(s));
    }
    return v;
  }();
  return all;
}

SweepScenario FeatureTableScenario() {
  SweepScenario s = Make("feature_table", host::rich_os_client_credentials(RichOs()), kCose, 9);
  // Reading the force-disable list (the property's buffer, the name array,
  // the one name) out of memory fails the token like every other allocation,
  // rather than leaving the claim out silently.
  Traits t;
  t.key_reads_device_id = t.key_service = true;
  t.blown = {true, false, true};  // InstallTestTableDevice's rows FeatA, FeatB, FeatC
  s.rules = RulesFor(t);
  s.arrange = [](lt_test::EmulatedDevice &) { lt_test::InstallTestTableDevice(); };

  return s;
}

}  // namespace sweep
