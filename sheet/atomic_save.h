#pragma once
// Saving a file so that its path holds the old file or the complete new one, never a part of it:
// the new file is written under a temporary name in the same folder, flushed to disk and renamed
// over the path. Every workbook format is saved through here.

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace sheet {

// A save that failed; what() names the path and the reason.
class ESaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills a new temporary file beside path through write(fd, temporaryPath) (the file is open for
// writing as fd; a writer that opens it again by its name may do so), flushes it to disk and
// renames it over path. On any failure (missing folder, no permission, path is a folder or a file
// we may not write, disk full, an exception from write) the temporary file is removed and path is
// left as it was; the exception is ESaveError, or the one write threw.
void saveAtomically(
    const std::filesystem::path& path,
    const std::function<void(int fd, const std::filesystem::path& temporaryPath)>& write);

}  // namespace sheet
