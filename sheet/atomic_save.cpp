#include "sheet/atomic_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/signals.h"
#include "common/unique_fd.h"

namespace sheet {

namespace {

[[noreturn]] void fail(const std::string& shown, int error) {
  throw ESaveError(shown + ": " + std::strerror(error));
}

// path, or the file its symbolic links lead to (a link's relative target counts from the link's
// folder); the target need not exist. Fails with ELOOP after 40 links, as the system would.
std::filesystem::path followLinks(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  fail(path.string(), ELOOP);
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
  t.file = followLinks(path);
  t.folder = t.file.has_parent_path() ? t.file.parent_path() : ".";
  if (::stat(t.file.c_str(), &t.existing) == 0) {
    if (S_ISDIR(t.existing.st_mode)) fail(shown, EISDIR);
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

void checkSavePath(const std::filesystem::path& path) { checkedTarget(path); }

void saveAtomically(
    const std::filesystem::path& path,
    const std::function<void(int fd, const std::filesystem::path& temporaryPath)>& write,
    const std::function<bool()>& interrupted) {
  const std::string shown = path.string();
  const SaveTarget target = checkedTarget(path);

  // A short name of our own beside the target, created exclusively so that nothing else is
  // overwritten, and registered as pending before any ending signal can see it.
  std::string temp = (target.folder / ".sonilist-XXXXXX").string();
  common::UniqueFd fd;
  std::optional<common::PendingFile> pending;
  {
    const common::BlockEndingSignals blocked;
    fd = common::UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) fail(shown, errno);
    pending.emplace(temp.c_str());
  }
  try {
    if (target.existing.st_mode != 0) {
      // Owner and group first: changing them may clear the set-ID bits the mode then restores.
      // Only root may give a file away; anyone else's save keeps its own owner, and the group
      // when it is one of theirs.
      if (::fchown(fd.get(), target.existing.st_uid, target.existing.st_gid) != 0) {
        (void)::fchown(fd.get(), static_cast<uid_t>(-1), target.existing.st_gid);
      }
    }
    const mode_t mode =
        target.existing.st_mode != 0 ? target.existing.st_mode & 07777 : newFileMode();
    if (::fchmod(fd.get(), mode) != 0) fail(shown, errno);
    write(fd.get(), temp);
    if (::fsync(fd.get()) != 0) fail(shown, errno);
    if (fd.close() != 0) fail(shown, errno);
    if (interrupted && interrupted()) throw ESaveInterrupted(shown + ": save interrupted");
    const common::BlockEndingSignals blocked;
    if (::rename(temp.c_str(), target.file.c_str()) != 0) fail(shown, errno);
    pending->release();
  } catch (...) {
    fd.close();
    ::unlink(temp.c_str());
    throw;
  }
  // The rename reaches the disk with the folder. A file system that cannot flush folders has
  // nothing to flush there; the file is saved either way.
  const common::UniqueFd folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)::fsync(folder.get());
}

}  // namespace sheet
