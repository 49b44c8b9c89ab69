/*
 * Builds the path from TMPDIR, or /tmp when that is unset or empty, lets mkstemp create a unique
 * file there, writes every byte and closes it before the constructor returns; the destructor
 * unlinks the path, and copying is deleted so two objects cannot unlink one path.
 */
#pragma once
// A file in the temporary folder holding given bytes, removed with the object.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace id3v2::test {

class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes, const std::string& prefix = "id3v2") {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    m_path = name.data();
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done; a return of 0 or less
    // throws.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("write failed");
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  ~TempFile() { ::unlink(m_path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace id3v2::test
