// Files for tests: a temporary directory that removes itself, whole-file
// reads and writes, and the source tree's location.
#pragma once
#include <filesystem>
#include <string>

#include "tests/support/bytes.h"

namespace lt_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "lt-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
Bytes ReadFile(const std::filesystem::path &p);
// Replaces the file (making its directory); false when it cannot be written.
bool WriteFile(const std::filesystem::path &p, const Bytes &b);

// $LT_SOURCE_DIR, or "." outside ctest.
std::string SourceDir();

}  // namespace lt_test
