#pragma once
// Test fixtures: a temporary folder tree of small MP3 files with ID3v2.3 tags (ISO-8859-1 text
// frames, id3v2.3.0 sections 3.1 and 4.2), shared by the run's and the window's tests.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace run::testing {

using Frames = std::vector<std::pair<std::string, std::string>>;

// An ID3v2.3 tag holding the text frames in order, then one silent MPEG-1 Layer III frame.
inline std::string Mp3WithTag(const Frames& frames) {
  std::string body;
  for (const auto& [id, text] : frames) {
    const std::uint32_t size = static_cast<std::uint32_t>(text.size() + 1);
    body += id;
    body += char(size >> 24);
    body += char(size >> 16);
    body += char(size >> 8);
    body += char(size);
    body += std::string(2, '\0');  // no frame flags
    body += '\0';                  // ISO-8859-1
    body += text;
  }
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string file = "ID3";
  file += char(3);
  file += char(0);
  file += char(0);
  // Synchsafe: 7 bits per byte, most significant first.
  file += char((size >> 21) & 0x7F);
  file += char((size >> 14) & 0x7F);
  file += char((size >> 7) & 0x7F);
  file += char(size & 0x7F);
  file += body;
  file += std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
  return file;
}

// An MP3 file without any ID3v2 tag.
inline std::string Mp3WithoutTag() {
  return std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempTree {
 public:
  TempTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sonilist-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The folder with a trailing "/" (root) and without (base).
  std::string root() const { return m_root.string() + "/"; }
  std::string base() const { return m_root.string(); }
  std::string path(const std::string& relative) const { return (m_root / relative).string(); }

  std::string write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path p = m_root / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p.string();
  }

 private:
  std::filesystem::path m_root;
};

}  // namespace run::testing
