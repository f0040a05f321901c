// The device lock and how long it is waited for.
#pragma once
#include <stdint.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace host {

// Holds a device for one TA session: an exclusive lock on the device
// directory, so that processes on one device run one after another, as the
// clients of one TA do. Released when the record goes.
class DeviceLock {
 public:
  DeviceLock() = default;
  DeviceLock(const DeviceLock &) = delete;
  DeviceLock &operator=(const DeviceLock &) = delete;
  ~DeviceLock();
  bool held() const { return fd_ >= 0; }

 private:
  friend bool lock_device(const std::filesystem::path &dir, DeviceLock *lock, std::string *error);
  int fd_ = -1;
};

// How long lock_device waits: $LUMIOTOKEN_LOCK_TIMEOUT seconds, or 60.
constexpr const char *kLockTimeoutVariable = "LUMIOTOKEN_LOCK_TIMEOUT";
constexpr uint64_t kDefaultLockTimeoutSeconds = 60;
constexpr uint64_t kMaxLockTimeoutSeconds = 86400;
constexpr std::chrono::milliseconds kLockPoll{20};
constexpr std::chrono::seconds kLockNoticeAfter{2};
std::chrono::milliseconds device_lock_timeout();

// Takes the lock of the device in dir, waiting up to device_lock_timeout() (a
// notice on standard error once the wait passes kLockNoticeAfter). False
// with *error naming the device when the wait ran out.
bool lock_device(const std::filesystem::path &dir, DeviceLock *lock, std::string *error);

}  // namespace host
