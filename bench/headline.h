// The headline figures of lt_bench (--json prints them as one object, the
// tables end with them). Rows of their own, measured in another file, join
// through AddHeadline at static initialisation:
//
//   static const bool kAdded = bench::AddHeadline("verify_floor_ratio", [](auto &in) {...});
//
// and appear in --json, --smoke and the table in the order they were added,
// after the rows of bench_main.cpp.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_device.h"
#include "bench/peers.h"

namespace bench {

// What a row may use: the session with its token object, the recipient
// certificate, and how long each side of a pair runs (one round under --smoke).
struct HeadlineInputs {
  Session &session;
  const Bytes &recipient_cert;
  const PairTiming &timing;
};

// A row's figure as JSON text: a number or an object of numbers.
using HeadlineRow = std::function<std::string(const HeadlineInputs &)>;

// Adds a row under `key` (a key already taken is refused: false).
bool AddHeadline(const std::string &key, HeadlineRow row);

struct AddedHeadline {
  std::string key;
  HeadlineRow row;
};
const std::vector<AddedHeadline> &AddedHeadlines();

// "{"a": 1.0000, "b": 2.0000}" from keys and ratios, for a row's JSON.
std::string JsonRatios(const std::vector<std::pair<std::string, double>> &figures);

}  // namespace bench
