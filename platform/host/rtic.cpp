#include "platform/host/rtic.h"

#include <cstring>
#include <string>

#include "platform/host/control.h"
#include "shell/platform/invoke.h"

namespace host {
namespace {

constexpr int32_t kBadCall = -1;
constexpr int32_t kOpenFailed = -2;
constexpr int32_t kReportFailed = -3;
constexpr int32_t kTooSmall = -4;

RticConfig g_config;
RticObserved g_observed;

void put_head(std::vector<uint8_t> &out, uint8_t major, uint64_t n) {
  const uint8_t m = static_cast<uint8_t>(major << 5);
  if (n < 24) {
    out.push_back(static_cast<uint8_t>(m | n));
    return;
  }
  int bytes = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x100000000ull ? 4 : 8;
  out.push_back(static_cast<uint8_t>(m | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27)));
  for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void put_text(std::vector<uint8_t> &out, const std::string &s) {
  put_head(out, 3, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

int32_t rtic_invoke(void *, uint32_t op, VaelArg *args, uint32_t counts) {
  if (op == VAEL_OP_RELEASE) {
    g_observed.releases++;
    return 0;
  }
  if (op == VAEL_OP_RETAIN) return 0;
  if (op != kRticOpReport || counts != VaelCounts(1, 1) || args == nullptr ||
      args[0].b.size != sizeof(uint64_t) || args[0].b.ptr == nullptr) {
    g_observed.bad_calls.push_back(op);
    return kBadCall;
  }
  uint64_t request = 0;
  std::memcpy(&request, args[0].b.ptr, sizeof request);
  VaelBuf &out = args[1].b;
  g_observed.requests.push_back(request);
  g_observed.capacities.push_back(out.size);
  if (faults().should_fail("rtic_report")) {
    out.size = 0;
    return kReportFailed;
  }
  if (g_config.report_result != 0) {
    out.size = 0;
    return g_config.report_result;
  }
  std::vector<uint8_t> report = g_config.report;
  if (report.empty() && g_config.report_from_request) report = rtic_report_for_request(request);
  if (report.size() > out.size) {
    out.size = 0;
    return kTooSmall;
  }
  if (!report.empty()) std::memcpy(out.ptr, report.data(), report.size());
  out.size = g_config.reported_size ? *g_config.reported_size : report.size();
  return 0;
}

int rtic_open(VaelObject *out) {
  g_observed.open_attempts++;
  if (g_config.open_failures == kRticOpenAlways) return kOpenFailed;
  if (g_config.open_failures > 0) {
    g_config.open_failures--;
    return kOpenFailed;
  }
  g_observed.opens++;
  *out = VaelObject{rtic_invoke, &g_config};
  return 0;
}

}  // namespace

RticConfig &rtic_config() { return g_config; }
RticObserved &rtic_observed() { return g_observed; }

void install_rtic(RticConfig cfg) {
  g_config = std::move(cfg);
  g_observed = RticObserved{};
  services().add(kRticServiceId, rtic_open);
}

std::vector<uint8_t> rtic_report_for_request(uint64_t request) {
  std::vector<uint8_t> out;
  put_head(out, 5, 3);
  put_text(out, "integrity");
  out.push_back(0xF5);  // true
  put_text(out, "type");
  put_text(out, "live");
  put_text(out, "request");
  put_head(out, 0, request);
  return out;
}

}  // namespace host
