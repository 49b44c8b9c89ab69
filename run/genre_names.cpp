#include "run/genre_names.h"

#include <algorithm>
#include <array>

namespace run {
namespace {

// The ID3v1 list (0-79) and the Winamp extensions (80-191), spelt as today's taggers show them.
// Five names a line, the first one's number at the end.
// clang-format off
constexpr std::array<std::string_view, 192> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco",  // 0
    "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",  // 5
    "New Age", "Oldies", "Other", "Pop", "R&B",  // 10
    "Rap", "Reggae", "Rock", "Techno", "Industrial",  // 15
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack",  // 20
    "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",  // 25
    "Fusion", "Trance", "Classical", "Instrumental", "Acid",  // 30
    "House", "Game", "Sound Clip", "Gospel", "Noise",  // 35
    "Alt. Rock", "Bass", "Soul", "Punk", "Space",  // 40
    "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",  // 45
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",  // 50
    "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta Rap",  // 55
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",  // 60
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes",  // 65
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz",  // 70
    "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",  // 75
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast-Fusion",  // 80
    "Bebop", "Latin", "Revival", "Celtic", "Bluegrass",  // 85
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",  // 90
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",  // 95
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music",  // 100
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove",  // 105
    "Satire", "Slow Jam", "Club", "Tango", "Samba",  // 110
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",  // 115
    "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House",  // 120
    "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",  // 125
    "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk",  // 130
    "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover",  // 135
    "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",  // 140
    "Anime", "JPop", "Synthpop", "Abstract", "Art Rock",  // 145
    "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout",  // 150
    "Downtempo", "Dub", "EBM", "Eclectic", "Electro",  // 155
    "Electroclash", "Emo", "Experimental", "Garage", "Global",  // 160
    "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock",  // 165
    "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz",  // 170
    "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock",  // 175
    "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre",  // 180
    "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep",  // 185
    "Garage Rock", "Psybient",  // 190
};
// clang-format on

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
  return n >= 0 && n < int(kGenres.size()) ? kGenres[std::size_t(n)] : std::string_view();
}

std::string GenreText(const std::vector<std::string>& values) {
  NameList names;
  for (const std::string& value : values) addValue(value, names);
  return names.joined();
}

}  // namespace run
