#pragma once
// Files written under a temporary name must not outlive the program, however it ends. While such a
// file exists it is registered as pending; the handlers installed here remove every pending file
// before a signal ends the program, and then let the signal end it as it would have.
//
// Signal handlers may only touch constant-initialised storage and call async-signal-safe
// functions, which is why the registry below is a few fixed slots at namespace scope rather than
// an object with an owner.

#include <signal.h>
#include <unistd.h>

#include <atomic>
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
  char path[PATH_MAX]{};
};
inline constinit Slot g_pending[4];
inline constinit volatile std::sig_atomic_t g_interrupts = 0;

}  // namespace signals_detail

// Removes every pending file. Async-signal-safe.
inline void RemovePendingFiles() noexcept {
  for (signals_detail::Slot& slot : signals_detail::g_pending) {
    if (slot.armed.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
}

// One pending file, from its creation until release() (after the file has been renamed to its
// place) or destruction (the file is then removed by its writer). A path too long for a slot, or
// more files pending at once than there are slots, are not registered.
class PendingFile {
 public:
  explicit PendingFile(const char* path) noexcept {
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) return;
    for (signals_detail::Slot& slot : signals_detail::g_pending) {
      bool expected = false;
      if (!slot.taken.compare_exchange_strong(expected, true)) continue;
      std::memcpy(slot.path, path, length + 1);
      slot.armed.store(true, std::memory_order_release);
      m_slot = &slot;
      return;
    }
  }
  ~PendingFile() { release(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void release() noexcept {
    if (m_slot == nullptr) return;
    m_slot->armed.store(false, std::memory_order_release);
    m_slot->taken.store(false, std::memory_order_release);
    m_slot = nullptr;
  }

 private:
  signals_detail::Slot* m_slot = nullptr;
};

// The signals a handler below may run for, blocked while a pending file is created or renamed, so
// that a signal then arrives once the registry tells the truth again.
class BlockEndingSignals {
 public:
  BlockEndingSignals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
  }
  ~BlockEndingSignals() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
  BlockEndingSignals(const BlockEndingSignals&) = delete;
  BlockEndingSignals& operator=(const BlockEndingSignals&) = delete;

 private:
  sigset_t m_old;
};

namespace signals_detail {

// The handler resets itself on entry (SA_RESETHAND); the signal raised again stays blocked until
// the handler returns and then ends the program the way it would have without the handler.
extern "C" inline void removeAndEnd(int signal) {
  RemovePendingFiles();
  ::raise(signal);
}

extern "C" inline void interruptKey(int signal) {
  if (g_interrupts == 0) {
    g_interrupts = 1;
    return;
  }
  struct sigaction reset {};
  reset.sa_handler = SIG_DFL;
  sigemptyset(&reset.sa_mask);
  sigaction(signal, &reset, nullptr);
  removeAndEnd(signal);
}

inline void install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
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
    signals_detail::install(s, signals_detail::removeAndEnd, SA_RESETHAND);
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
