#include "tests/support/device.h"

#include <stdexcept>
#include <string>

#include "platform/host/control/control.h"
#include "platform/host/peers/location.h"
#include "platform/host/services/secure_channel.h"
#include "platform/host/services/storage.h"

namespace lt_test {

host::LocationFix FullLocationFix() {
  host::LocationFix f;
  f.latitude = 48.8566;
  f.longitude = 2.3522;
  f.accuracy = 12.5f;
  f.technology = 1;
  f.utc_ms = 1700000000123ull;
  f.altitude = 35.0f;
  f.bearing = 90.5f;
  f.speed = 1.25f;
  return f;
}

EmulatedDevice::EmulatedDevice(const host::DeviceFacts &facts) : temp_(std::in_place, "lt-device") {
  std::string error;
  if (!host::create_device(temp_->path() / "device", facts, &device_, &error))
    throw std::runtime_error("emulated device: " + error);
}

EmulatedDevice::EmulatedDevice(const std::filesystem::path &dir, const host::DeviceFacts &facts) {
  std::string error;
  const bool ok = std::filesystem::exists(dir / host::kDeviceFileName)
                      ? host::load_device(dir, host::SecretsMode::kCreateMissing, &device_, &error)
                      : host::create_device(dir, facts, &device_, &error);
  if (!ok) throw std::runtime_error("emulated device: " + error);
}

EmulatedDevice::~EmulatedDevice() {
  // This runs before the members are destroyed, so storage is detached before a temporary
  // directory disappears.
  Uninstall();
}

void EmulatedDevice::Install() {
  std::string error;
  if (!host::install_device(device_, &error)) throw std::runtime_error("emulated device: " + error);
}

void EmulatedDevice::Install(const host::DeviceInfoConfig &info) {
  // The full installation goes first, because it would otherwise replace the information set from
  // info.
  Install();
  host::install_device_info(info);
}

void EmulatedDevice::Uninstall() {
  host::remove_location_listener();
  host::remove_secure_channel();
  host::uninstall_storage();
  host::services().clear();
}

}  // namespace lt_test
