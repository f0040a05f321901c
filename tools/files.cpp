// Reading the commands' inputs and writing their outputs whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "tools/util.h"

namespace lt {
namespace {

namespace fs = std::filesystem;

constexpr int kTempAttempts = 100;
constexpr mode_t kOutputMode = 0666;  // less the umask, as a shell redirection makes it

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string Reason(int err) {
  return std::strerror(err);
}

// Reads at most limit + 1 bytes, so that a larger input is noticed without
// being held. False with errno set.
bool ReadBounded(int fd, size_t limit, Bytes *out) {
  constexpr size_t kChunk = 64u << 10;
  out->clear();
  while (out->size() <= limit) {
    const size_t want = std::min(kChunk, limit + 1 - out->size());
    const size_t have = out->size();
    out->resize(have + want);
    const ssize_t n = ::read(fd, out->data() + have, want);
    if (n < 0 && errno == EINTR) {
      out->resize(have);
      continue;
    }
    if (n < 0) return false;
    out->resize(have + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return true;
}

bool WriteAll(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A name beside the target for a temporary file: ".<name>.new-<pid>-<n>".
std::string TempName(const std::string &name, int attempt) {
  return "." + name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// The file as the user named it: its directory (opened) and its name there.
void OpenTargetDir(const std::string &path, Fd *dir, std::string *name) {
  const fs::path target(path);
  *name = target.filename().string();
  if (name->empty() || *name == "." || *name == "..")
    throw UsageError("-o " + path + ": not a file name");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw UsageError("-o " + path + " is a directory");
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  dir->fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir->fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      throw UsageError("-o " + path + ": no directory " + parent.string());
    throw Failure("cannot write " + path + ": " + Reason(err));
  }
}

// Throws the write's failure, the temporary file (if any) removed first.
[[noreturn]] void WriteFailed(int dir, const std::string &temp, const std::string &path, int err) {
  if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
  throw Failure("cannot write " + path + ": " + Reason(err));
}

// data into fd, synced and closed (fd is -1 afterwards).
bool FillAndClose(int *fd, const Bytes &data) {
  bool ok = WriteAll(*fd, data.data(), data.size()) && ::fsync(*fd) == 0;
  const int err = errno;
  ok = ::close(*fd) == 0 && ok;
  *fd = -1;
  if (!ok && err != 0) errno = err;
  return ok;
}

// Through a named temporary file beside the target, renamed over it.
void WriteNamed(int dir, const std::string &name, const std::string &path, const Bytes &data) {
  std::string temp;
  Fd f;
  for (int attempt = 0; f.fd < 0 && attempt < kTempAttempts; attempt++) {
    temp = TempName(name, attempt);
    f.fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kOutputMode);
    if (f.fd < 0 && errno != EEXIST) break;
  }
  if (f.fd < 0) throw Failure("cannot write " + path + ": " + Reason(errno));
  if (!FillAndClose(&f.fd, data)) WriteFailed(dir, temp, path, errno);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) WriteFailed(dir, temp, path, errno);
  ::fsync(dir);  // the rename itself survives a crash
}

// Through an unnamed file (O_TMPFILE) linked straight to the target when
// there is none, otherwise under a temporary name renamed over it. False
// when the file system or /proc cannot do it (nothing written then).
bool WriteUnnamed(int dir, const std::string &name, const std::string &path, const Bytes &data) {
  Fd f;
  f.fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kOutputMode);
  if (f.fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    throw Failure("cannot write " + path + ": " + Reason(errno));
  }
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  if (::access(self.c_str(), F_OK) != 0) return false;
  if (!WriteAll(f.fd, data.data(), data.size()) || ::fsync(f.fd) != 0)
    WriteFailed(dir, "", path, errno);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    ::fsync(dir);
    return true;
  }
  std::string temp;
  for (int attempt = 0; errno == EEXIST && attempt < kTempAttempts; attempt++) {
    const std::string t = TempName(name, attempt);
    if (::linkat(AT_FDCWD, self.c_str(), dir, t.c_str(), AT_SYMLINK_FOLLOW) == 0) temp = t;
    if (!temp.empty()) break;
  }
  if (temp.empty()) WriteFailed(dir, "", path, errno);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) WriteFailed(dir, temp, path, errno);
  ::fsync(dir);
  return true;
}

}  // namespace

Bytes ReadInput(const std::string &path, const char *what, size_t limit) {
  Bytes b;
  const std::string where =
      std::string("the ") + what + " " + (path == "-" ? "from standard input" : path);
  // A name that is not there or not a file is what the user typed; any
  // other failure is the system's.
  auto fail = [&](int err) {
    const std::string message = "cannot read " + where + ": " + Reason(err);
    if (err == ENOENT || err == ENOTDIR || err == EISDIR) throw UsageError(message);
    throw Failure(message);
  };
  Fd file;
  const int fd =
      path == "-" ? STDIN_FILENO : (file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) fail(EISDIR);
  if (!ReadBounded(fd, limit, &b)) fail(errno);
  if (b.size() > limit)
    throw UsageError(where + " is larger than " + LimitText(limit) +
                     ", the most this command reads");
  return b;
}

void WriteOutput(const std::string &path, const Bytes &data) {
  if (path == "-") {
    std::cout.flush();
    if (!std::cout || !WriteAll(STDOUT_FILENO, data.data(), data.size()))
      throw Failure("cannot write to standard output: " + Reason(errno));
    return;
  }
  Fd dir;
  std::string name;
  OpenTargetDir(path, &dir, &name);
  // An unnamed file where the file system has them (and /proc links it): a
  // process killed before it is linked leaves nothing behind.
  if (!WriteUnnamed(dir.fd, name, path, data)) WriteNamed(dir.fd, name, path, data);
}

}  // namespace lt
