#include "platform/host/device/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/host/device/facts.h"

namespace host {

namespace fs = std::filesystem;

DeviceLock::~DeviceLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

std::chrono::milliseconds device_lock_timeout() {
  const char *s = std::getenv(kLockTimeoutVariable);
  uint64_t seconds = 0;
  if (s != nullptr && parse_unsigned_text(s, &seconds) && seconds <= kMaxLockTimeoutSeconds)
    return std::chrono::seconds(seconds);
  return std::chrono::seconds(kDefaultLockTimeoutSeconds);
}

bool lock_device(const fs::path &dir, DeviceLock *lock, std::string *error) {
  if (lock->fd_ >= 0) return true;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the device directory " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  const auto timeout = device_lock_timeout();
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *error = "cannot lock the device directory " + dir.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= timeout) {
      *error = "device " + dir.string() + " is in use by another process; gave up after " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
               " s (" + kLockTimeoutVariable + " sets the wait in seconds)";
      ::close(fd);
      return false;
    }
    if (!told && waited >= kLockNoticeAfter) {
      std::fprintf(stderr, "lumiotoken: waiting for device %s (in use by another process)\n",
                   dir.c_str());
      told = true;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  lock->fd_ = fd;
  return true;
}

}  // namespace host
