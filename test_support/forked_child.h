#pragma once
// A test's work in a child process of its own: for limits that must not touch the test program
// (descriptors, file sizes, memory), for signals that end a process, and for a peak of memory
// that is the work's alone. The child leaves with _exit, so that nothing of the parent's (its
// buffers, its GoogleTest state, its temporary folders) runs twice.

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <ostream>
#include <utility>

namespace test_support {

// How a child process ended.
struct ChildEnd {
  bool exited = false;  // by exit: status holds its exit status
  int status = -1;
  int signal = 0;    // ended by this signal (0: not)
  long peakKib = 0;  // its peak resident memory

  bool exitedWith(int s) const { return exited && status == s; }
  bool endedBy(int s) const { return signal == s; }
  friend std::ostream& operator<<(std::ostream& out, const ChildEnd& e) {
    if (e.exited) return out << "exit status " << e.status;
    if (e.signal != 0) return out << "signal " << e.signal;
    return out << "not started or not waited for";
  }
};

class ForkedChild {
 public:
  // Runs work() in a child process, whose exit status is what work returns (125 when an exception
  // leaves it). The parent goes on at once.
  template <typename Work>
  explicit ForkedChild(Work&& work) : m_pid(::fork()) {
    if (m_pid != 0) return;
    int status = 125;
    try {
      status = std::forward<Work>(work)();
    } catch (...) {
    }
    ::_exit(status);
  }
  // A child not waited for is killed and reaped, so that a failed assertion leaves none behind.
  ~ForkedChild() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  // Waits for the child to end (once).
  ChildEnd wait() {
    ChildEnd end;
    if (m_pid <= 0) return end;
    int status = 0;
    struct rusage usage {};
    pid_t got;
    do {
      got = ::wait4(m_pid, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    m_pid = -1;
    if (got < 0) return end;
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.peakKib = usage.ru_maxrss;
    return end;
  }

 private:
  pid_t m_pid;
};

// Runs work() in a child process and waits for it.
template <typename Work>
ChildEnd RunInChild(Work&& work) {
  ForkedChild child(std::forward<Work>(work));
  return child.wait();
}

}  // namespace test_support
