// Files of an emulated device, by one set of rules for every host service,
// the TA's secure storage and the tools alike:
//
// - Paths are a base directory and names below it. The base is where the
//   user put the device and is taken as it is; every name below it is opened
//   with O_NOFOLLOW, so no link is followed at or below the base's entries.
// - Directories are made 0700 and files get the mode asked for (0600 for
//   anything private), whatever the umask.
// - New contents appear whole or not at all: they are written to a
//   temporary file beside the target, synced, and renamed into place (linked,
//   for an exclusive create, which then fails cleanly if another creator won).
//
// Fault points: "storage:killed" makes a commit stop as a killed process
// would, after the last write and before the rename: the temporary file stays
// behind and the target is untouched.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;

// Names of a relative path ("sfs/vendor/data/salt.txt"); false for an empty
// path, an absolute one, or one with empty, "." or ".." names.
bool split_names(std::string_view relative, std::vector<std::string> *names);

// Opens the directory name in parent without following a link; with create,
// a missing one is made 0700. A descriptor, or -1 with errno set.
int open_dir_at(int parent, const std::string &name, bool create);

// Opens base (as it is) and then each directory name below it without
// following links; with create, missing ones are made 0700. A descriptor, or
// -1 with errno set.
int open_dir_below(const std::filesystem::path &base, const std::vector<std::string> &dirs,
                   bool create);

// Makes the directory name in base (0700) when it is missing, without
// following a link; false with *error naming it and the reason.
bool make_dir_below(const std::filesystem::path &base, const std::string &name, std::string *error);

enum class FileStatus { kOk, kAbsent, kFailed };

// What a name below base is, without following it: kAbsent if it (or a
// directory on the way) does not exist; kFailed if it cannot be looked at or
// a directory on the way is a link. *st is filled on kOk.
FileStatus stat_below(const std::filesystem::path &base, std::string_view relative, struct stat *st,
                      std::string *error);

// Reads a plain file below base whole. A link, a directory or anything else
// that is not a plain file is kFailed with *error saying so.
FileStatus read_below(const std::filesystem::path &base, std::string_view relative,
                      std::vector<uint8_t> *out, std::string *error);

enum class WriteStatus { kWritten, kExists, kFailed };

// Writes a file below base with mode, making missing directories (0700):
// replacing it, or with exclusive only if it does not exist yet (kExists
// otherwise, the file untouched).
WriteStatus write_below(const std::filesystem::path &base, std::string_view relative,
                        const uint8_t *data, size_t len, mode_t mode, bool exclusive,
                        std::string *error);

// Calls visit for base itself (relative "") and every entry below it, depth
// first, a directory before its entries, never following a link (a link is
// visited, not entered). parent is the open directory holding the entry (-1
// for base) and name its name there. visit returns false to stop the walk;
// false also when a directory cannot be read, with *error naming it.
using TreeVisitor = std::function<bool(const std::string &relative, const struct stat &st,
                                       int parent, const char *name)>;
bool visit_tree(const std::filesystem::path &base, const TreeVisitor &visit, std::string *error);

// Whether name is the temporary file of a write (".<target>.new-<pid>-..."):
// one a killed process left behind when nobody is writing.
bool is_pending_write_name(std::string_view name);

// A write in progress: the temporary file beside the target in an open
// directory. Begin, write through fd, then Commit or Abandon.
struct PendingWrite {
  int dir = -1;  // owned
  std::string name, temp;
  int fd = -1;  // owned: the temporary file
  bool exclusive = false;
};

// Starts a write of name in dir (which the record takes over): a temporary
// file of mode, holding a copy of the target's contents when keep is set
// (and the target exists). False with errno set.
bool begin_write(int dir, const std::string &name, mode_t mode, bool exclusive, bool keep,
                 PendingWrite *out);
// Syncs and renames (links, if exclusive) the temporary file into place. False
// if that failed or an exclusive create lost the race (errno EEXIST); the
// temporary file is gone either way, except after "storage:killed".
bool commit_write(PendingWrite *w);
// Drops the temporary file; the target stays as it was.
void abandon_write(PendingWrite *w);

}  // namespace host
