#include "platform/host/peers/rtic.h"

#include <cstring>

#include "platform/host/control/control.h"
#include "platform/host/peers/cbor_build.h"
#include "platform/invoke.h"

namespace host {
namespace {

constexpr int32_t kBadCall = -1;
constexpr int32_t kOpenFailed = -2;
constexpr int32_t kReportFailed = -3;
constexpr int32_t kTooSmall = -4;

RticConfig g_config;
RticObserved g_observed;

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

RticConfig &rtic_config() {
  return g_config;
}
RticObserved &rtic_observed() {
  return g_observed;
}

void install_rtic(RticConfig cfg) {
  g_config = std::move(cfg);
  g_observed = RticObserved{};
  services().add(kRticServiceId, rtic_open);
}

std::vector<uint8_t> rtic_report_for_request(uint64_t request) {
  std::vector<uint8_t> out;
  cbor_map(out, 3);
  cbor_text(out, "integrity");
  cbor_bool(out, true);
  cbor_text(out, "type");
  cbor_text(out, "live");
  cbor_text(out, "request");
  cbor_uint(out, request);
  return out;
}

}  // namespace host
