// The emulated device of the CMS interop drivers: the directory's device
// installed, and at the end uninstalled with nothing left on the TA heap.
#pragma once
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/host/control/control.h"
#include "tests/support/device.h"

namespace lt_test {

inline int Fail(const char *what, long code) {
  std::fprintf(stderr, "%s: %ld\n", what, code);
  return 1;
}

// The device in dir, installed; null (and why on stderr) when it cannot be.
inline std::unique_ptr<lt_test::EmulatedDevice> OpenDevice(const char *dir) {
  try {
    auto dev = std::make_unique<lt_test::EmulatedDevice>(dir);
    dev->Install();
    return dev;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return nullptr;
  }
}

// Uninstalls the device; rc, or a failure when TA heap bytes are left.
inline int CloseDevice(lt_test::EmulatedDevice *dev, int rc) {
  dev->Uninstall();
  if (host::heap().current() != 0)
    return Fail("TA heap bytes left", static_cast<long>(host::heap().current()));
  return rc;
}

}  // namespace lt_test
