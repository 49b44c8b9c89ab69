#pragma once
// A folder tree in a fresh temporary directory, removed with everything in it at the end.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace files::test {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sonilist-files-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = tmpl + "/";
  }
  ~TempTree() {
    std::error_code ec;
    // Give back permissions taken away by a test so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(m_root.c_str(), 0700);
    std::filesystem::remove_all(m_root, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Root path with a trailing "/".
  const std::string& root() const { return m_root; }
  std::string path(const std::string& rel) const { return m_root + rel; }

  // Creates the file (and its folders) holding data.
  std::string file(const std::string& rel, const std::string& data = "x") const {
    const std::filesystem::path p = m_root + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  std::string folder(const std::string& rel) const {
    std::filesystem::create_directories(m_root + rel);
    return m_root + rel;
  }
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_symlink(target, m_root + rel);
  }

 private:
  std::string m_root;
};

}  // namespace files::test
