#pragma once
// The one owner of a POSIX file descriptor: closed by its destructor on every way out.

#include <unistd.h>

#include <utility>

namespace common {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes fd over; a negative value owns nothing.
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      m_fd = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it (to an owner such as fdopendir).
  int release() { return std::exchange(m_fd, -1); }
  // Closes now; close(2)'s result, which tells whether written data reached the file (0 when
  // nothing was open).
  int close() {
    const int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int m_fd = -1;
};

}  // namespace common
