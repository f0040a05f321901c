#include "tools/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lt {

namespace fs = std::filesystem;

// Parses at 64 bits and then checks the range, so 4294967296 is refused instead of wrapping to 0.
uint32_t ParseU32Arg(const std::string &text, const char *option) {
  uint64_t v = 0;
  if (!ParseU64(text, &v) || v > UINT32_MAX)
    throw UsageError(std::string(option) + " " + text + ": expected an unsigned 32-bit number");
  return static_cast<uint32_t>(v);
}

void CheckLockTimeout() {
  const char *s = std::getenv(host::kLockTimeoutVariable);
  uint64_t seconds = 0;
  if (s != nullptr && *s != '\0' &&
      (!host::parse_unsigned_text(s, &seconds) || seconds > host::kMaxLockTimeoutSeconds))
    throw UsageError(std::string(host::kLockTimeoutVariable) + "=" + s +
                     ": expected a whole number of seconds from 0 to " +
                     std::to_string(host::kMaxLockTimeoutSeconds));
}

host::DeviceLock &SessionLock() {
  // One TA session per process: the device stays locked until the command ends.
  static host::DeviceLock lock;
  return lock;
}

void CheckDeviceDir(const std::string &dir) {
  CheckLockTimeout();
  // No device there is what the user typed; a device that cannot be looked
  // at is a fault of the system.
  const fs::path facts = fs::path(dir) / host::kDeviceFileName;
  struct stat st {};
  const int looked = ::stat(facts.c_str(), &st) == 0 ? 0 : errno;
  if (looked != 0 && looked != ENOENT && looked != ENOTDIR)
    throw Failure("cannot look at " + facts.string() + ": " + std::strerror(looked));
  if (looked != 0 || !S_ISREG(st.st_mode))
    throw UsageError("--device " + dir + ": not a device directory (no " + host::kDeviceFileName +
                     "; `lumiotoken device init " + dir + "` makes one)");
}

host::Device UseDevice(const std::string &dir) {
  CheckLockTimeout();
  host::DeviceLock &lock = SessionLock();
  host::Device d;
  std::string err;
  if (dir.empty()) {
    if (!host::open_default_device(&d, &lock, &err)) throw Failure("default device: " + err);
  } else {
    CheckDeviceDir(dir);
    if (!host::lock_device(dir, &lock, &err)) throw Failure(err);
    if (!host::load_device(dir, host::SecretsMode::kRequire, &d, &err)) throw Failure(err);
  }
  if (!host::install_device(d, &err)) throw Failure(err);
  return d;
}

}  // namespace lt
