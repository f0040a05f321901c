#include "platform/host/services/device_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/control/control.h"

namespace host {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kTempAttempts = 100;
constexpr size_t kCopyChunk = 4096;

std::string where(const std::filesystem::path &base, std::string_view relative) {
  return (base / std::string(relative)).string();
}

std::string reason(int err) {
  if (err == ELOOP || err == ENOTDIR)
    return "a link or not a directory on the way (links are not followed)";
  return std::strerror(err);
}

bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the target's current contents into the temporary file.
bool copy_contents(int dir, const std::string &name, int to) {
  int from = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return errno == ENOENT;
  struct stat st {};
  bool ok = ::fstat(from, &st) == 0 && S_ISREG(st.st_mode);
  uint8_t buf[kCopyChunk];
  while (ok) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(to, buf, static_cast<size_t>(n));
  }
  ::close(from);
  return ok && ::lseek(to, 0, SEEK_SET) == 0;
}

void close_fd(int *fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// The directory that holds relative's last name (made as needed with
// create), and that name in *last; -1 with errno set and *error saying why.
int parent_below(const std::filesystem::path &base, std::string_view relative, bool create,
                 std::string *last, std::string *error) {
  std::vector<std::string> names;
  if (!split_names(relative, &names)) {
    *error = where(base, relative) + ": not a path below the device";
    errno = EINVAL;
    return -1;
  }
  *last = names.back();
  names.pop_back();
  const int dir = open_dir_below(base, names, create);
  if (dir < 0) {
    const int err = errno;
    *error = where(base, relative) + ": " + reason(err);
    errno = err;
  }
  return dir;
}

// Visits the entries of the open directory dir (closed here) below relative.
bool visit_entries(int dir, const std::string &relative, const TreeVisitor &visit,
                   std::string *error, const std::filesystem::path &base) {
  DIR *d = ::fdopendir(dir);
  if (d == nullptr) {
    *error = where(base, relative) + ": " + std::strerror(errno);
    ::close(dir);
    return false;
  }
  bool ok = true;
  errno = 0;
  while (ok) {
    const struct dirent *e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        *error = where(base, relative) + ": " + std::strerror(errno);
        ok = false;
      }
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      *error = where(base, rel) + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (!visit(rel, st, ::dirfd(d), name.c_str())) {
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), name.c_str(), kDirFlags | O_NOFOLLOW);
      if (sub < 0) {
        *error = where(base, rel) + ": " + reason(errno);
        ok = false;
        break;
      }
      ok = visit_entries(sub, rel, visit, error, base);
    }
    errno = 0;
  }
  ::closedir(d);
  return ok;
}

}  // namespace

bool visit_tree(const std::filesystem::path &base, const TreeVisitor &visit, std::string *error) {
  const int dir = ::open(base.c_str(), kDirFlags);
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    *error = base.string() + ": " + std::strerror(errno);
    if (dir >= 0) ::close(dir);
    return false;
  }
  if (!visit("", st, -1, base.c_str())) {
    ::close(dir);
    return false;
  }
  return visit_entries(dir, "", visit, error, base);
}

bool is_pending_write_name(std::string_view name) {
  // begin_write's names: "." + target + ".new-<pid>-<hex>-<attempt>".
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t at = name.rfind(".new-");
  if (at == std::string_view::npos || at < 2) return false;
  std::string_view rest = name.substr(at + 5);
  int fields = 0;
  for (size_t i = 0; i <= rest.size(); i++) {
    if (i == rest.size() || rest[i] == '-') {
      fields++;
      if (i == 0 || (i < rest.size() && rest[i - 1] == '-')) return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return false;
  }
  return fields == 3;
}

bool split_names(std::string_view relative, std::vector<std::string> *names) {
  names->clear();
  if (relative.empty() || relative.front() == '/') return false;
  names->reserve(static_cast<size_t>(std::count(relative.begin(), relative.end(), '/')) + 1);
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view name = relative.substr(pos, end - pos);
    if (name.empty() || name == "." || name == "..") return false;
    names->emplace_back(name);
    pos = end + 1;
  }
  return true;
}

int open_dir_at(int parent, const std::string &name, bool create) {
  int dir = ::openat(parent, name.c_str(), kDirFlags | O_NOFOLLOW);
  if (dir < 0 && errno == ENOENT && create) {
    if (::mkdirat(parent, name.c_str(), kPrivateDirMode) == 0) {
      dir = ::openat(parent, name.c_str(), kDirFlags | O_NOFOLLOW);
      // mkdir's mode passes through the umask; the directory is private whatever it is.
      if (dir >= 0 && ::fchmod(dir, kPrivateDirMode) != 0) close_fd(&dir);
    } else if (errno == EEXIST) {  // made by someone else just now
      dir = ::openat(parent, name.c_str(), kDirFlags | O_NOFOLLOW);
    }
  }
  return dir;
}

int open_dir_below(const std::filesystem::path &base, const std::vector<std::string> &dirs,
                   bool create) {
  int dir = ::open(base.c_str(), kDirFlags);
  for (size_t i = 0; dir >= 0 && i < dirs.size(); i++) {
    const int next = open_dir_at(dir, dirs[i], create);
    const int err = errno;
    ::close(dir);
    errno = err;
    dir = next;
  }
  return dir;
}

bool make_dir_below(const std::filesystem::path &base, const std::string &name,
                    std::string *error) {
  const int fd = open_dir_below(base, {name}, true);
  if (fd < 0) {
    const int err = errno;
    *error = "cannot create directory " + (base / name).string() + ": " + std::strerror(err) +
             (err == ENOTDIR || err == ELOOP ? " (links are not followed)" : "");
    return false;
  }
  ::close(fd);
  return true;
}

