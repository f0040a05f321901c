// What the host platform keeps for speed, a device keeps too, and a changed
// device is seen at once: the key service's derived keys follow its secret,
// storage's kept directory handles follow its directories, and the log
// records debug lines only while that level is recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/key_service.h"
#include "platform/host/services/storage.h"
#include "platform/log.h"
#include "platform/storage.h"
#include "tests/support/files.h"

namespace {

// Rewrites the file in place (truncated, same inode).
void WriteSecret(const std::filesystem::path &p, uint8_t fill) {
  lt_test::WriteFile(p, lt_test::Bytes(32, fill));
}

TEST(HostKeeps, KeyServiceFollowsItsSecret) {
  host::reset_all();
  const lt_test::TempDir tmp("lt-keeps");
  const std::filesystem::path &dir = tmp.path();
  const std::filesystem::path secret = dir / "secret";
  WriteSecret(secret, 0x11);
  host::KeyServiceConfig cfg;
  cfg.secret_file = secret;
  host::install_key_service(cfg);
  const host::ModuleSequence seq{{1, 0, 0, 0}, {2, 3}, {4, 5}, {}};
  const host::ModuleSequence other{{1, 0, 0, 0}, {2, 3}, {4, 6}, {}};

  auto first = host::key_service_public_key(seq);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(host::key_service_public_key(seq), first) << "the kept key";
  EXPECT_NE(host::key_service_public_key(other), first) << "a key per module sequence";

  // Rewritten in place (same file, same size, maybe the same timestamp).
  WriteSecret(secret, 0x22);
  auto second = host::key_service_public_key(seq);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first) << "a re-initialised secret gives a new key at once";
  WriteSecret(secret, 0x11);
  EXPECT_EQ(host::key_service_public_key(seq), first) << "the same secret, the same key";

  // Replaced whole (a new file renamed over it, as a re-initialised device does).
  WriteSecret(dir / "secret.new", 0x33);
  std::filesystem::rename(dir / "secret.new", secret);
  auto third = host::key_service_public_key(seq);
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  // Another device: the service configured with another secret file.
  WriteSecret(dir / "other", 0x11);
  host::key_service().secret_file = dir / "other";
  EXPECT_EQ(host::key_service_public_key(seq), first);
  host::key_service().secret_file = secret;
  EXPECT_EQ(host::key_service_public_key(seq), third);

  std::filesystem::remove(secret);
  EXPECT_FALSE(host::key_service_public_key(seq).has_value()) << "no secret, no key";
}

TEST(HostKeeps, DebugLinesOnlyWhileRecorded) {
  host::reset_all();
  EXPECT_TRUE(host::logs().debug()) << "tests record every level";
  EXPECT_NE(vael_log_level_recorded(VAEL_LOG_LEVEL), 0);
  EXPECT_NE(vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG), 0);
  const uint8_t data[20] = {0xAB};

  host::logs().clear();
  lumiot_log_buffer(data, sizeof data, "Label");
  vael_log(VAEL_LOG_LEVEL, "kept %d", 1);
  const std::vector<std::string> all = host::logs().lines();
  EXPECT_EQ(all.size(), 6u) << "blank, length, a row, a quarter row, blank; and the message";

  host::logs().set_debug(false);
  EXPECT_NE(vael_log_level_recorded(VAEL_LOG_LEVEL), 0);
  EXPECT_EQ(vael_log_level_recorded(VAEL_LOG_LEVEL_DEBUG), 0);
  host::logs().clear();
  lumiot_log_buffer(data, sizeof data, "Label");
  vael_log(VAEL_LOG_LEVEL_DEBUG, "dropped %d", 2);
  vael_log(VAEL_LOG_LEVEL, "kept %d", 1);
  EXPECT_EQ(host::logs().lines(), std::vector<std::string>{"kept 1"});

  host::reset_all();
  EXPECT_TRUE(host::logs().debug()) << "reset records every level again";
}

}  // namespace

