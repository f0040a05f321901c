/*
 * Gives tests a self-removing temporary directory, whole-file reads and writes, and the source
 * root; only a directory that cannot be made throws.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lt_test {

TempDir::TempDir(const std::string &prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp rewrites the X characters inside tmpl, so tmpl names the real directory only after
  // this call.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Bytes ReadFile(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::filesystem::path &p, const Bytes &b) {
  std::error_code ec;
  // A bare name such as "a.bin" has no parent to create.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  return f.good();
}

std::string SourceDir() {
  const char *d = std::getenv("LT_SOURCE_DIR");
  return d != nullptr ? d : ".";
}

}  // namespace lt_test
