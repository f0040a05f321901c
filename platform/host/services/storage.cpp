// vael_sfs_* over a directory, through the device's file rules
// (device_files.h): paths are resolved name by name without following links,
// so neither ".." nor a link can lead a TA path out of the device's storage,
// and a descriptor opened for writing writes a temporary file that its close
// renames into place, so a file's new contents appear whole or not at all.
#include "platform/host/services/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/host/control/control.h"
#include "platform/storage.h"

namespace host {
namespace {

constexpr size_t kMaxPathLen = 255;
constexpr uint32_t kAccessMask = 0x3;
constexpr uint32_t kKnownFlags = kAccessMask | VAEL_SFS_CREATE | VAEL_SFS_EXCL | VAEL_SFS_TRUNC;

struct OpenFile {
  int native = -1;  // reading: the file; writing: the temporary file (w.fd)
  bool writing = false;
  bool failed = false;  // a write failed: the close must not put anything in place
  // Reading: the file's size when it was opened. Nothing through storage
  // changes an open file (a write makes a new file that its close puts in
  // place), so this is the size for as long as it is open, as a device's
  // storage keeps an object's size in its open handle.
  off_t size_at_open = -1;
  PendingWrite w;
};

struct State {
  bool installed = false;
  std::filesystem::path root;  // absolute
  std::filesystem::path base;  // root's parent: root itself is never followed
  std::string rootName;
  std::map<int32_t, OpenFile> open;  // TA descriptor -> host file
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
  for (auto &[fd, f] : state().open) {
    if (f.writing)
      abandon_write(&f.w);
    else
      ::close(f.native);
  }
  state().open.clear();
  close_dirs();
}

// Splits an absolute TA path into its names; false for anything unacceptable.
bool split(std::string_view path, std::vector<std::string> *names) {
  if (path.empty() || path.size() > kMaxPathLen || path.front() != '/') return false;
  return split_names(path.substr(1), names);
}

// Whether a kept directory handle still names a directory of the device: one
// removed meanwhile (no links left, as when the device's storage is made
// anew) drops every kept handle, so that the next walk starts from the root.
bool kept_dir_current(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) == 0 && st.st_nlink > 0) return true;
  close_dirs();
  return false;
}

// A kept handle of the directory below the root named by dirs, opened (and,
// with create, made) name by name without following links on first use.
// With checked, a kept handle is first checked to be current; without, the
// caller checks it when an open in it fails (a removed directory is empty,
// so nothing opens in it).
int directory_of(const std::vector<std::string> &dirs, bool create, bool checked) {
  std::string key;
  for (size_t i = 0; i < dirs.size(); i++) {
    if (i != 0) key += '/';
    key += dirs[i];
  }
  auto &kept = state().dirs;
  auto hit = kept.find(key);
  if (hit != kept.end() && (!checked || kept_dir_current(hit->second))) return hit->second;
  auto root = kept.find("");
  if (root == kept.end()) {
    const int fd = open_dir_below(state().base, {state().rootName}, false);
    if (fd < 0) return -1;
    root = kept.emplace("", fd).first;
  }
  int dir = root->second;
  std::string path;
  for (size_t i = 0; i < dirs.size(); i++) {
    path += (i == 0 ? "" : "/") + dirs[i];
    auto k = kept.find(path);
    if (k != kept.end()) {
      dir = k->second;
      continue;
    }
    const int next = open_dir_at(dir, dirs[i], create);
    if (next < 0) return -1;
    kept.emplace(path, next);
    dir = next;
  }
  return dir;
}

// The (kept) directory that holds a TA path's file, and the file's name.
int open_parent(std::string_view ta_path, bool create, std::string *name, bool checked = true) {
  std::vector<std::string> names;
  if (!state().installed || !split(ta_path, &names)) return -1;
  *name = names.back();
  names.pop_back();
  return directory_of(names, create, checked);
}

// With size, the file's size as it was opened.
int open_for_reading(int dir, const std::string &name, off_t *size = nullptr) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 &&
      (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {  // only plain files are TA files
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0 && size != nullptr) *size = st.st_size;
  return fd;
}

// Opens name in the (kept) directory dir as flags ask; false if refused.
bool open_file(int dir, const std::string &name, uint32_t flags, OpenFile *f) {
  const bool create = (flags & VAEL_SFS_CREATE) != 0, excl = (flags & VAEL_SFS_EXCL) != 0;
  // Reading what is there: the open itself refuses a link or a missing file,
  // and open_for_reading anything but a plain file (no look beforehand).
  if ((flags & kAccessMask) == VAEL_SFS_RDONLY && !create) {
    f->native = open_for_reading(dir, name, &f->size_at_open);
    return f->native >= 0;
  }
  struct stat st {};
  const bool exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if ((exists && !S_ISREG(st.st_mode)) || (exists && create && excl) || (!exists && !create))
    return false;
  if ((flags & kAccessMask) == VAEL_SFS_RDONLY) {
    bool ok = exists;
    if (!exists) {  // a read-only create makes an empty file
      PendingWrite w;
      ok = begin_write(::dup(dir), name, kPrivateFileMode, true, false, &w) &&
           (commit_write(&w) || (errno == EEXIST && !excl));
    }
    f->native = ok ? open_for_reading(dir, name, &f->size_at_open) : -1;
    return f->native >= 0;
  }
  const bool keep = exists && (flags & VAEL_SFS_TRUNC) == 0;
  if (!begin_write(::dup(dir), name, kPrivateFileMode, excl, keep, &f->w)) return false;
  f->writing = true;
  f->native = f->w.fd;
  return true;
}

int32_t add(OpenFile f) {
  int32_t fd = state().next++;
  state().open[fd] = std::move(f);
  return fd;
}

