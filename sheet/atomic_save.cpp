#include "sheet/atomic_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "common/unique_fd.h"

namespace sheet {

namespace {

[[noreturn]] void fail(const std::string& shown, int error) {
  throw ESaveError("cannot save " + shown + ": " + std::strerror(error));
}

}  // namespace

void saveAtomically(
    const std::filesystem::path& path,
    const std::function<void(int fd, const std::filesystem::path& temporaryPath)>& write) {
  const std::string shown = path.string();
  if (path.filename().empty()) throw ESaveError("cannot save to " + shown + ": no file name");
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // Renaming would replace a file that may not be written to; refuse as writing in place would.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0 && errno != ENOENT)
    fail(shown, errno);

  // A name of our own beside the target, created exclusively so nothing else is overwritten.
  std::random_device random;
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    std::string name = ".";
    name += path.filename().string();
    name += '.';
    name += std::to_string(random());
    name += ".tmp";
    temp = folder / name;
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) fail(shown, errno);
  common::UniqueFd fd(raw);
  try {
    write(fd.get(), temp);
    if (::fsync(fd.get()) != 0) fail(shown, errno);
    if (fd.close() != 0) fail(shown, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail(shown, errno);
  } catch (...) {
    fd.close();
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace sheet
