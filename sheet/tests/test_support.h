#pragma once
// Test helpers shared by the sheet tests: a scratch folder, and running the independent programs
// (Debian's /usr/bin/python3 with xlrd or olefile, LibreOffice) that check what we write.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace sheet::test {

namespace fs = std::filesystem;

inline const char* const kPython = "/usr/bin/python3";

// A fresh folder under the system's temporary folder, removed with everything in it (write
// permission is given back first, for tests that take it away).
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sonilist_sheet_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and collects its standard output.
inline CommandResult run(const std::string& command) {
  CommandResult r;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
    r.output.append(buf.data(), n);
  r.status = ::pclose(pipe.release());
  return r;
}

// The path as one single-quoted shell word.
inline std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline bool pythonHas(const char* module) {
  return fs::exists(kPython) &&
         run(std::string(kPython) + " -c 'import " + module + "' 2>/dev/null").status == 0;
}

inline bool haveSoffice() { return run("command -v soffice >/dev/null 2>&1").status == 0; }

}  // namespace sheet::test
