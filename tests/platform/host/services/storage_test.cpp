// The emulated device's files: a file's new contents appear whole or not at
// all (a write killed before its close, a failed write, an exclusive create
// that loses the race), both salt creators keep to that, no link is followed
// and modes hold whatever the umask; secrets are never made for an existing
// device.
#include "platform/host/services/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "claims/device_identity.h"
#include "context/options.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "platform/host/device/device.h"
#include "platform/host/services/device_files.h"
#include "platform/storage.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/files.h"
#include "tests/support/token_client.h"

namespace {

namespace fs = std::filesystem;
using lt_test::Bytes;

constexpr const char *kSalt = "/vendor/data/salt.txt";
constexpr uint64_t kCose = LUMIO_OPT_COSE;
constexpr uint64_t kCms = 0;

mode_t ModeOf(const fs::path &p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Files in a directory whose names start with "." (temporary files).
size_t TempFiles(const fs::path &dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().front() == '.') n++;
  return n;
}

int32_t WriteTa(const char *path, uint32_t flags, const std::string &text) {
  const int32_t fd = vael_sfs_open(path, flags);
  if (fd == VAEL_SFS_INVALID_FD) return -100;
  const int32_t w = vael_sfs_write(fd, reinterpret_cast<const uint8_t *>(text.data()),
                                   static_cast<uint32_t>(text.size()));
  const int32_t c = vael_sfs_close(fd);
  return w < 0 ? w : c;
}

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    host::install_storage({tmp.path() / "sfs"});
  }
  void TearDown() override { host::uninstall_storage(); }
  fs::path File(const std::string &rel) const { return tmp.path() / "sfs" / rel; }
  lt_test::TempDir tmp;
};

TEST_F(Storage, NewContentsAppearAtCloseWhole) {
  ASSERT_EQ(WriteTa("/d/f", VAEL_SFS_WRONLY | VAEL_SFS_CREATE, "old contents"), 0);
  const int32_t fd = vael_sfs_open("/d/f", VAEL_SFS_WRONLY | VAEL_SFS_TRUNC);
  ASSERT_NE(fd, VAEL_SFS_INVALID_FD);
  EXPECT_EQ(lt_test::ReadFile(File("d/f")),
            Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}))
      << "a truncating open changes nothing yet";
  ASSERT_EQ(vael_sfs_write(fd, reinterpret_cast<const uint8_t *>("new"), 3), 3);
  EXPECT_EQ(lt_test::ReadFile(File("d/f")).size(), 12u) << "nor does a write";
  EXPECT_EQ(vael_sfs_close(fd), 0);
  EXPECT_EQ(lt_test::ReadFile(File("d/f")), Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(TempFiles(File("d")), 0u);

  // Without truncation a write changes the contents in place, from the start.
  ASSERT_EQ(WriteTa("/d/f", VAEL_SFS_RDWR, "N"), 0);
  EXPECT_EQ(lt_test::ReadFile(File("d/f")), Bytes({'N', 'e', 'w'}));
}

