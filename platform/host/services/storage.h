// Secure storage of an emulated device: a directory that holds the TA's files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/host/services/device_files.h"

namespace host {

struct StorageConfig {
  // The device's secure-storage directory; created (0700) when missing. Every
  // TA path maps below it and can never leave it: no link is followed at or
  // below the directory (device_files.h has the rules).
  std::filesystem::path root;
};

// Makes vael_sfs_* serve from config.root. Descriptors still open are closed
// as a reboot would: what they wrote since their open is lost.
void install_storage(const StorageConfig &config);
// No storage: every open fails.
void uninstall_storage();

// Where a TA path lives on the host, or an empty path for a TA path that is
// not acceptable (relative, "." or ".." components, empty names).
std::filesystem::path storage_host_path(std::string_view ta_path);

// Descriptors the TA holds open right now.
size_t storage_open_files();

// The installed storage's files as the emulated services reach them (the
// token signing service shares the TA's salt): the same paths and rules as
// the TA's descriptors, without the TA's fault points.
FileStatus storage_read(std::string_view ta_path, std::vector<uint8_t> *out);
// Creates a file that does not exist yet, whole or not at all; kExists if it
// is there (or another creator won meanwhile).
WriteStatus storage_create(std::string_view ta_path, const uint8_t *data, size_t len);

}  // namespace host
