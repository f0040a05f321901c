// The device-information service of an emulated device (platform singleton 12).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

struct DeviceInfoConfig {
  uint64_t hwid = 0x000A50E1;  // the TA reads the low 32 bits
  uint32_t hw_version = 0x00020001;
  uint32_t oem_id = 0x0000004A;
  std::vector<uint8_t> pk_hash = std::vector<uint8_t>(32, 0x3C);
  std::string os_version = "TZ.BF.4.5.1.c2-00042 :abu24-06";
  std::string fw_version = "BSP.4.5.1.c2-00042 :abu24-06";
  uint64_t device_id = 0x0123456789ABCDEFull;
  // A value's name ("hwid", "hw_version", "oem_id", "pk_hash", "os_version",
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