TEST_F(Storage, AKilledOrFailedWriteLeavesTheOldFile) {
  struct Case {
    const char *what;
    const char *point;
    size_t temps;  // left behind
  };
  const Case cases[] = {
      {"killed between the last write and the close", "storage:killed", 1},
      {"the write fails", "vael_sfs_write", 0},
      {"the close fails", "vael_sfs_close", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(File("d"), ec);
    host::faults().reset();
    ASSERT_EQ(WriteTa("/d/old", VAEL_SFS_WRONLY | VAEL_SFS_CREATE, "kept"), 0);
    host::faults().fail(c.point);
    EXPECT_LT(WriteTa("/d/old", VAEL_SFS_WRONLY | VAEL_SFS_TRUNC, "replacement"), 0);
    EXPECT_EQ(lt_test::ReadFile(File("d/old")), Bytes({'k', 'e', 'p', 't'}));
    host::faults().fail(c.point);
    EXPECT_LT(WriteTa("/d/new", VAEL_SFS_WRONLY | VAEL_SFS_CREATE | VAEL_SFS_TRUNC, "x"), 0);
    EXPECT_FALSE(fs::exists(File("d/new"))) << "no empty or partial file";
    EXPECT_EQ(TempFiles(File("d")), 2 * c.temps);
    EXPECT_EQ(host::storage_open_files(), 0u);
  }
}

TEST_F(Storage, AnExclusiveCreateThatLosesTheRaceFailsCleanly) {
  const uint32_t create = VAEL_SFS_WRONLY | VAEL_SFS_CREATE | VAEL_SFS_EXCL;
  const int32_t a = vael_sfs_open(kSalt, create), b = vael_sfs_open(kSalt, create);
  ASSERT_NE(a, VAEL_SFS_INVALID_FD);
  ASSERT_NE(b, VAEL_SFS_INVALID_FD) << "neither sees the other's file yet";
  ASSERT_EQ(vael_sfs_write(a, reinterpret_cast<const uint8_t *>("AAAA"), 4), 4);
  ASSERT_EQ(vael_sfs_write(b, reinterpret_cast<const uint8_t *>("BBBB"), 4), 4);
  EXPECT_EQ(vael_sfs_close(a), 0);
  EXPECT_EQ(vael_sfs_close(b), -1) << "the loser's close fails";
  EXPECT_EQ(lt_test::ReadFile(File("vendor/data/salt.txt")), Bytes({'A', 'A', 'A', 'A'}));
  EXPECT_EQ(TempFiles(File("vendor/data")), 0u);
  EXPECT_EQ(vael_sfs_open(kSalt, create), VAEL_SFS_INVALID_FD) << "once it exists";

  // The host side's exclusive create keeps the same rule.
  const uint8_t c[4] = {'C', 'C', 'C', 'C'};
  EXPECT_EQ(host::storage_create(kSalt, c, sizeof c), host::WriteStatus::kExists);
  EXPECT_EQ(lt_test::ReadFile(File("vendor/data/salt.txt")), Bytes({'A', 'A', 'A', 'A'}));
}

TEST_F(Storage, NoLinkIsFollowed) {
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(File("vendor/data"));
  fs::create_symlink(outside / "salt", File("vendor/data/salt.txt"));  // dangling
  for (uint32_t flags : {VAEL_SFS_RDONLY, VAEL_SFS_WRONLY | VAEL_SFS_CREATE,
                         VAEL_SFS_WRONLY | VAEL_SFS_CREATE | VAEL_SFS_TRUNC,
                         VAEL_SFS_RDWR | VAEL_SFS_CREATE | VAEL_SFS_EXCL})
    EXPECT_EQ(vael_sfs_open(kSalt, flags), VAEL_SFS_INVALID_FD) << flags;
  Bytes got;
  EXPECT_EQ(host::storage_read(kSalt, &got), host::FileStatus::kFailed);
  const uint8_t s[16] = {};
  EXPECT_EQ(host::storage_create(kSalt, s, sizeof s), host::WriteStatus::kExists);
  EXPECT_FALSE(fs::exists(outside / "salt")) << "nothing made through the link";

  // The storage directory itself as a link.
  host::uninstall_storage();
  fs::rename(File(""), outside / "sfs");
  fs::create_directory_symlink(outside / "sfs", tmp.path() / "sfs");
  host::install_storage({tmp.path() / "sfs"});
  EXPECT_EQ(vael_sfs_open("/x", VAEL_SFS_WRONLY | VAEL_SFS_CREATE), VAEL_SFS_INVALID_FD);
  EXPECT_EQ(host::storage_create("/x", s, sizeof s), host::WriteStatus::kFailed);
  EXPECT_FALSE(fs::exists(outside / "sfs" / "x"));
}

TEST_F(Storage, ModesWhateverTheUmask) {
  const mode_t old = ::umask(0777);
  EXPECT_EQ(WriteTa("/a/b/c", VAEL_SFS_WRONLY | VAEL_SFS_CREATE, "x"), 0);
  const uint8_t s[16] = {};
  EXPECT_EQ(host::storage_create("/e/f", s, sizeof s), host::WriteStatus::kWritten);
  std::string error;
  EXPECT_EQ(
      host::write_below(tmp.path(), "pub/file", s, sizeof s, host::kPublicFileMode, false, &error),
      host::WriteStatus::kWritten);
  ::umask(0);
  EXPECT_EQ(host::storage_create("/g/h", s, sizeof s), host::WriteStatus::kWritten);
  ::umask(old);
  for (const char *d : {"a", "a/b", "e", "g"}) EXPECT_EQ(ModeOf(File(d)), 0700u) << d;
  for (const char *f : {"a/b/c", "e/f", "g/h"}) EXPECT_EQ(ModeOf(File(f)), 0600u) << f;
  EXPECT_EQ(ModeOf(tmp.path() / "pub"), 0700u);
  EXPECT_EQ(ModeOf(tmp.path() / "pub/file"), 0644u);
}

// ---- The two salt creators -------------------------------------------------------

class SaltCreators : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    dev.Install();
  }
  int32_t Token(uint64_t options) {
    lt_test::TokenClient client(lt_test::RichOsClientAt());
    Bytes token;
    return client.MakeToken(options, 9, cert, "n", &token);
  }
  fs::path SaltDir() const { return dev.storage() / "vendor/data"; }

  lt_test::EmulatedDevice dev;
  const Bytes cert = lt_test::MakeCertDer(lt_test::RsaKey(2048));
};

