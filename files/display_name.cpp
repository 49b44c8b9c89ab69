#include "files/display_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "common/utf8.h"

namespace files {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Characters up to U+00FF as single bytes, others as their UTF-8 bytes.
std::string latin1Bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const common::Utf8Char c = common::decodeUtf8At(text, i);
    if (c.valid && c.codePoint <= 0xFF) {
      out += static_cast<char>(c.codePoint);
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

}  // namespace

std::string NameToDisplayText(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  // Valid UTF-8 (all of most names) is copied a run at a time; only a byte that is no part of a
  // character is converted.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      ++i;
      continue;
    }
    const common::Utf8Char c = common::decodeUtf8At(name, i);
    if (!c.valid) {
      text.append(name.substr(run, i - run));
      common::appendUtf8(text, static_cast<unsigned char>(name[i]));
      run = i + c.length;
    }
    i += c.length;
  }
  text.append(name.substr(run));
  return text;
}

std::string DisplayTextToName(std::string_view text) {
  const std::string asUtf8(text);
  if (exists(asUtf8)) return asUtf8;
  std::string resolved;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = text.find('/', from);
    const std::string_view part =
        text.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    const std::string latin = latin1Bytes(part);
    if (latin == part || exists(resolved + std::string(part))) {
      resolved += part;
    } else {
      resolved += latin;
    }
    if (slash == std::string_view::npos) break;
    resolved += '/';
    from = slash + 1;
  }
  return resolved;
}

std::vector<std::string> DisplayTextToNames(std::string_view text) {
  std::vector<std::string> names;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (std::string candidate : {std::string(text), latin1Bytes(text), DisplayTextToName(text)}) {
    struct stat st {};  // a link and the file it leads to are one file
    if (::stat(candidate.c_str(), &st) != 0 && ::lstat(candidate.c_str(), &st) != 0) continue;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    names.push_back(std::move(candidate));
  }
  return names;
}

}  // namespace files
