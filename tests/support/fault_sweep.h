// The fault sweep: one whole token of a scenario run through the token
// object once cleanly, counting every allocation and every failable platform
// call by fault point, then run again with each of those calls failing in
// turn, once ("the nth") and persistently ("the nth and every later one").
// Every token operation runs on a stack of exactly the TA's size.
//
// For every injected failure the sweep checks the outcome the scenario's
// rules name for that fault (the exact result, or 0 with the named claims
// really absent and every other claim entry, label and value, as in the
// clean token but for the claims the rules name as changed), that no token bytes are held unless
// the result is 0, that Finish brings the heap back to where it was, that the device's persistent
// state (storage, secrets, trusted time) changed only as the clean run
// changes it, and that a clean token on the same object follows.
#pragma once
#include <openssl/evp.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/peers/credentials.h"
#include "tests/support/bytes.h"
#include "tests/support/device.h"
#include "tests/support/token_client.h"

namespace lt_test {

// One client item of a recipe.
struct RecipeItem {
  uint32_t type = 1;  // text
  uint32_t group = 1;
  std::string label;
  int64_t value = 0;
  Bytes data;
};

// One token as a client asks for it.
struct TokenRecipe {
  uint64_t options = 0;
  uint32_t key_id = 1;
  bool set_time_first = false;  // operation 5 before Start
  std::vector<RecipeItem> items;
};

// The top-level entries of a token's group maps, "<group>:<label>"
// ("1:Nonce", "3:RTIC", "4:DevID").
using ClaimKeys = std::set<std::string>;

// One injected failure.
struct Injection {
  std::string point;
  uint64_t nth = 1;         // the nth call of point in the run
  bool persistent = false;  // ... and every later call too
  std::string Describe() const;
};

// What one run of a recipe did.
struct TokenRun {
  std::string failed_op;  // "SetTime", "Start", "AddDataItem", "GetSize", "GetBytes"; empty: none
  int32_t result = 0;
  Bytes token;
  // After each operation, every fault point's calls so far.
  std::vector<std::pair<std::string, std::map<std::string, uint64_t>>> calls_by_op;
  // The size of every allocation request, in order (the clean run's).
  std::vector<uint32_t> alloc_sizes;
  // The operation during which the nth call of point came (empty: none).
  std::string OpOf(const std::string &point, uint64_t nth) const;
};

// Every top-level entry of a token's group maps, "<group>:<label>" -> the
// encoding of its value.
using ClaimEntries = std::map<std::string, Bytes>;

// The documented outcome of an injection.
struct Outcome {
  std::string op;      // the operation that fails; empty when result is 0
  int32_t result = 0;  // its result
  ClaimKeys absent;    // result 0: the claims the token lacks (compared with the clean token)
  ClaimKeys changed;   // result 0: the claims whose value differs from the clean token's
};

// How the scenario's rules answer an injection: the outcome, or nullopt for
// a fault the rules do not know (the sweep reports it).
using Rules = std::function<std::optional<Outcome>(const Injection &, const TokenRun &clean)>;

struct SweepScenario {
  std::string name;
  host::DeviceFacts facts = host::default_device_facts();
  host::CredentialsConfig caller;
  TokenRecipe recipe;
  Rules rules;
  // Called before every run (the clean one too), after the device is
  // installed: fuses, properties, a fresh salt state ...
  std::function<void(EmulatedDevice &)> arrange;
  // The salt is removed before every run: the first token of a new device.
  bool new_device = false;
  // Claims whose value may differ from run to run (a DevID from a salt made
  // of random bytes): compared by label only.
  ClaimKeys varying;
};

// The figures of one sweep.
struct SweepFigures {
  std::map<std::string, uint64_t> calls;  // fault point -> calls in the clean run
  uint64_t injected = 0;                  // injected failures (both kinds)
  uint64_t checked = 0;                   // of them run here (the shard's share)
  size_t peak_heap = 0;                   // clean run's high-water mark, token object included
  size_t peak_stack = 0;                  // deepest operation of any run
  size_t clean_stack = 0;                 // deepest operation of the counted clean token
};

// Runs the sweep of a scenario; every mismatch is a test failure naming the
// injection. shard/shards split the injections between processes (every
// shards-th injection starting at shard); LT_SWEEP_SHARD="k/n" overrides.
SweepFigures RunFaultSweep(const SweepScenario &scenario, uint32_t shard = 0, uint32_t shards = 1);

// A sweep of one call of the TA's interface that is not on a token's path
// (UCOSESign, say): run clean once, counting every fault point it asks, then
// again with each of those calls failing once and for good. call returns the
// call's result and frees what a successful call handed out. Every run must
// leave the heap where it was, block for block; a failed one must return an
// error. The number of faults injected.
uint64_t RunCallSweep(const std::string &name, const std::function<uint32_t()> &call);

// The recipient of every sweep token: an RSA-2048 key and its certificate.
EVP_PKEY *SweepRecipientKey();
const Bytes &SweepRecipientCert();

// The claims of a token opened as its recipient (either path; test keys:
// with the fixed content-encryption key), each with its value.
ClaimEntries TokenClaims(const Bytes &token, bool cms, bool test_keys);

}  // namespace lt_test
