#pragma once
// How much memory a piece of work takes at its peak, for the tests that hold readers of untrusted
// files to a bound.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>
#include <string>

namespace test_support {

// A figure from /proc/self/status, in bytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long long StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = key + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  }
  return -1;
}

// The answer of PeakGrowth when the work ran out of memory (std::bad_alloc).
constexpr long long kOutOfMemory = 1ll << 40;

// Runs work in a child process and answers how far its resident memory rose above what it held
// when work began, in bytes (kOutOfMemory for std::bad_alloc; -1 when it cannot be measured
// here): the peak is reset through /proc/self/clear_refs first. Without AddressSanitizer (which
// needs all of its address space) the child's address space is limited to `room` bytes more than
// it had, so a reader without bounds, or one reserving memory for what a file's size suggests,
// fails there rather than taking the machine's memory.
inline long long PeakGrowth(const std::function<void()>& work, long long room = 1ll << 30) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    long long growth = -1;
#if !defined(__SANITIZE_ADDRESS__)
    const long long size = StatusBytes("VmSize");
    if (size > 0) {
      const rlimit limit{rlim_t(size + room), rlim_t(size + room)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
#endif
    // Memory the parent freed would otherwise be taken again without showing as growth.
    ::malloc_trim(0);
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (clear >= 0 && ::write(clear, "5", 1) == 1) {
      const long long before = StatusBytes("VmRSS");
      try {
        work();
        const long long peak = StatusBytes("VmHWM");
        if (before >= 0 && peak >= 0) growth = peak - before;
      } catch (const std::bad_alloc&) {
        growth = kOutOfMemory;
      }
    }
    if (clear >= 0) ::close(clear);
    const ssize_t written = ::write(fds[1], &growth, sizeof growth);
    ::_exit(written == sizeof growth ? 0 : 1);
  }
  ::close(fds[1]);
  long long growth = -1;
  if (child < 0 || ::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return growth;
}

}  // namespace test_support
