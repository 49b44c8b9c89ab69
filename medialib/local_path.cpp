#include "medialib/local_path.h"

#include <filesystem>
#include <system_error>

namespace medialib {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 percent-decoding. A "%" not followed by two hex digits is kept as it is, the way
// browsers and GLib read such a URL. An escape that would put a NUL or a "/" into a file name
// cannot name a local file.
bool percentDecoded(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0;;) {
    const std::size_t percent = text.find('%', i);
    out.append(text.substr(i, percent - i));
    if (percent == std::string_view::npos) return true;
    i = percent + 1;
    if (percent + 2 < text.size()) {
      const int high = hexDigit(text[percent + 1]);
      const int low = hexDigit(text[percent + 2]);
      if (high >= 0 && low >= 0) {
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0' || byte == '/') return false;
        out += byte;
        i = percent + 3;
        continue;
      }
    }
    out += '%';
  }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsNormalAbsolute(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // "/" alone is the root, which is normal; "/a/" ends in an empty part.
  if (path.size() == 1) return true;
  if (path.back() == '/' || path.find("//") != std::string_view::npos) return false;
  // A "." or ".." part: "/." or "/.." followed by "/" or the end.
  for (std::size_t at = path.find("/."); at != std::string_view::npos;
       at = path.find("/.", at + 1)) {
    std::size_t next = at + 2;
    if (next < path.size() && path[next] == '.') ++next;
    if (next == path.size() || path[next] == '/') return false;
  }
  return true;
}

std::string NormalPath(const std::string& path) {
  if (path.empty() || IsNormalAbsolute(path)) return path;
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) p = cwd / p;
  }
  std::string normal = p.lexically_normal().string();
  // A folder's trailing "/" is kept by lexically_normal; no file's path has one.
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<std::string> LocalPathOfUrl(std::string_view url) {
  std::string path;
  if (!LocalPathOfUrl(url, path)) return std::nullopt;
  return path;
}

bool LocalPathOfUrl(std::string_view url, std::string& path) {
  std::string_view rest;
  if (startsWithNoCase(url, "file://")) {
    // RFC 8089: file://host/path; an empty host and "localhost" both mean this machine.
    rest = url.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) {
      return false;
    }
    rest = rest.substr(slash);
  } else if (startsWithNoCase(url, "file:/")) {
    rest = url.substr(5);
  } else if (!url.empty() && url[0] == '/') {
    // No scheme: a plain path, taken as it is (no percent-decoding).
    path.assign(url);
    if (!IsNormalAbsolute(path)) path = NormalPath(path);
    return true;
  } else {
    return false;
  }
  // A query or fragment is not part of the file's path.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '?' || rest[i] == '#') {
      rest = rest.substr(0, i);
      break;
    }
  }
  if (!percentDecoded(rest, path)) return false;
  if (!IsNormalAbsolute(path)) path = NormalPath(path);
  return true;
}

}  // namespace medialib
