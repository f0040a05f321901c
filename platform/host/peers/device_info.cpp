#include "platform/host/peers/device_info.h"

#include <cstring>

#include "platform/host/control/control.h"
#include "platform/invoke.h"

namespace host {
namespace {

constexpr int32_t kFaultResult = 1;

DeviceInfoConfig &config() {
  static DeviceInfoConfig c;
  return c;
}

// The configured failure of a value, or a fault point's, or 0.
int32_t failure(const char *name) {
  if (faults().should_fail("device_info:", std::string_view(name))) return kFaultResult;
  auto it = config().fail.find(name);
  return it == config().fail.end() ? 0 : it->second;
}

int32_t answer(const char *name, VaelBuf *out, const void *value, size_t n) {
  if (int32_t r = failure(name); r != 0) return r;
  if (out->ptr == nullptr || out->size < n) return kDevInfoBadArgs;
  std::memcpy(out->ptr, value, n);
  auto it = config().reported_size.find(name);
  out->size = it == config().reported_size.end() ? n : it->second;
  return 0;
}

int32_t invoke(void *, uint32_t op, VaelArg *args, uint32_t counts) {
  if (op == VAEL_OP_RETAIN || op == VAEL_OP_RELEASE) return 0;  // a singleton lives on
  const DeviceInfoConfig &c = config();
  if (args == nullptr) return kDevInfoBadArgs;
  if (op == kDevInfoOpVersion) {
    if (counts != VaelCounts(1, 1) || args[0].b.size != sizeof(uint32_t) ||
        args[0].b.ptr == nullptr)
      return kDevInfoBadArgs;
    uint32_t component = 0;
    std::memcpy(&component, args[0].b.ptr, sizeof component);
    if (component == kDevInfoComponentOs)
      return answer("os_version", &args[1].b, c.os_version.data(), c.os_version.size());
    if (component == kDevInfoComponentFirmware)
      return answer("fw_version", &args[1].b, c.fw_version.data(), c.fw_version.size());
    return kDevInfoBadArgs;
  }
  if (counts != VaelCounts(0, 1)) return kDevInfoBadArgs;
  VaelBuf *out = &args[0].b;
  switch (op) {
    case kDevInfoOpHwid:
      if (out->size != sizeof(uint64_t)) return kDevInfoBadArgs;
      return answer("hw_id", out, &c.hw_id, sizeof c.hw_id);
    case kDevInfoOpOemId:
      if (out->size != sizeof(uint32_t)) return kDevInfoBadArgs;
      return answer("oem_id", out, &c.oem_id, sizeof c.oem_id);
    case kDevInfoOpHwVersion:
      if (out->size != sizeof(uint32_t)) return kDevInfoBadArgs;
      return answer("hw_version", out, &c.hw_version, sizeof c.hw_version);
    case kDevInfoOpPkHash:
      return answer("pk_hash", out, c.pk_hash.data(), c.pk_hash.size());
    case kDevInfoOpDeviceId:
      if (out->size != sizeof(uint64_t)) return kDevInfoBadArgs;
      return answer("device_id", out, &c.device_id, sizeof c.device_id);
    default:
      return kDevInfoBadArgs;
  }
}

}  // namespace

void install_device_info(const DeviceInfoConfig &cfg) {
  config() = cfg;
  services().add_singleton(kDeviceInfoServiceId, [](VaelObject *out) {
    *out = VaelObject{config().null_invoke ? nullptr : invoke, &config()};
    return 0;
  });
}

DeviceInfoConfig &device_info() {
  return config();
}

}  // namespace host
