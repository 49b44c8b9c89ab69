#pragma once
// The locales a test runs the program in (German, French, ...) on any machine, also a fresh one
// that has only C.UTF-8: the system's when it has them all, else compiled by localedef (Debian's
// package locales) into a folder of the test's own that LOCPATH names, which needs no root.
//
//   test_support::TempTree dir;
//   test_support::ProvidedLocales locales({"de_DE.UTF-8", "fr_FR.UTF-8"}, dir.path());
//   if (!locales.ready()) GTEST_SKIP() << locales.reason();
//   ::setenv("LC_ALL", "de_DE.UTF-8", 1);  ::setlocale(LC_ALL, "");

#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/programs.h"

namespace test_support {

class ProvidedLocales {
 public:
  // names: "language_TERRITORY.CHARMAP" (or with @modifier after it); folder: where to compile
  // them when the system lacks one.
  ProvidedLocales(const std::vector<std::string>& names, const std::filesystem::path& folder) {
    if (const char* old = ::getenv("LOCPATH")) m_oldLocpath = old;
    if (allKnown(names)) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const std::string& name : names) {
      const std::size_t dot = name.find('.');
      if (dot == std::string::npos) {
        m_reason = name + ": no character set in the name";
        return;
      }
      std::string input = name.substr(0, dot);
      const std::size_t at = name.find('@', dot);
      std::string charmap = name.substr(dot + 1, at == std::string::npos ? at : at - dot - 1);
      if (at != std::string::npos) input += name.substr(at);
      // -c: warnings about the locale's sources (some are incomplete) do not stop it.
      const CommandResult made =
          run("localedef -c -i " + test_support::quoted(input) + " -f " +
              test_support::quoted(charmap) + " " + test_support::quoted(folder / name) + " 2>&1");
      if (!std::filesystem::exists(folder / name / "LC_CTYPE")) {
        m_reason = "the locale " + name + " is not installed and localedef (Debian package " +
                   "locales) could not make it: " + made.output;
        return;
      }
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    m_set = true;
    if (!allKnown(names)) m_reason = "the locales made by localedef are not taken by setlocale";
  }
  ~ProvidedLocales() {
    if (!m_set) return;
    if (m_oldLocpath) {
      ::setenv("LOCPATH", m_oldLocpath->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  ProvidedLocales(const ProvidedLocales&) = delete;
  ProvidedLocales& operator=(const ProvidedLocales&) = delete;

  bool ready() const { return m_reason.empty(); }
  const std::string& reason() const { return m_reason; }

 private:
  static bool allKnown(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const locale_t l = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
      if (l == static_cast<locale_t>(nullptr)) return false;
      ::freelocale(l);
    }
    return true;
  }

  std::optional<std::string> m_oldLocpath;
  bool m_set = false;
  std::string m_reason;
};

}  // namespace test_support
