// vael_sfs_* over a directory. Paths are resolved component by component with
// openat and O_NOFOLLOW from a descriptor of the root, so neither ".." nor a
// symbolic link can lead a TA path out of the device's storage.
#include "platform/host/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/host/control.h"
#include "platform/storage.h"

namespace host {
namespace {

constexpr size_t kMaxPathLen = 255;
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr uint32_t kAccessMask = 0x3;
constexpr uint32_t kKnownFlags = kAccessMask | VAEL_SFS_CREATE | VAEL_SFS_EXCL | VAEL_SFS_TRUNC;

struct State {
  bool installed = false;
  std::filesystem::path root;
  std::map<int32_t, int> open;  // TA descriptor -> host descriptor
  int32_t next = 1;
  // Directory handles kept open, as a device's storage keeps its directories
  // at hand: by the directory's names below the root joined with '/', the
  // root itself under "".
  std::map<std::string, int> dirs;
};

State &state() {
  static State s;
  return s;
}

void close_dirs() {
  for (auto &[path, fd] : state().dirs) ::close(fd);
  state().dirs.clear();
}

void close_all() {
  for (auto &[fd, native] : state().open) ::close(native);
  state().open.clear();
  close_dirs();
}

// Splits an absolute TA path into its names; false for anything unacceptable.
bool split(std::string_view path, std::vector<std::string> *names) {
  if (path.empty() || path.size() > kMaxPathLen || path.front() != '/') return false;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    if (name.empty() || name == "." || name == "..") return false;
    names->emplace_back(name);
    pos = end + 1;
  }
  return !names->empty();
}

int native_flags(uint32_t flags, bool *ok) {
  *ok = (flags & ~kKnownFlags) == 0 && (flags & kAccessMask) != kAccessMask;
  int f = O_CLOEXEC | O_NOFOLLOW;
  switch (flags & kAccessMask) {
    case VAEL_SFS_WRONLY:
      f |= O_WRONLY;
      break;
    case VAEL_SFS_RDWR:
      f |= O_RDWR;
      break;
    default:
      f |= O_RDONLY;
      break;
  }
  if (flags & VAEL_SFS_CREATE) f |= O_CREAT;
  if (flags & VAEL_SFS_EXCL) f |= O_EXCL;
  if (flags & VAEL_SFS_TRUNC) f |= O_TRUNC;
  return f;
}

// A kept handle of the directory holding the last of `names`, opened (and,
// with create_dirs, made) component by component below the root on first
// use. A kept directory that was removed meanwhile (no links left) drops
// every kept handle, and the walk starts again from the root's path.
int directory_of(const std::vector<std::string> &names, bool create_dirs) {
  std::string key;
  for (size_t i = 0; i + 1 < names.size(); i++) key += (i == 0 ? "" : "/") + names[i];
  auto &dirs = state().dirs;
  auto hit = dirs.find(key);
  if (hit != dirs.end()) {
    struct stat st {};
    if (::fstat(hit->second, &st) == 0 && st.st_nlink > 0) return hit->second;
    close_dirs();
  }
  auto root = dirs.find("");
  if (root == dirs.end()) {
    int fd = ::open(state().root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    root = dirs.emplace("", fd).first;
  }
  int dir = root->second;
  std::string path;
  for (size_t i = 0; i + 1 < names.size(); i++) {
    path += (i == 0 ? "" : "/") + names[i];
    auto kept = dirs.find(path);
    if (kept != dirs.end()) {
      dir = kept->second;
      continue;
    }
    int next = ::openat(dir, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create_dirs &&
        ::mkdirat(dir, names[i].c_str(), kDirMode) == 0)
      next = ::openat(dir, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    dirs.emplace(path, next);
    dir = next;
  }
  return dir;
}

int open_below_root(const std::vector<std::string> &names, int flags, bool create_dirs) {
  const int dir = directory_of(names, create_dirs);
  if (dir < 0) return -1;
  int fd = ::openat(dir, names.back().c_str(), flags, kFileMode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // only plain files are TA files
    ::close(fd);
    return -1;
  }
  return fd;
}

int native_of(int32_t fd) {
  auto it = state().open.find(fd);
  return it == state().open.end() ? -1 : it->second;
}

}  // namespace

void install_storage(const StorageConfig &config) {
  close_all();
  std::filesystem::create_directories(config.root);
  state().root = std::filesystem::absolute(config.root);
  state().installed = true;
}

void uninstall_storage() {
  close_all();
  state().installed = false;
  state().root.clear();
}

std::filesystem::path storage_host_path(std::string_view ta_path) {
  std::vector<std::string> names;
  if (!state().installed || !split(ta_path, &names)) return {};
  std::filesystem::path p = state().root;
  for (const auto &n : names) p /= n;
  return p;
}

size_t storage_open_files() {
  return state().open.size();
}

}  // namespace host

using host::state;

extern "C" int32_t vael_sfs_open(const char *path, uint32_t flags) {
  if (host::faults().should_fail("vael_sfs_open")) return VAEL_SFS_INVALID_FD;
  if (!state().installed || path == nullptr) return VAEL_SFS_INVALID_FD;
  std::vector<std::string> names;
  if (!host::split(path, &names)) return VAEL_SFS_INVALID_FD;
  bool ok = false;
  int f = host::native_flags(flags, &ok);
  if (!ok) return VAEL_SFS_INVALID_FD;
  int native = host::open_below_root(names, f, (flags & VAEL_SFS_CREATE) != 0);
  if (native < 0) return VAEL_SFS_INVALID_FD;
  int32_t fd = state().next++;
  state().open[fd] = native;
  return fd;
}

extern "C" int32_t vael_sfs_getSize(int32_t fd, uint32_t *size) {
  constexpr int32_t kFailed = -1;
  if (host::faults().should_fail("vael_sfs_getSize")) return kFailed;
  int native = host::native_of(fd);
  struct stat st {};
  if (native < 0 || size == nullptr || ::fstat(native, &st) != 0 || st.st_size > UINT32_MAX)
    return kFailed;
  *size = static_cast<uint32_t>(st.st_size);
  return 0;
}

extern "C" int32_t vael_sfs_read(int32_t fd, uint8_t *buf, uint32_t length) {
  if (host::faults().should_fail("vael_sfs_read")) return VAEL_SFS_IO_ERROR;
  int native = host::native_of(fd);
  if (native < 0 || (buf == nullptr && length != 0) || length > INT32_MAX) return VAEL_SFS_IO_ERROR;
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::read(native, buf + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return VAEL_SFS_IO_ERROR;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

extern "C" int32_t vael_sfs_write(int32_t fd, const uint8_t *buf, uint32_t length) {
  if (host::faults().should_fail("vael_sfs_write")) return VAEL_SFS_IO_ERROR;
  int native = host::native_of(fd);
  if (native < 0 || (buf == nullptr && length != 0) || length > INT32_MAX) return VAEL_SFS_IO_ERROR;
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::write(native, buf + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return VAEL_SFS_IO_ERROR;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

extern "C" int32_t vael_sfs_close(int32_t fd) {
  constexpr int32_t kFailed = -1;
  int native = host::native_of(fd);
  if (native < 0) return kFailed;
  state().open.erase(fd);
  // The descriptor is gone either way; a failing close only reports it.
  int r = ::close(native);
  if (host::faults().should_fail("vael_sfs_close")) return kFailed;
  return r == 0 ? 0 : kFailed;
}
