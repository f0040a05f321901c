// The device-information service of an emulated device (platform singleton 12).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host/peers/device_identity.h"

namespace host {

constexpr uint32_t kDeviceInfoServiceId = 12;

// Operations of the service.
constexpr uint32_t kDevInfoOpHwid = 1;
constexpr uint32_t kDevInfoOpVersion = 3;  // input: u32 component
constexpr uint32_t kDevInfoOpOemId = 4;
constexpr uint32_t kDevInfoOpHwVersion = 5;
constexpr uint32_t kDevInfoOpPkHash = 6;
constexpr uint32_t kDevInfoOpDeviceId = 7;
constexpr uint32_t kDevInfoComponentFirmware = 2;
constexpr uint32_t kDevInfoComponentOs = 3;

// Result of a call with the wrong counts word or buffer sizes, or an output
// buffer too small for the value.
constexpr int32_t kDevInfoBadArgs = -2;

// The identity it answers, and how it misbehaves on request.
struct DeviceInfoConfig : DeviceIdentity {
  // A value's name ("hw_id", "hw_version", "oem_id", "pk_hash", "os_version",
  // "fw_version", "device_id") -> the result its operation answers instead of
  // the value. A fault point "device_info:<name>" fails the next read with 1.
  std::map<std::string, int32_t> fail;
  // A value's name -> the output size its operation reports instead of the
  // size it wrote (a service that misreports).
  std::map<std::string, uint64_t> reported_size;
  // The singleton opens but hands out an object without an invoke function.
  bool null_invoke = false;
};

// Registers singleton 12 answering from config (replacing an earlier one).
void install_device_info(const DeviceInfoConfig &config);
// The configuration the installed service answers from; changes apply at once.
DeviceInfoConfig &device_info();

}  // namespace host
