#pragma once
// Files and folders the program makes for a while: a file written under a temporary name and then
// renamed into place, a folder that holds private copies. Each is registered with the signal
// clean-up (common/signals.h) before it is made and until it has its final name or is gone, so
// that no way out of the program (an error, an exception, SIGTERM, a second Ctrl+C) leaves one
// behind. Every temporary file or folder the program makes is made here.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/signals.h"
#include "common/unique_fd.h"

namespace common {

// The folder for temporary files: $TMPDIR where it names a folder, else /tmp.
inline std::filesystem::path TemporaryFolderBase() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : base;
}

namespace temporary_detail {

// `count` characters of [A-Za-z0-9] from the system's random source (62^12 names: a name taken
// by chance is out of the question, which lets a name be registered before it is made).
inline std::string randomChars(std::size_t count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text(count, 'A');
  unsigned char bytes[64] = {};
  if (count > sizeof bytes) count = sizeof bytes;
  if (::getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(::getpid()) << 32) ^
                              reinterpret_cast<std::uintptr_t>(&text);
    for (std::size_t i = 0; i < count; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      bytes[i] = static_cast<unsigned char>(seed >> 56);
    }
  }
  for (std::size_t i = 0; i < count; ++i) text[i] = kAlphabet[bytes[i] % 62];
  return text;
}

constexpr int kNameAttempts = 100;

}  // namespace temporary_detail

// A new file in a folder under a name of its own (prefix, random characters, suffix), open for
// reading and writing. The destructor closes it and removes it unless keep() was called after the
// caller gave it its final name (renameOver does both). A file that could not be made has
// valid() false and error() its errno value.
class TemporaryFile {
 public:
  // folderFd: the folder, opened, in which the file is made (AT_FDCWD: folder's path is used),
  // kept open by the caller while this file is its; folder: its path, which the signal clean-up
  // uses.
  TemporaryFile(const std::filesystem::path& folder, std::string_view prefix,
                std::string_view suffix = {}, std::size_t randomChars = 12, mode_t mode = 0600,
                int folderFd = AT_FDCWD) {
    for (int attempt = 0; attempt < temporary_detail::kNameAttempts; ++attempt) {
      m_name =
          std::string(prefix) + temporary_detail::randomChars(randomChars) + std::string(suffix);
      m_path = (folder / m_name).string();
      m_pending.emplace(m_path.c_str());
      m_fd = UniqueFd(::openat(folderFd, folderFd == AT_FDCWD ? m_path.c_str() : m_name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (m_fd.valid()) {
        m_folderFd = folderFd;
        return;
      }
      m_error = errno;
      m_pending.reset();  // the name is someone else's, or nothing was made
      if (m_error != EEXIST) break;
    }
    m_name.clear();
    m_path.clear();
  }
  ~TemporaryFile() { remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool valid() const { return !m_path.empty(); }
  int error() const { return m_error; }
  int fd() const { return m_fd.get(); }
  const std::string& path() const { return m_path; }
  const std::string& name() const { return m_name; }  // in its folder

  // Closes the file; 0 or the errno value of close(2) (which may report a failed write).
  int close() { return m_fd.close() == 0 ? 0 : errno; }

  // The descriptor, for a caller that keeps the file open after it has been removed or kept.
  UniqueFd takeFd() { return std::move(m_fd); }

  // The file has its final name (or is the caller's to remove): it is no longer ours.
  void keep() {
    m_fd.close();
    m_pending.reset();
    m_path.clear();
  }

  // Renames the file over target (replacing what is there) and keeps it; 0 or an errno value
  // (the file is then still ours).
  int renameOver(const std::string& target) {
    if (::rename(m_path.c_str(), target.c_str()) != 0) return errno;
    keep();
    return 0;
  }

  // Renames the file to `name` in its own folder (folderFd's, when it was made through one:
  // wherever that folder has been moved meanwhile), replacing what is there, and keeps it; 0 or an
  // errno value (the file is then still ours).
  int renameInFolder(const std::string& name) {
    const int at = m_folderFd;
    if (::renameat(at, at == AT_FDCWD ? m_path.c_str() : m_name.c_str(), at,
                   at == AT_FDCWD ? (std::filesystem::path(m_path).parent_path() / name).c_str()
                                  : name.c_str()) != 0) {
      return errno;
    }
    keep();
    return 0;
  }

  // Removes the file now (also done by the destructor); through the folder's descriptor when it
  // was made through one, so that a folder renamed meanwhile loses it too.
  void remove() {
    if (m_path.empty()) return;
    m_fd.close();
    if (m_folderFd != AT_FDCWD) {
      ::unlinkat(m_folderFd, m_name.c_str(), 0);
    } else {
      ::unlink(m_path.c_str());
    }
    m_pending.reset();
    m_path.clear();
  }

 private:
  std::string m_name, m_path;
  UniqueFd m_fd;
  int m_folderFd = AT_FDCWD;  // the caller's, open as long as this file is ours
  int m_error = 0;
  std::optional<PendingFile> m_pending;
};

// A new folder (mode 0700) in base under a name of its own (prefix and random characters), for
// files of the program's own. The destructor removes it with what it holds unless keep() was
// called. A folder that could not be made has valid() false and error() its errno value.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::filesystem::path& base, std::string_view prefix) {
    for (int attempt = 0; attempt < temporary_detail::kNameAttempts; ++attempt) {
      m_path = base / (std::string(prefix) + temporary_detail::randomChars(12));
      m_pending.emplace(m_path.c_str(), PendingFile::Kind::Folder);
      if (::mkdir(m_path.c_str(), 0700) == 0) return;
      m_error = errno;
      m_pending.reset();
      if (m_error != EEXIST) break;
    }
    m_path.clear();
  }
  ~TemporaryFolder() { remove(); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  bool valid() const { return !m_path.empty(); }
  int error() const { return m_error; }
  const std::filesystem::path& path() const { return m_path; }

  // The folder stays when the program ends (what it holds is for another program).
  void keep() {
    m_pending.reset();
    m_path.clear();
  }

  // Removes the folder with what it holds now (also done by the destructor).
  void remove() {
    if (m_path.empty()) return;
    // An empty folder goes without a descriptor, also when the program has none left.
    if (::rmdir(m_path.c_str()) != 0) {
      std::error_code ec;
      std::filesystem::remove_all(m_path, ec);
    }
    m_pending.reset();
    m_path.clear();
  }

 private:
  std::filesystem::path m_path;
  int m_error = 0;
  std::optional<PendingFile> m_pending;
};

// A file with no name, for data kept only while it is open: O_TMPFILE where the file system has
// it, else a registered named file whose name is removed at once. Invalid (errno set) on failure.
inline UniqueFd AnonymousFile(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  TemporaryFile file(folder, "sonilist-rows-");
  if (!file.valid()) {
    errno = file.error();
    return UniqueFd();
  }
  ::unlink(file.path().c_str());
  fd = file.takeFd();
  file.keep();
  return fd;
}

}  // namespace common
