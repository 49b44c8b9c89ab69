/*
 * Finds the home, data and config folders. The home comes from a non-empty HOME, else the password
 * database entry of the real user. The XDG variables count only when absolute, else a fixed
 * subfolder of the home is used. An empty home gives an empty result.
 */
#include "medialib/home_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace medialib {
namespace {

std::string xdgFolder(const char* variable, const char* underHome) {
  // Only a value starting with "/" is used; an empty or relative one falls back to the home.
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const std::string home = HomeFolder();
  return home.empty() ? home : home + underHome;
}

}  // namespace

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Room for the passwd record's strings; a record needing more makes getpwuid_r fail, and "" is
  // returned.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

std::string DataHome() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string ConfigHome() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

}  // namespace medialib