namespace {

std::string ReadTaFile(const char *path) {
  const int32_t fd = vael_sfs_open(path, VAEL_SFS_RDONLY);
  if (fd == VAEL_SFS_INVALID_FD) return "(refused)";
  uint8_t buf[64];
  const int32_t n = vael_sfs_read(fd, buf, sizeof buf);
  vael_sfs_close(fd);
  return n < 0 ? "(failed)" : std::string(reinterpret_cast<const char *>(buf), n);
}

void WriteHostFile(const std::filesystem::path &p, const std::string &text) {
  lt_test::WriteFile(p, lt_test::Text(text));
}

}  // namespace

// Storage keeps its directory handles; a directory removed and made anew
// (a device whose storage was wiped) is walked again, and what is there then
// is what a TA reads, made, refused or missing alike.
TEST(HostKeeps, StorageFollowsItsDirectories) {
  namespace fs = std::filesystem;
  const lt_test::TempDir tmp("lt-keeps");
  const fs::path root = tmp.path() / "sfs";
  host::install_storage({root});
  WriteHostFile(root / "a" / "b" / "f", "first");
  EXPECT_EQ(ReadTaFile("/a/b/f"), "first");

  fs::remove_all(root / "a");
  WriteHostFile(root / "a" / "b" / "f", "second");
  EXPECT_EQ(ReadTaFile("/a/b/f"), "second") << "the directory made anew";

  fs::remove_all(root / "a");
  EXPECT_EQ(ReadTaFile("/a/b/f"), "(refused)") << "gone";
  WriteHostFile(root / "a" / "b" / "g", "other");
  EXPECT_EQ(ReadTaFile("/a/b/f"), "(refused)") << "the directory is back, the file is not";

  // A file made through a stale handle lands in the directory that is there.
  fs::remove_all(root / "a");
  fs::create_directories(root / "a" / "b");
  const int32_t fd = vael_sfs_open("/a/b/new", VAEL_SFS_WRONLY | VAEL_SFS_CREATE);
  ASSERT_NE(fd, VAEL_SFS_INVALID_FD);
  const uint8_t text[] = {'n', 'e', 'w'};
  EXPECT_EQ(vael_sfs_write(fd, text, sizeof text), 3);
  EXPECT_EQ(vael_sfs_close(fd), 0);
  EXPECT_EQ(ReadTaFile("/a/b/new"), "new");

  // A file's size is the size it was opened with (a device keeps it in the
  // open handle); the next open sees the file as it is then.
  WriteHostFile(root / "a" / "b" / "s", "12345");
  const int32_t held = vael_sfs_open("/a/b/s", VAEL_SFS_RDONLY);
  ASSERT_NE(held, VAEL_SFS_INVALID_FD);
  WriteHostFile(root / "a" / "b" / "s", "1234567890");  // rewritten in place meanwhile
  uint32_t size = 0;
  EXPECT_EQ(vael_sfs_getSize(held, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(vael_sfs_close(held), 0);
  EXPECT_EQ(ReadTaFile("/a/b/s"), "1234567890");
  const int32_t writer = vael_sfs_open("/a/b/s", VAEL_SFS_WRONLY);
  ASSERT_NE(writer, VAEL_SFS_INVALID_FD);
  EXPECT_EQ(vael_sfs_write(writer, text, sizeof text), 3);
  EXPECT_EQ(vael_sfs_getSize(writer, &size), 0);
  EXPECT_EQ(size, 10u) << "a file being written: its size now (the kept bytes, rewritten)";
  EXPECT_EQ(vael_sfs_close(writer), 0);

  // The directory replaced by a link to elsewhere: not followed.
  fs::remove_all(root / "a");
  WriteHostFile(root / "elsewhere" / "b" / "f", "outside");
  fs::create_directory_symlink(root / "elsewhere", root / "a");
  EXPECT_EQ(ReadTaFile("/a/b/f"), "(refused)");

  host::uninstall_storage();
}
