#include "run/genre_names.h"

#include <algorithm>

#include "common/id3v1_genres.h"

namespace run {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ID3v1's "no genre", which converters copy into ID3v2 as "(255)" or "255".
constexpr int kNoGenre = 255;

// The number of a numeric reference ("17", "017"), or -1 for any other text or a number beyond
// three digits (after leading zeros).
int referenceNumber(std::string_view ref) {
  if (!allDigits(ref)) return -1;
  const std::size_t first = std::min(ref.find_first_not_of('0'), ref.size());
  if (ref.size() - first > 3) return -1;
  int n = 0;
  for (const char c : ref.substr(first)) n = n * 10 + (c - '0');
  return n;
}

// The name a reference stands for ("17", "RX" or "CR"), or empty when it names nothing we know.
std::string_view referenceName(std::string_view ref) {
  if (ref == "RX") return "Remix";
  if (ref == "CR") return "Cover";
  const int n = referenceNumber(ref);
  return n >= 0 ? GenreName(n) : std::string_view();
}

class NameList {
 public:
  void add(std::string_view name) {
    if (name.empty() || std::find(m_names.begin(), m_names.end(), name) != m_names.end()) return;
    m_names.emplace_back(name);
  }
  std::string joined() const {
    std::string text;
    for (const std::string& name : m_names) {
      if (!text.empty()) text += "; ";
      text += name;
    }
    return text;
  }

 private:
  std::vector<std::string> m_names;
};

// One value: a bare reference, or references in parentheses followed by a refinement text.
void addValue(std::string_view value, NameList& names) {
  if (referenceNumber(value) == kNoGenre) return;
  if (const std::string_view name = referenceName(value); !name.empty()) {
    names.add(name);
    return;
  }
  while (value.size() >= 2 && value[0] == '(' && value[1] != '(') {
    const std::size_t close = value.find(')');
    if (close == std::string_view::npos) break;
    const std::string_view ref = value.substr(1, close - 1);
    const std::string_view name = referenceName(ref);
    if (!name.empty()) {
      names.add(name);
    } else if (referenceNumber(ref) == kNoGenre) {
      // No genre: nothing to show.
    } else if (allDigits(ref)) {
      names.add(value.substr(0, close + 1));  // a number beyond the list, as written
    } else {
      break;  // not a reference: the rest is text
    }
    value.remove_prefix(close + 1);
  }
  if (value.starts_with("((")) value.remove_prefix(1);
  names.add(value);
}

}  // namespace

std::string_view GenreName(int n) {
  return common::Id3v1GenreName(n);
}

std::string GenreText(const std::vector<std::string>& values) {
  NameList names;
  for (const std::string& value : values) addValue(value, names);
  return names.joined();
}

}  // namespace run