TEST_F(SaltCreators, AKilledCreationLeavesNoSaltAndTheNextTokenMakesOne) {
  struct Case {
    const char *what;
    uint64_t options;
    int32_t result;
  };
  const Case cases[] = {
      {"the TA (COSE path)", kCose, static_cast<int32_t>(LUMIO_ERR_SALT)},
      {"the token signing service (CMS path)", kCms,
       static_cast<int32_t>(LUMIO_ERR_SIGN_SVC_14)},  // service status 14
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dev.storage() / "vendor", ec);
    host::faults().reset();
    host::faults().fail("storage:killed");
    EXPECT_EQ(Token(c.options), c.result);
    EXPECT_FALSE(fs::exists(dev.salt())) << "no 0-byte salt that fails every later token";
    EXPECT_EQ(TempFiles(SaltDir()), 1u) << "what the killed write left";
    host::faults().reset();
    EXPECT_EQ(Token(c.options), LUMIO_OK);
    EXPECT_EQ(lt_test::ReadFile(dev.salt()).size(), 16u);
    EXPECT_EQ(ModeOf(dev.salt()), 0600u);
    const Bytes salt = lt_test::ReadFile(dev.salt());
    EXPECT_EQ(Token(kCose), LUMIO_OK);
    EXPECT_EQ(Token(kCms), LUMIO_OK);
    EXPECT_EQ(lt_test::ReadFile(dev.salt()), salt) << "never rewritten";
  }
}

TEST_F(SaltCreators, TheTasFailedWriteLeavesNoSalt) {
  for (const char *point : {"vael_sfs_write", "vael_sfs_close"}) {
    SCOPED_TRACE(point);
    std::error_code ec;
    fs::remove_all(dev.storage() / "vendor", ec);
    host::faults().reset();
    host::faults().fail(point);
    EXPECT_EQ(GetSalt(std::array<uint8_t, 16>{}.data()), LUMIO_ERR_SALT);
    EXPECT_FALSE(fs::exists(dev.salt()));
    EXPECT_EQ(TempFiles(SaltDir()), 0u);
    host::faults().reset();
    EXPECT_EQ(GetSalt(std::array<uint8_t, 16>{}.data()), LUMIO_OK);
    EXPECT_EQ(lt_test::ReadFile(dev.salt()).size(), 16u);
  }
}

// ---- Secrets -------------------------------------------------------------------------

TEST(DeviceSecrets, AnExistingDeviceNeverGetsNewSecrets) {
  lt_test::TempDir tmp;
  host::Device d;
  std::string error;
  ASSERT_TRUE(host::create_device(tmp.path() / "dev", host::default_device_facts(), &d, &error))
      << error;
  for (const char *rel :
       {host::kKeyServiceSecretName, host::kTokenSigningKeyName, host::kSecureChannelKeyName}) {
    SCOPED_TRACE(rel);
    const fs::path p = d.dir / rel;
    const Bytes original = lt_test::ReadFile(p);
    fs::remove(p);
    host::Device loaded;
    error.clear();
    EXPECT_FALSE(host::load_device(d.dir, host::SecretsMode::kRequire, &loaded, &error));
    EXPECT_NE(error.find(p.string()), std::string::npos) << error;
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(host::install_device(d, &error)) << "installing reads the secrets too";
    EXPECT_FALSE(fs::exists(p));

    lt_test::WriteFile(
        p, Bytes(original.begin(), original.begin() + static_cast<long>(original.size() / 2)));
    EXPECT_FALSE(host::load_device(d.dir, host::SecretsMode::kRequire, &loaded, &error));
    EXPECT_NE(error.find("malformed"), std::string::npos) << error;
    lt_test::WriteFile(p, original);
    EXPECT_TRUE(host::load_device(d.dir, host::SecretsMode::kRequire, &loaded, &error)) << error;
  }
  host::uninstall_storage();
}

}  // namespace
