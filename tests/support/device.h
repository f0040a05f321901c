// The emulated device for tests and benchmarks: host::create_device's layout
// (device.json, the secure storage sfs/, secrets/) in a temporary or a given
// directory, every service installed from it by host::install_device.
#pragma once
#include <filesystem>
#include <optional>

#include "platform/host/device/device.h"
#include "platform/host/peers/device_info.h"
#include "tests/support/files.h"

namespace lt_test {

// A location engine with a full fix (Paris, 12.5 m, GNSS, every optional field).
host::LocationFix FullLocationFix();

class EmulatedDevice {
 public:
  // A new device in a fresh temporary directory, removed again at the end.
  explicit EmulatedDevice(const host::DeviceFacts &facts = host::default_device_facts());
  // The device in dir: loaded when dir holds one, created from facts otherwise;
  // dir is kept.
  explicit EmulatedDevice(const std::filesystem::path &dir,
                          const host::DeviceFacts &facts = host::default_device_facts());
  // Uninstall().
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice &) = delete;
  EmulatedDevice &operator=(const EmulatedDevice &) = delete;

  // Installs every service of the device (replacing earlier ones); throws
  // std::runtime_error when a secret cannot be used.
  void Install();
  // The same, with device information answering from info instead of the facts.
  void Install(const host::DeviceInfoConfig &info);
  // No storage, no services, no secure channel, no location listener.
  void Uninstall();

  const host::Device &device() const { return device_; }
  const host::DeviceFacts &facts() const { return device_.facts; }
  const std::filesystem::path &dir() const { return device_.dir; }
  std::filesystem::path storage() const { return device_.storage_root(); }
  // The TA's salt file, as the storage emulation keeps it.
  std::filesystem::path salt() const { return storage() / "vendor/data/salt.txt"; }

 private:
  std::optional<TempDir> temp_;
  host::Device device_;
};

}  // namespace lt_test
