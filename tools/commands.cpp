#include "tools/commands.h"

#include <filesystem>

namespace lt {

namespace fs = std::filesystem;

uint32_t ParseU32Arg(const std::string &text, const char *option) {
  uint64_t v = 0;
  if (!ParseU64(text, &v) || v > UINT32_MAX)
    throw UsageError(std::string(option) + " " + text + ": expected an unsigned 32-bit number");
  return static_cast<uint32_t>(v);
}

host::Device UseDevice(const std::string &dir) {
  // One TA session per process: the device stays locked until the command ends.
  static host::DeviceLock lock;
  host::Device d;
  std::string err;
  if (dir.empty()) {
    if (!host::OpenDefaultDevice(&d, &lock, &err)) throw Failure("default device: " + err);
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(dir) / host::kDeviceFileName, ec))
      throw UsageError("--device " + dir + ": not a device directory (no " + host::kDeviceFileName +
                       "; `lumiotoken device init " + dir + "` makes one)");
    if (!host::LockDevice(dir, &lock, &err)) throw Failure(err);
    if (!host::LoadDevice(dir, host::SecretsMode::kRequire, &d, &err)) throw Failure(err);
  }
  if (!host::InstallDevice(d, &err)) throw Failure(err);
  return d;
}

}  // namespace lt
