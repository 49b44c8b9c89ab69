#pragma once
// Files and folders made under a temporary name must not outlive the program, however it ends.
// While one exists it is registered as pending (common/temporary_file.h makes and registers them);
// the handlers installed here remove every pending file, and every pending folder with the files
// in it, before a signal ends the program, and then let the signal end it as it would have.
//
// Signal handlers may only touch constant-initialised storage and call async-signal-safe
// functions, which is why the registry below is a few fixed slots at namespace scope rather than
// an object with an owner, and why a folder is emptied by reading its entries with getdents64.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "common/escape_probe.h"

namespace common {

namespace signals_detail {

struct Slot {
  std::atomic<bool> taken{false};  // owned by a PendingFile
  std::atomic<bool> armed{false};  // its path is complete: a handler may remove the file
  bool folder = false;             // a folder: its files go first
  char path[PATH_MAX]{};
};
// A save, a copy of marked files, and the private copies of the players' libraries read at once.
inline constinit Slot g_pending[16];
inline constinit volatile std::sig_atomic_t g_interrupts = 0;

// Removes the files of a folder (not its subfolders: ours have none) and then the folder. Files
// another thread adds while the folder is read are found by the next pass.
inline void removeFolder(const char* path) noexcept {
  for (int pass = 0; pass < 8; ++pass) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char entries[4096];
    long size;
    while ((size = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0) {
      for (long at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        ::unlinkat(fd, name, 0);
      }
    }
    ::close(fd);
    if (::rmdir(path) == 0 || errno != ENOTEMPTY) return;
  }
}

}  // namespace signals_detail

// Removes every pending file and folder. Async-signal-safe.
inline void RemovePendingFiles() noexcept {
  const int savedErrno = errno;
  for (signals_detail::Slot& slot : signals_detail::g_pending) {
    if (!slot.armed.load(std::memory_order_acquire)) continue;
    if (slot.folder) {
      signals_detail::removeFolder(slot.path);
    } else {
      ::unlink(slot.path);
    }
  }
  errno = savedErrno;
}

// One pending file or folder, registered from before it is made (its name is one nothing else
// uses: a handler that removes it first finds nothing) until release() (once it has its final
// name, or has been removed) or destruction. A path too long for a slot, or more pending at once
// than there are slots, are not registered.
class PendingFile {
 public:
  enum class Kind { File, Folder };
  explicit PendingFile(const char* path, Kind kind = Kind::File) noexcept {
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return;
    for (signals_detail::Slot& slot : signals_detail::g_pending) {
      bool expected = false;
      if (!slot.taken.compare_exchange_strong(expected, true)) continue;
      std::memcpy(slot.path, path, length + 1);
      slot.folder = kind == Kind::Folder;
      slot.armed.store(true, std::memory_order_release);
      m_slot = &slot;
      return;
    }
  }
  ~PendingFile() { release(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool registered() const { return m_slot != nullptr; }
  void release() noexcept {
    if (m_slot == nullptr) return;
    m_slot->armed.store(false, std::memory_order_release);
    m_slot->taken.store(false, std::memory_order_release);
    m_slot = nullptr;
  }

 private:
  signals_detail::Slot* m_slot = nullptr;
};

namespace signals_detail {

inline constinit std::atomic<bool> g_ending{false};

// Removes the pending files, then ends the program the way the signal would have without the
// handler: reset to its default, raised again, and delivered once the handler returns. The ending
// signals are blocked in the thread that runs it; one that reaches another thread meanwhile (a
// further Ctrl+C, a second SIGTERM) waits there for the program to end, so that it can neither end
// the program before the files are gone nor let that thread make new ones.
extern "C" inline void removeAndEnd(int signal) {
  if (g_ending.exchange(true)) {
    for (;;) ::pause();
  }
  RemovePendingFiles();
  struct sigaction reset {};
  reset.sa_handler = SIG_DFL;
  sigemptyset(&reset.sa_mask);
  sigaction(signal, &reset, nullptr);
  ::raise(signal);
}

extern "C" inline void interruptKey(int signal) {
  if (g_interrupts == 0) {
    g_interrupts = 1;
    return;
  }
  removeAndEnd(signal);
}

inline void install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, s);
  sigaction(signal, &action, nullptr);
}

}  // namespace signals_detail

// SIGTERM, SIGHUP and SIGQUIT (and SIGINT when withInterrupt) remove the pending files before they
// end the program. A signal the program was started with ignored (nohup) stays ignored.
inline void RemovePendingFilesOnEndingSignals(bool withInterrupt) {
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    if (s == SIGINT && !withInterrupt) continue;
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    signals_detail::install(s, signals_detail::removeAndEnd, 0);
  }
}

// Ctrl+C as a terminal program's abort key: the first SIGINT is only noted (pressed() from then
// on), a second one ends the program as SIGINT does, pending files removed first.
class InterruptKey : public EscapeProbe {
 public:
  // SA_RESTART: the press is polled, so a system call it happens to interrupt goes on.
  InterruptKey() { signals_detail::install(SIGINT, signals_detail::interruptKey, SA_RESTART); }
  bool pressed() override { return signals_detail::g_interrupts != 0; }
};

}  // namespace common
