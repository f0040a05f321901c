#include "platform/host/device/device.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/host/device/secrets.h"
#include "platform/host/services/device_files.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char *kStateDirName = "lumiotoken";

// The device directory itself: made when missing (as the user asked for it,
// with the umask's mode); everything inside it goes through device_files.h.
bool MakeDeviceDir(const fs::path &dir, std::string *error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    *error =
        "cannot create directory " + dir.string() + ": " + (ec ? ec.message() : "not a directory");
    return false;
  }
  return true;
}

std::string Prefixed(const fs::path &file, const std::string &error) {
  return file.string() + ": " + error;
}

}  // namespace

bool CreateDevice(const fs::path &dir, const DeviceFacts &facts, Device *out, std::string *error) {
  Device d{dir, facts};
  if (!MakeDeviceDir(dir, error) || !MakeDirBelow(dir, "sfs", error)) return false;
  const std::string text = DeviceFactsToJson(facts);
  switch (WriteBelow(dir, kDeviceFileName, reinterpret_cast<const uint8_t *>(text.data()),
                     text.size(), kPublicFileMode, true, error)) {
    case WriteStatus::kWritten:
      break;
    case WriteStatus::kExists:
      *error = dir.string() + " already holds a device (" + kDeviceFileName + ")";
      return false;
    case WriteStatus::kFailed:
      return false;
  }
  if (!PrepareSecrets(d, SecretsMode::kCreateMissing, error)) return false;
  *out = std::move(d);
  return true;
}

bool LoadDevice(const fs::path &dir, SecretsMode mode, Device *out, std::string *error) {
  Device d;
  d.dir = dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    *error = "no device at " + dir.string() + " (not a directory)";
    return false;
  }
  std::vector<uint8_t> text;
  std::string why;
  if (ReadBelow(dir, kDeviceFileName, &text, &why) != FileStatus::kOk) {
    *error = "no device at " + dir.string() + " (cannot read " + kDeviceFileName +
             (why.empty() ? "" : ": " + why) + ")";
    return false;
  }
  if (!DeviceFactsFromJson(std::string(text.begin(), text.end()), &d.facts, &why)) {
    *error = Prefixed(d.json_file(), why);
    return false;
  }
  if (!PrepareSecrets(d, mode, error)) return false;
  *out = std::move(d);
  return true;
}

fs::path DefaultDeviceDir(std::string *error) {
  const char *state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return fs::path(state) / kStateDirName;
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "state" / kStateDirName;
  *error = "no place for the default device: neither XDG_STATE_HOME nor HOME is an absolute path";
  return {};
}

bool OpenDefaultDevice(Device *out, DeviceLock *lock, std::string *error) {
  fs::path dir = DefaultDeviceDir(error);
  if (dir.empty()) return false;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {  // made private; one that is there is the user's
    if (!MakeDeviceDir(dir.parent_path(), error) ||
        !MakeDirBelow(dir.parent_path(), dir.filename().c_str(), error))
      return false;
  }
  if (!LockDevice(dir, lock, error)) return false;
  struct stat st {};
  std::string why;
  switch (StatBelow(dir, kDeviceFileName, &st, &why)) {
    case FileStatus::kAbsent:  // first use: the only time a device's secrets are made
      return CreateDevice(dir, DefaultDeviceFacts(), out, error);
    case FileStatus::kOk:
      return LoadDevice(dir, SecretsMode::kRequire, out, error);
    case FileStatus::kFailed:
      break;
  }
  *error = why;
  return false;
}

DeviceFileState InspectDeviceFile(const Device &d, std::string_view relative) {
  DeviceFileState f;
  struct stat st {};
  f.status = StatBelow(d.dir, relative, &st, &f.error);
  if (f.status == FileStatus::kOk) {
    f.plain = S_ISREG(st.st_mode);
    f.link = S_ISLNK(st.st_mode);
    f.size = static_cast<uint64_t>(st.st_size);
    f.mode = st.st_mode & 07777;
  }
  return f;
}

}  // namespace host
