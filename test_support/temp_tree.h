#pragma once
// A folder tree in a fresh temporary directory, removed with everything in it at the end: the
// scratch folder of every test that writes files.

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// Removes the tree at name (relative to the folder parent) through descriptors, so trees deeper
// than PATH_MAX go too; permissions taken away by a test are given back on the way. Links are
// removed, never followed.
inline void removeAll(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parent, name, 0);
    return;
  }
  fchmod(fd, 0700);
  std::vector<std::string> names;
  if (DIR* d = fdopendir(dup(fd))) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  for (const std::string& n : names) removeAll(fd, n.c_str());
  close(fd);
  unlinkat(parent, name, AT_REMOVEDIR);
}

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonilist-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    m_root = pattern + "/";
  }
  ~TempTree() { removeAll(AT_FDCWD, m_root.c_str()); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The folder with a trailing "/" (root), without (base), and as a path.
  const std::string& root() const { return m_root; }
  std::string base() const { return m_folder.string(); }
  const std::filesystem::path& path() const { return m_folder; }
  // A path inside the folder (rel has no leading "/").
  std::string path(const std::string& rel) const { return m_root + rel; }
  std::filesystem::path operator/(const std::string& rel) const { return m_folder / rel; }

  // Creates the file (and its folders) holding data; returns its path.
  std::string file(const std::string& rel, const std::string& data = "x") const {
    const std::filesystem::path p = m_root + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    return p.string();
  }
  std::string file(const std::string& rel, const std::vector<std::uint8_t>& bytes) const {
    return file(rel, std::string(bytes.begin(), bytes.end()));
  }
  std::string folder(const std::string& rel) const {
    std::filesystem::create_directories(m_root + rel);
    return m_root + rel;
  }
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_symlink(target, m_root + rel);
  }
  // The names in the folder itself (not below it), sorted: what a test that must leave nothing
  // behind compares.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(m_folder)) {
      found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // Every file and folder below the folder, as sorted paths relative to it.
  std::vector<std::string> tree() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_folder)) {
      found.push_back(std::filesystem::relative(e.path(), m_folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::filesystem::path m_folder;
  std::string m_root;
};

}  // namespace test_support
