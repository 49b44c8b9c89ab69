#pragma once
// Running the independent programs that check what Sonilist writes (Debian's /usr/bin/python3 with
// xlrd, olefile or openpyxl; LibreOffice) from a test, each test skipping itself when its program
// is missing.

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

// Debian's Python, which sees Debian's python3-* modules.
inline const char* const kPython = "/usr/bin/python3";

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
inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline bool pythonHas(const char* module) {
  return std::filesystem::exists(kPython) &&
         run(std::string(kPython) + " -c 'import " + module + "' 2>/dev/null").status == 0;
}

inline bool haveSoffice() { return run("command -v soffice >/dev/null 2>&1").status == 0; }

}  // namespace test_support
