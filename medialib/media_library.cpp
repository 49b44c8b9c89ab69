/*
 * Turns the library's rating texts into stars and looks up a file's ratings and genre through the
 * MediaPlayer interfaces. entriesFor asks the media collection for the entries whose "SourceURL"
 * equals the path, and firstEntry takes entry 0; a null from either becomes ELibraryError.
 * Attribute texts go through StrToInt, then StarsOfRating.
 */
#include "medialib/media_library.h"

#include <climits>
#include <cstdint>

#include "common/message_language.h"

namespace medialib {
namespace {

[[noreturn]] void notAnInteger(const std::string& text) {
  throw EConvertError(ConversionErrorText(text));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each lookup asks the player for a fresh collection, then for the list of entries matching the
// path exactly as given.
std::unique_ptr<Playlist> entriesFor(MediaPlayer& player, const std::string& FileName) {
  std::unique_ptr<MediaCollection> collection = player.mediaCollection();
  if (!collection) throw ELibraryError("The media library gave no media collection");
  std::unique_ptr<Playlist> list = collection->getByAttribute("SourceURL", FileName);
  if (!list) throw ELibraryError("The media library gave no result list");
  return list;
}

std::unique_ptr<Media> firstEntry(Playlist& list) {
  std::unique_ptr<Media> media = list.Item(0);
  if (!media) throw ELibraryError("The media library gave no entry");
  return media;
}

}  // namespace

// Only the six scale values map; any other value, 30 for example, gives -1.
int StarsOfRating(int value) {
  switch (value) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 25:
      return 2;
    case 50:
      return 3;
    case 75:
      return 4;
    case 99:
      return 5;
    default:
      return -1;
  }
}

std::string RatingOfStars(int stars) {
  static const char* const kValues[] = {"0", "1", "25", "50", "75", "99"};
  // A count outside 0 to 5 gives the unrated "0".
  return kValues[stars >= 0 && stars <= 5 ? stars : 0];
}

std::string ConversionErrorText(const std::string& text) {
  if (common::platformMessageLanguage() == common::MessageLanguage::German)
    return "'" + text + "' ist kein g\xC3\xBCltiger Integerwert";
  return "'" + text + "' is not a valid integer value";
}

int StrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing left after blanks, sign and prefix throws. Example: "", "-" and "0x" all throw; "
  // -$1F" gives -31.
  if (i == text.size()) notAnInteger(text);
  // Accumulate the magnitude; anything past the int range is not a valid integer either.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        base == 16 ? hexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) notAnInteger(text);
    value = value * base + digit;
    if (value > limit) notAnInteger(text);
  }
  return static_cast<int>(negative ? -value : value);
}

void GetRatings(MediaPlayer& player, const std::string& FileName, int& EffectiveStars,
                int& UserStars) {
  EffectiveStars = -1;
  UserStars = -1;
  std::unique_ptr<Playlist> list = entriesFor(player, FileName);
  // Without entries both stay -1; with entries, each value goes through StrToInt, so a text that
  // is no whole number, "" included, throws EConvertError.
  if (list->count() <= 0) return;
  // Longer than a short string's inline room: made once rather than for every file.
  static const std::string kUserEffectiveRating = "UserEffectiveRating";
  EffectiveStars = StarsOfRating(StrToInt(firstEntry(*list)->getItemInfo(kUserEffectiveRating)));
  UserStars = StarsOfRating(StrToInt(firstEntry(*list)->getItemInfo("UserRating")));
}

void GetLibraryGenre(MediaPlayer& player, const std::string& FileName, std::string& Genre) {
  Genre.clear();
  std::unique_ptr<Playlist> list = entriesFor(player, FileName);
  if (list->count() > 0) Genre = firstEntry(*list)->getItemInfo("WM/Genre");
}

}  // namespace medialib