OpenFile *file_of(int32_t fd) {
  auto it = state().open.find(fd);
  return it == state().open.end() ? nullptr : &it->second;
}

}  // namespace

void install_storage(const StorageConfig &config) {
  close_all();
  State &s = state();
  s.root = std::filesystem::absolute(config.root).lexically_normal();
  if (s.root.filename().empty()) s.root = s.root.parent_path();
  s.base = s.root.parent_path();
  s.rootName = s.root.filename().string();
  std::error_code ec;
  std::filesystem::create_directories(s.base, ec);
  int dir = open_dir_below(s.base, {s.rootName}, true);
  if (dir >= 0) ::close(dir);
  s.installed = true;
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

FileStatus storage_read(std::string_view ta_path, std::vector<uint8_t> *out) {
  std::vector<std::string> names;
  if (!state().installed || !split(ta_path, &names)) return FileStatus::kFailed;
  // Through the kept directory handles when the directories are there (as
  // the TA's own opens go); anything else takes the full walk, which tells
  // an absent file from a failure.
  std::string name;
  const int dir = open_parent(ta_path, false, &name);
  if (dir >= 0) {
    const int fd = open_for_reading(dir, name);
    if (fd >= 0) {
      out->clear();
      uint8_t buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(fd);
          ::explicit_bzero(buf, sizeof buf);
          if (n == 0) return FileStatus::kOk;
          out->clear();
          return FileStatus::kFailed;
        }
        out->insert(out->end(), buf, buf + n);
      }
    }
  }
  std::string error;
  return read_below(state().base, state().rootName + std::string(ta_path), out, &error);
}

WriteStatus storage_create(std::string_view ta_path, const uint8_t *data, size_t len) {
  std::vector<std::string> names;
  if (!state().installed || !split(ta_path, &names)) return WriteStatus::kFailed;
  std::string error;
  return write_below(state().base, state().rootName + std::string(ta_path), data, len,
                     kPrivateFileMode, true, &error);
}

}  // namespace host

using host::state;

extern "C" int32_t vael_sfs_open(const char *path, uint32_t flags) {
  if (host::faults().should_fail("vael_sfs_open")) return VAEL_SFS_INVALID_FD;
  if (!state().installed || path == nullptr) return VAEL_SFS_INVALID_FD;
  if ((flags & ~host::kKnownFlags) != 0 || (flags & host::kAccessMask) == host::kAccessMask)
    return VAEL_SFS_INVALID_FD;
  std::string name;
  const bool create = (flags & VAEL_SFS_CREATE) != 0;
  int dir = host::open_parent(path, create, &name, false);
  if (dir < 0) return VAEL_SFS_INVALID_FD;
  host::OpenFile f;
  if (!host::open_file(dir, name, flags, &f)) {
    // Refused in a kept directory that is gone (nothing opens or is made in
    // a removed directory): once more, walking from the root.
    if (host::kept_dir_current(dir)) return VAEL_SFS_INVALID_FD;
    dir = host::open_parent(path, create, &name);
    if (dir < 0 || !host::open_file(dir, name, flags, &f)) return VAEL_SFS_INVALID_FD;
  }
  return host::add(std::move(f));
}

extern "C" int32_t vael_sfs_getSize(int32_t fd, uint32_t *size) {
  constexpr int32_t kFailed = -1;
  if (host::faults().should_fail("vael_sfs_getSize")) return kFailed;
  host::OpenFile *f = host::file_of(fd);
  if (f == nullptr || size == nullptr) return kFailed;
  struct stat st {};
  if (!f->writing && f->size_at_open >= 0) {
    st.st_size = f->size_at_open;
  } else if (::fstat(f->native, &st) != 0) {
    return kFailed;
  }
  if (st.st_size > UINT32_MAX) return kFailed;
  *size = static_cast<uint32_t>(st.st_size);
  return 0;
}

extern "C" int32_t vael_sfs_read(int32_t fd, uint8_t *buf, uint32_t length) {
  if (host::faults().should_fail("vael_sfs_read")) return VAEL_SFS_IO_ERROR;
  host::OpenFile *f = host::file_of(fd);
  if (f == nullptr || (buf == nullptr && length != 0) || length > INT32_MAX)
    return VAEL_SFS_IO_ERROR;
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::read(f->native, buf + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return VAEL_SFS_IO_ERROR;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

extern "C" int32_t vael_sfs_write(int32_t fd, const uint8_t *buf, uint32_t length) {
  host::OpenFile *f = host::file_of(fd);
  if (host::faults().should_fail("vael_sfs_write")) {
    if (f != nullptr) f->failed = true;
    return VAEL_SFS_IO_ERROR;
  }
  if (f == nullptr || !f->writing || (buf == nullptr && length != 0) || length > INT32_MAX)
    return VAEL_SFS_IO_ERROR;
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::write(f->native, buf + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f->failed = true;  // a file half written is never put in place
      return VAEL_SFS_IO_ERROR;
    }
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

extern "C" int32_t vael_sfs_close(int32_t fd) {
  constexpr int32_t kFailed = -1;
  host::OpenFile *f = host::file_of(fd);
  if (f == nullptr) return kFailed;
  host::OpenFile file = std::move(*f);
  state().open.erase(fd);
  // The descriptor is gone either way. A failing close puts nothing in place.
  const bool fault = host::faults().should_fail("vael_sfs_close");
  if (!file.writing) {
    const int r = ::close(file.native);
    return fault || r != 0 ? kFailed : 0;
  }
  if (fault || file.failed) {
    host::abandon_write(&file.w);
    return kFailed;
  }
  return host::commit_write(&file.w) ? 0 : kFailed;
}
