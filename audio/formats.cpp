/*
 * Maps file names to the formats a catalogue holds and back, all through the one kFormats table,
 * whose row i belongs to Format value i. It also parses `--formats` lists into a FormatSet and
 * prints a set as text.
 */
#include "audio/formats.h"

#include <array>

namespace audio {
namespace {

struct FormatEntry {
  std::string_view name;
  std::array<std::string_view, 3> extensions;  // without the dot, lower case; "" ends the list
};

// Rows must stay in Format's order: FormatName indexes the table by the enum's value, and
// FormatOfName returns Format(i).
constexpr std::array<FormatEntry, kFormatCount> kFormats = {{
    {"mp3", {"mp3"}},
    {"flac", {"flac"}},
    {"ogg", {"ogg", "oga"}},
    {"opus", {"opus"}},
    {"m4a", {"m4a", "m4b", "mp4"}},
    {"wma", {"wma"}},
    {"wav", {"wav"}},
    {"aiff", {"aif", "aiff"}},
}};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, and only ASCII letters, so `lowerCase` must already be in lower case.
bool equalsLower(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerCase[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view FormatName(Format format) { return kFormats[std::size_t(format)].name; }

// The directory is cut first so that a dot in a folder's name is not taken: "a.mp3/readme" has no
// extension. "song." gives an empty extension, which matches nothing because empty table slots are
// skipped.
std::optional<Format> FormatOfName(std::string_view fileName) {
  const std::size_t slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = fileName.substr(dot + 1);
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    for (std::string_view known : kFormats[i].extensions) {
      if (!known.empty() && equalsLower(extension, known)) return Format(i);
    }
  }
  return std::nullopt;
}

bool IsCataloguedName(std::string_view fileName, FormatSet formats) {
  const std::optional<Format> format = FormatOfName(fileName);
  return format && formats.test(std::size_t(*format));
}

std::optional<FormatSet> ParseFormatList(std::string_view list) {
  // A blank name fails the lookup, so "", "mp3,,flac" and "mp3," all give nothing. A repeated name
  // only sets its bit again.
  if (equalsLower(trimmed(list), "all")) return AllFormats();
  FormatSet formats;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view name = trimmed(list.substr(0, comma));
    bool known = false;
    for (std::size_t i = 0; i < kFormats.size() && !known; ++i) {
      if (equalsLower(name, kFormats[i].name)) {
        formats.set(i);
        known = true;
      }
    }
    if (!known) return std::nullopt;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return formats;
}

// {Mp3, Ogg} gives "mp3, ogg", and an empty set gives "".
std::string FormatListText(FormatSet formats) {
  std::string text;
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    if (!formats.test(i)) continue;
    if (!text.empty()) text += ", ";
    text += kFormats[i].name;
  }
  return text;
}

}  // namespace audio
