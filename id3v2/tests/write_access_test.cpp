#include "id3v2/write_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "id3v2/tests/temp_file.h"

namespace id3v2 {
namespace {

using test::TempFile;

// MayWrite's answer for a file, asked the way the reader asks it: through a descriptor and the
// status statx gave for it. O_PATH, so that files nobody may read are judged too.
bool mayWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct statx sx {};
  ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | kWriteAccessMask, &sx);
  const bool answer = MayWrite(fd, sx, path);
  ::close(fd);
  return answer;
}

bool kernelSays(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

const mode_t kModes[] = {0644, 0444, 0600, 0400, 0200, 0000, 0664, 0646, 0666, 0440};

// Files in the temporary folder and in a tmpfs, owned by the test's user, in every mode: the
// answer is the kernel's, with or without the system call.
TEST(MayWrite, AgreesWithTheKernelForEveryMode) {
  std::vector<std::string> folders = {""};
  if (::access("/dev/shm", W_OK) == 0) folders.push_back("/dev/shm");
  for (const std::string& folder : folders) {
    if (!folder.empty()) ::setenv("TMPDIR", folder.c_str(), 1);
    for (const mode_t mode : kModes) {
      TempFile file({1, 2, 3});
      ::chmod(file.path().c_str(), mode);
      SCOPED_TRACE(file.path() + " mode " + std::to_string(mode));
      EXPECT_EQ(mayWrite(file.path()), kernelSays(file.path()));
    }
    ::unsetenv("TMPDIR");
  }
  // File systems that judge for themselves are asked.
  for (const char* path : {"/proc/self/status", "/proc/version", "/sys/kernel/uevent_seqnum"}) {
    if (::access(path, F_OK) != 0) continue;
    SCOPED_TRACE(path);
    EXPECT_EQ(mayWrite(path), kernelSays(path));
  }
}

// Root is judged by its capabilities; another user by the owner bits when the file is its own,
// by the group and other bits when not. The second half runs as that other user in a child.
TEST(MayWrite, AgreesWithTheKernelForOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  constexpr uid_t kOther = 65533;  // nobody's neighbour: not the overflow id
  std::vector<std::unique_ptr<TempFile>> files;
  for (const uid_t owner : {uid_t(0), kOther}) {
    for (const mode_t mode : kModes) {
      files.push_back(std::make_unique<TempFile>(std::vector<std::uint8_t>{1}));
      ASSERT_EQ(::chown(files.back()->path().c_str(), owner, owner), 0);
      ::chmod(files.back()->path().c_str(), mode);
    }
  }
  for (const auto& f : files) {
    SCOPED_TRACE(f->path());
    EXPECT_EQ(mayWrite(f->path()), kernelSays(f->path()));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int mismatches = 0;
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(100);
    ForgetWriteAccessFacts();
    for (const auto& f : files) {
      try {
        mismatches += mayWrite(f->path()) != kernelSays(f->path());
      } catch (const std::exception&) {
        // A temporary folder the other user cannot search: nothing to compare.
      }
    }
    ::_exit(mismatches);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "files judged differently from the kernel as another user";
}

// An immutable file may not be written, not even by root.
TEST(MayWrite, ImmutableFileIsNotWritable) {
  TempFile file({1});
  const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(fd);
    GTEST_SKIP() << "the file system keeps no inode flags";
  }
  const int immutable = flags | FS_IMMUTABLE_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
    ::close(fd);
    GTEST_SKIP() << "setting the immutable flag needs CAP_LINUX_IMMUTABLE";
  }
  const bool answer = mayWrite(file.path());
  const bool kernel = kernelSays(file.path());
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);  // or the file could not be removed
  ::close(fd);
  EXPECT_FALSE(answer);
  EXPECT_FALSE(kernel);
}

}  // namespace
}  // namespace id3v2
