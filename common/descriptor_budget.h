#pragma once
// How many more file descriptors the process may open: what the threads that work ahead (the
// walk's listings, the run's read-ahead) size themselves by, so that they never take the
// descriptors the run itself needs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace common {

// The soft limit of descriptors less those open now (counted in /proc/self/fd; when that cannot
// be read, the highest descriptor in use stands in for the count). Generous when there is no limit.
inline std::size_t SpareDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  const auto most = static_cast<std::size_t>(limit.rlim_cur);
  std::size_t open = 0;
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    char buffer[4096];
    for (;;) {
      const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (entry->d_name[0] != '.') ++open;
      }
    }
    ::close(folder);
    if (open > 0) --open;  // the listing's own descriptor
  } else {
    // No /proc: the lowest free descriptor is a floor for the count.
    const int probe = ::dup(0);
    open = probe >= 0 ? static_cast<std::size_t>(probe) : most;
    if (probe >= 0) ::close(probe);
  }
  return most > open ? most - open : 0;
}

}  // namespace common
