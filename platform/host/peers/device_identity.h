// What an emulated device says about itself: the values its device
// information service answers and device.json holds, with the built-in
// default device's values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct DeviceIdentity {
  uint64_t hw_id = 0x000A50E1;  // the TA reads the low 32 bits
  uint32_t hw_version = 0x00020001;
  uint32_t oem_id = 0x0000004A;
  std::vector<uint8_t> pk_hash = std::vector<uint8_t>(32, 0x3C);
  std::string os_version = "TZ.BF.4.5.1.c2-00042 :abu24-06";
  std::string fw_version = "BSP.4.5.1.c2-00042 :abu24-06";
  uint64_t device_id = 0x0123456789ABCDEFull;
};

}  // namespace host