FileStatus stat_below(const std::filesystem::path &base, std::string_view relative, struct stat *st,
                      std::string *error) {
  std::string last, why;
  const int dir = parent_below(base, relative, false, &last, &why);
  if (dir < 0) {
    if (errno == ENOENT) return FileStatus::kAbsent;
    *error = why;
    return FileStatus::kFailed;
  }
  const int r = ::fstatat(dir, last.c_str(), st, AT_SYMLINK_NOFOLLOW);
  const int err = errno;
  ::close(dir);
  if (r == 0) return FileStatus::kOk;
  if (err == ENOENT) return FileStatus::kAbsent;
  *error = where(base, relative) + ": " + reason(err);
  return FileStatus::kFailed;
}

FileStatus read_below(const std::filesystem::path &base, std::string_view relative,
                      std::vector<uint8_t> *out, std::string *error) {
  std::string last, why;
  const int dir = parent_below(base, relative, false, &last, &why);
  if (dir < 0) {
    if (errno == ENOENT) return FileStatus::kAbsent;
    *error = why;
    return FileStatus::kFailed;
  }
  int fd = ::openat(dir, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int err = errno;
  ::close(dir);
  if (fd < 0) {
    if (err == ENOENT) return FileStatus::kAbsent;
    *error = where(base, relative) + ": " +
             (err == ELOOP ? "a link (links are not followed)" : reason(err));
    return FileStatus::kFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = where(base, relative) + ": not a plain file";
    return FileStatus::kFailed;
  }
  out->clear();
  uint8_t buf[kCopyChunk];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = where(base, relative) + ": " + std::strerror(errno);
      ::close(fd);
      ::explicit_bzero(buf, sizeof buf);
      return FileStatus::kFailed;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  ::explicit_bzero(buf, sizeof buf);  // secrets pass through here
  return FileStatus::kOk;
}

bool begin_write(int dir, const std::string &name, mode_t mode, bool exclusive, bool keep,
                 PendingWrite *out) {
  *out = PendingWrite{};
  out->dir = dir;
  out->name = name;
  out->exclusive = exclusive;
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  for (int attempt = 0; attempt < kTempAttempts && out->fd < 0; attempt++) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".new-%ld-%lx-%d", static_cast<long>(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec), attempt);
    out->temp = "." + name + suffix;
    out->fd = ::openat(dir, out->temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kPrivateFileMode);
    if (out->fd < 0 && errno != EEXIST) break;
  }
  if (out->fd < 0) out->temp.clear();  // not ours to remove
  // The mode asked for, not what the umask leaves of it.
  bool ok =
      out->fd >= 0 && ::fchmod(out->fd, mode) == 0 && (!keep || copy_contents(dir, name, out->fd));
  if (!ok) {
    const int err = errno;
    abandon_write(out);
    errno = err;
  }
  return ok;
}

bool commit_write(PendingWrite *w) {
  if (faults().should_fail("storage:killed")) {
    // As a killed process leaves it: the temporary file, never the target.
    close_fd(&w->fd);
    close_fd(&w->dir);
    errno = EIO;
    return false;
  }
  bool ok = w->fd >= 0 && ::fsync(w->fd) == 0;
  ok = ::close(w->fd) == 0 && ok;
  w->fd = -1;
  int err = ok ? 0 : errno;
  if (ok && w->exclusive) {
    ok = ::linkat(w->dir, w->temp.c_str(), w->dir, w->name.c_str(), 0) == 0;
    err = errno;
    ::unlinkat(w->dir, w->temp.c_str(), 0);
  } else if (ok) {
    ok = ::renameat(w->dir, w->temp.c_str(), w->dir, w->name.c_str()) == 0;
    err = errno;
  }
  if (!ok) ::unlinkat(w->dir, w->temp.c_str(), 0);
  if (ok) ::fsync(w->dir);  // the rename itself survives a crash
  close_fd(&w->dir);
  if (!ok) errno = err;
  return ok;
}

void abandon_write(PendingWrite *w) {
  close_fd(&w->fd);
  if (w->dir >= 0 && !w->temp.empty()) ::unlinkat(w->dir, w->temp.c_str(), 0);
  close_fd(&w->dir);
}

WriteStatus write_below(const std::filesystem::path &base, std::string_view relative,
                        const uint8_t *data, size_t len, mode_t mode, bool exclusive,
                        std::string *error) {
  std::string last, why;
  const int dir = parent_below(base, relative, true, &last, &why);
  if (dir < 0) {
    *error = "cannot create " + why;
    return WriteStatus::kFailed;
  }
  struct stat st {};
  if (exclusive && ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ::close(dir);
    return WriteStatus::kExists;
  }
  PendingWrite w;
  if (!begin_write(dir, last, mode, exclusive, false, &w)) {
    *error = "cannot create a file beside " + where(base, relative) + ": " + std::strerror(errno);
    return WriteStatus::kFailed;
  }
  if (!write_all(w.fd, data, len)) {
    *error = "cannot write " + where(base, relative) + ": " + std::strerror(errno);
    abandon_write(&w);
    return WriteStatus::kFailed;
  }
  if (!commit_write(&w)) {
    if (errno == EEXIST) return WriteStatus::kExists;
    *error = "cannot write " + where(base, relative) + ": " + std::strerror(errno);
    return WriteStatus::kFailed;
  }
  return WriteStatus::kWritten;
}

}  // namespace host
