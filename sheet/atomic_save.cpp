#include "sheet/atomic_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "common/temporary_file.h"
#include "common/unique_fd.h"

namespace sheet {

namespace {

[[noreturn]] void fail(const std::string& shown, int error) {
  throw ESaveError(shown + ": " + std::strerror(error));
}

// Whether the system would follow the link `link` (its status `linkStatus`) when a program opens
// it: a link in a sticky folder that everyone may write to (such as /tmp) is followed only when it
// belongs to the user or to the folder's owner, so that another user's link planted there cannot
// turn a save into a write to a file of the user's (the rule of fs.protected_symlinks; the save
// reads links itself, so the system's own check never sees them, and it is applied whatever that
// setting says).
bool mayFollow(const std::filesystem::path& link, const struct stat& linkStatus) {
  struct stat folder {};
  const std::filesystem::path parent = link.has_parent_path() ? link.parent_path() : ".";
  if (::stat(parent.c_str(), &folder) != 0) return false;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folder.st_uid;
}

// path, or the file its symbolic links lead to (a link's relative target counts from the link's
// folder); the target need not exist. Fails with ELOOP after 40 links, as the system would, and
// with EACCES at a link the system would not follow (mayFollow).
std::filesystem::path followLinks(const std::string& shown, std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    if (!mayFollow(path, link)) {
      throw ESaveError(shown + ": " + std::strerror(EACCES) + " (" + path.string() +
                       " is a symbolic link another user made in a shared folder; it is not"
                       " followed)");
    }
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  fail(shown, ELOOP);
}

// What a file that is not a regular file is, for the message that refuses to save over it.
const char* kindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What the saved file replaces or where it is made: the link's target, its folder, and the status
// of a file already there (st_mode 0 when there is none).
struct SaveTarget {
  std::filesystem::path file, folder;
  struct stat existing {};
};

SaveTarget checkedTarget(const std::filesystem::path& path) {
  const std::string shown = path.string();
  if (path.filename().empty()) throw ESaveError(shown + ": no file name");
  SaveTarget t;
  t.file = followLinks(shown, path);
  t.folder = t.file.has_parent_path() ? t.file.parent_path() : ".";
  if (::stat(t.file.c_str(), &t.existing) == 0) {
    if (S_ISDIR(t.existing.st_mode)) fail(shown, EISDIR);
    // The rename would put a regular file where a device, a pipe or a socket was (as root,
    // /dev/null itself): a catalogue is saved over a regular file or where nothing is.
    if (!S_ISREG(t.existing.st_mode)) {
      const std::string what = t.file == path ? "it" : t.file.string();
      throw ESaveError(shown + ": not a regular file (" + what + " is " +
                       kindOf(t.existing.st_mode) +
                       "); a catalogue is saved only over a "
                       "regular file");
    }
    // Renaming would replace a file that may not be written to; refuse as writing in place would.
    if (::access(t.file.c_str(), W_OK) != 0) fail(shown, errno);
  } else if (errno != ENOENT) {
    fail(shown, errno);
  } else {
    t.existing.st_mode = 0;
    struct stat folder {};
    if (::stat(t.folder.c_str(), &folder) != 0) fail(shown, errno);
    if (!S_ISDIR(folder.st_mode)) fail(shown, ENOTDIR);
  }
  if (::access(t.folder.c_str(), W_OK | X_OK) != 0) fail(shown, errno);
  return t;
}

// The permission bits a new file gets: 0666 less the process's umask (from /proc, which reads it
// without changing it; 022 where /proc cannot tell).
mode_t newFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

}  // namespace

void checkSaveTarget(const std::filesystem::path& path) { checkedTarget(path); }

void saveAtomically(
    const std::filesystem::path& path,
    const std::function<void(int fd, const std::filesystem::path& temporaryPath)>& write,
    const std::function<bool()>& interrupted) {
  const std::string shown = path.string();
  const SaveTarget target = checkedTarget(path);

  // The folder is held open and every step of the save goes through it (the temporary file made,
  // renamed or removed in it), so that a folder renamed during the save keeps no temporary file
  // and gets the saved one.
  const common::UniqueFd folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) fail(shown, errno);
  // A short name of our own beside the target, made exclusively so that nothing else is
  // overwritten, and registered with the signal clean-up while it exists.
  common::TemporaryFile temp(target.folder, ".sonilist-", {}, 6, 0600, folder.get());
  if (!temp.valid()) fail(shown, temp.error());
  mode_t mode = target.existing.st_mode != 0 ? target.existing.st_mode & 07777 : newFileMode();
  if (target.existing.st_mode != 0) {
    // Owner and group first: changing them may clear the set-ID bits the mode then restores.
    // Only root may give a file away; anyone else's save keeps its own owner, and the group
    // when it is one of theirs (EPERM, or EINVAL for an ID this system cannot map). Any other
    // failure is one of the file system's, and the save fails with it.
    const auto refused = [] { return errno == EPERM || errno == EINVAL; };
    if (::fchown(temp.fd(), target.existing.st_uid, target.existing.st_gid) != 0) {
      if (!refused()) fail(shown, errno);
      if (::fchown(temp.fd(), static_cast<uid_t>(-1), target.existing.st_gid) != 0 &&
          !refused()) {
        fail(shown, errno);
      }
    }
    // What could not be kept is not handed on: the saved file is the saver's, and the old
    // file's rights must not go to it where they were another's. The set-user-ID bit of another
    // user's file would make the saver's file run as the saver; the group's rights and
    // set-group-ID bit were the old group's, not the saver's group's.
    struct stat made {};
    if (::fstat(temp.fd(), &made) != 0) fail(shown, errno);
    if (made.st_uid != target.existing.st_uid) mode &= ~S_ISUID;
    if (made.st_gid != target.existing.st_gid) mode &= ~(S_ISGID | S_IRWXG);
  }
  if (::fchmod(temp.fd(), mode) != 0) fail(shown, errno);
  write(temp.fd(), temp.path());
  if (::fsync(temp.fd()) != 0) fail(shown, errno);
  if (const int error = temp.close()) fail(shown, error);
  if (interrupted && interrupted()) throw ESaveInterrupted(shown + ": save interrupted");
  if (const int error = temp.renameInFolder(target.file.filename().string())) fail(shown, error);
  // The rename reaches the disk with the folder. A file system that cannot flush folders has
  // nothing to flush there; the file is saved either way.
  (void)::fsync(folder.get());
}

}  // namespace sheet
