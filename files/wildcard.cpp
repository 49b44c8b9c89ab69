#include "files/wildcard.h"

#include <cstddef>

#include "common/utf8.h"

namespace files {
namespace {

inline unsigned char lowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Bytes of the character starting at s[i]; a byte that starts no valid UTF-8 sequence is a
// character of its own (one U+FFFD where the catalogue shows the name).
std::size_t charLength(std::string_view s, std::size_t i) {
  return common::decodeUtf8At(s, i).length;
}

}  // namespace

// Greedy match with one back-track point: the last "*" seen and where its run ended. Linear for
// the usual patterns, and never worse than pattern length times name length.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += charLength(name, n);
    } else if (p < pattern.size() && lowerAscii(static_cast<unsigned char>(pattern[p])) ==
                                         lowerAscii(static_cast<unsigned char>(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP;
      starN += charLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace files
