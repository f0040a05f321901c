// Secure storage of an emulated device: a directory that holds the TA's files.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace host {

struct StorageConfig {
  // The device's secure-storage directory; created when missing. Every TA
  // path maps below it and can never leave it.
  std::filesystem::path root;
};

// Makes vael_sfs_* serve from config.root (closing anything still open).
void install_storage(const StorageConfig &config);
// No storage: every open fails.
void uninstall_storage();

// Where a TA path lives on the host, or an empty path for a TA path that is
// not acceptable (relative, "." or ".." components, empty names).
std::filesystem::path storage_host_path(std::string_view ta_path);

// Descriptors the TA holds open right now.
size_t storage_open_files();

}  // namespace host
