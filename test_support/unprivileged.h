#pragma once
// Lets a test that needs an unreadable folder or file run as root too: for as long as it lives,
// the calling thread gives up the capabilities that let root read and search anything, so file
// permissions apply to it as to any user. Nothing happens for other users.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

class Unprivileged {
 public:
  Unprivileged() {
    if (geteuid() != 0) return;
    if (syscall(SYS_capget, &m_header, m_saved) != 0) {
      m_ok = false;
      return;
    }
    __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_ok = syscall(SYS_capset, &m_header, lowered) == 0;
    m_lowered = m_ok;
  }
  ~Unprivileged() {
    if (m_lowered) syscall(SYS_capset, &m_header, m_saved);
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

  // False when the capabilities could not be given up (the test should then skip).
  bool ok() const { return m_ok; }

 private:
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_saved[2]{};
  bool m_ok = true;
  bool m_lowered = false;
};

}  // namespace test_support
