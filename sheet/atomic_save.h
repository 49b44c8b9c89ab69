#pragma once
// Saving a file so that its path holds the old file or the complete new one, never a part of it:
// the new file is written under a temporary name in the same folder, flushed to disk and renamed
// over the path, and the folder is flushed after it. Every workbook format is saved through here.

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace sheet {

// A save that failed; what() is "PATH: reason".
class ESaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A save that its caller asked to stop; path was left as it was.
class ESaveInterrupted : public ESaveError {
 public:
  using ESaveError::ESaveError;
};

// Fills a new temporary file beside path through write(fd, temporaryPath) (the file is open for
// writing as fd; a writer that must open it again by a name should take /proc/self/fd/FD, which
// stays the file's, before temporaryPath), flushes it to disk and renames it over path.
// - The folder is held open from the start, and the temporary file is made, renamed and removed
//   through it: when the folder is renamed or moved during the save, the file is saved in it
//   there, and no temporary file stays behind.
// - A symbolic link at path stays: the file it points to is replaced (or made, for a link that
//   points nowhere yet). A link in a sticky folder that everyone may write to (/tmp) is followed
//   only when it is the user's or the folder owner's, as the system follows links for an open;
//   any other fails with EACCES and the link and its target are left alone.
// - The temporary name is short (".sonilist-" and six characters), so any name the folder can
//   hold can be saved.
// - An existing file's permission bits, and where the system lets us its owner and group, carry
//   over; a new file gets 0666 less the umask. Where the owner cannot be kept (another user's
//   file, saved by someone not root) the saved file is the saver's without the set-user-ID bit;
//   where the group cannot be kept, without the group's rights and the set-group-ID bit. Any
//   other failure to set the owner fails the save.
// - The temporary file is made through common/temporary_file.h: a signal that ends the program
//   removes it.
// - interrupted, when given, is asked once more just before the rename (write may ask it too);
//   true ends the save with ESaveInterrupted.
// On any failure (missing folder, no permission, path is a folder, a device, a pipe or a socket
// or leads to one through links, a file we may not write, disk full, an exception from write) the
// temporary file is removed and path is left as it was; the exception is ESaveError, or the one
// write threw.
void saveAtomically(
    const std::filesystem::path& path,
    const std::function<void(int fd, const std::filesystem::path& temporaryPath)>& write,
    const std::function<bool()>& interrupted = {});

// Throws ESaveError when saveAtomically(path, ...) is bound to fail for what the file system says
// now: a folder, device, pipe or socket at path (or where its links lead), a missing folder, one
// that may not be written to, a file that may not be replaced.
void checkSaveTarget(const std::filesystem::path& path);

}  // namespace sheet
