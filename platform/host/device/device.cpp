#include "platform/host/device/device.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/device/secrets.h"
#include "platform/host/services/device_files.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char *kStateDirName = "lumiotoken";

// The device directory itself: its parents are the user's (made with the
// umask's mode), the directory is made 0700.
bool make_device_dir(const fs::path &dir, std::string *error) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;  // taken as it is; check_device_private looks at it
  fs::path leaf = dir.lexically_normal();
  if (!leaf.has_filename()) leaf = leaf.parent_path();
  const fs::path parent = leaf.has_parent_path() ? leaf.parent_path() : fs::path(".");
  fs::create_directories(parent, ec);
  if (ec) {
    *error = "cannot create directory " + parent.string() + ": " + ec.message();
    return false;
  }
  return make_dir_below(parent, leaf.filename().string(), error);
}

std::string user_text(uid_t uid) {
  std::string s = "uid " + std::to_string(uid);
  struct passwd pw {};
  struct passwd *found = nullptr;
  char buf[1024];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
    s += std::string(" (") + found->pw_name + ")";
  return s;
}

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Under the device lock nobody is writing, so a write's temporary file is
// what a killed process left behind (a would-be salt, say): removed. One
// that cannot be removed stays; it is never read.
void remove_pending_writes(const fs::path &dir) {
  std::string ignored;
  visit_tree(
      dir,
      [](const std::string &, const struct stat &st, int parent, const char *name) {
        if (parent >= 0 && S_ISREG(st.st_mode) && is_pending_write_name(name))
          ::unlinkat(parent, name, 0);
        return true;
      },
      &ignored);
}

std::string prefixed(const fs::path &file, const std::string &error) {
  return file.string() + ": " + error;
}

// Creates (or finishes) the device in dir, whose lock the caller holds.
// device.json is written last: it marks a device complete, so a creation
// that stopped anywhere before it is simply carried on (the secrets it made
// were never used: nothing runs on a directory without device.json).
bool create_locked(const fs::path &dir, const DeviceFacts &facts, Device *out, std::string *error) {
  Device d{dir, facts};
  if (!check_device_private(dir, error)) return false;
  struct stat st {};
  std::string why;
  switch (stat_below(dir, kDeviceFileName, &st, &why)) {
    case FileStatus::kOk:
      *error = dir.string() + " already holds a device (" + kDeviceFileName + ")";
      return false;
    case FileStatus::kFailed:
      *error = why;
      return false;
    case FileStatus::kAbsent:
      break;
  }
  remove_pending_writes(dir);
  if (!make_dir_below(dir, "sfs", error) || !prepare_secrets(d, SecretsMode::kCreateMissing, error))
    return false;
  const std::string text = device_facts_to_json(facts);
  switch (write_below(dir, kDeviceFileName, reinterpret_cast<const uint8_t *>(text.data()),
                      text.size(), kPrivateFileMode, true, error)) {
    case WriteStatus::kWritten:
      break;
    case WriteStatus::kExists:
      *error = dir.string() + " already holds a device (" + kDeviceFileName + ")";
      return false;
    case WriteStatus::kFailed:
      return false;
  }
  *out = std::move(d);
  return true;
}

}  // namespace

// Another user who can change a device's files can change its tokens (a
// planted salt moves the DevID), so such a device is refused, as ssh refuses
// a key file others could replace. Links are not looked at: none is followed.
bool check_device_private(const fs::path &dir, std::string *error) {
  const uid_t me = ::geteuid();
  std::string refusal;
  const bool ok = visit_tree(
      dir,
      [&](const std::string &relative, const struct stat &st, int, const char *) {
        if (S_ISLNK(st.st_mode)) return true;
        const std::string where = relative.empty() ? dir.string() : (dir / relative).string();
        if (st.st_uid != me) {
          refusal = where + " is owned by " + user_text(st.st_uid) + ", not by " + user_text(me) +
                    "; a device is used only by the user who owns it";
          return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
          refusal = where + " has mode " + mode_text(st.st_mode) +
                    ", writable by group or others (`chmod go-w " + where +
                    "` once you know nobody changed it)";
          return false;
        }
        return true;
      },
      error);
  if (!refusal.empty()) *error = "device " + dir.string() + " refused: " + refusal;
  return ok;
}

bool create_device(const fs::path &dir, const DeviceFacts &facts, Device *out, std::string *error) {
  DeviceLock lock;
  return make_device_dir(dir, error) && lock_device(dir, &lock, error) &&
         create_locked(dir, facts, out, error);
}

namespace {

bool load(const fs::path &dir, SecretsMode mode, bool locked, Device *out, std::string *error) {
  Device d;
  d.dir = dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    *error = "no device at " + dir.string() + " (not a directory)";
    return false;
  }
  if (!check_device_private(dir, error)) return false;
  std::vector<uint8_t> text;
  std::string why;
  switch (read_below(dir, kDeviceFileName, &text, &why)) {
    case FileStatus::kOk:
      break;
    case FileStatus::kAbsent:
      *error = "no device at " + dir.string() + " (no " + kDeviceFileName + ")";
      return false;
    case FileStatus::kFailed:
      *error = "cannot read " + why;
      return false;
  }
  if (locked) remove_pending_writes(dir);
  if (!device_facts_from_json(std::string(text.begin(), text.end()), &d.facts, &why)) {
    *error = prefixed(d.json_file(), why);
    return false;
  }
  if (!prepare_secrets(d, mode, error)) return false;
  *out = std::move(d);
  return true;
}

}  // namespace

bool load_device(const fs::path &dir, SecretsMode mode, Device *out, std::string *error) {
  return load(dir, mode, true, out, error);
}

bool read_device(const fs::path &dir, Device *out, std::string *error) {
  return load(dir, SecretsMode::kRequire, false, out, error);
}

fs::path default_device_dir(std::string *error) {
  const char *state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return fs::path(state) / kStateDirName;
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "state" / kStateDirName;
  *error = "no place for the default device: neither XDG_STATE_HOME nor HOME is an absolute path";
  return {};
}

bool open_default_device(Device *out, DeviceLock *lock, std::string *error) {
  fs::path dir = default_device_dir(error);
  if (dir.empty() || !make_device_dir(dir, error) || !lock_device(dir, lock, error)) return false;
  struct stat st {};
  std::string why;
  switch (stat_below(dir, kDeviceFileName, &st, &why)) {
    case FileStatus::kAbsent:  // first use (or one that stopped): the only time secrets are made
      return create_locked(dir, default_device_facts(), out, error);
    case FileStatus::kOk:
      return load_device(dir, SecretsMode::kRequire, out, error);
    case FileStatus::kFailed:
      break;
  }
  *error = "cannot look at " + why;
  return false;
}

DeviceFileState inspect_device_file(const Device &d, std::string_view relative) {
  DeviceFileState f;
  struct stat st {};
  f.status = stat_below(d.dir, relative, &st, &f.error);
  if (f.status == FileStatus::kOk) {
    f.plain = S_ISREG(st.st_mode);
    f.link = S_ISLNK(st.st_mode);
    f.size = static_cast<uint64_t>(st.st_size);
    f.mode = st.st_mode & 07777;
  }
  return f;
}

}  // namespace host
