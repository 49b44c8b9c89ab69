#pragma once
// The names of the ID3v1 genre numbers, which ID3 tags and MP4's `gnre` atom refer to.

#include <array>
#include <string_view>

namespace common {

// The ID3v1 list (0-79) and the Winamp extensions (80-191), spelt as today's taggers show them.
// Five names a line, the first one's number at the end.
// clang-format off
inline constexpr std::array<std::string_view, 192> kId3v1Genres = {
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

// The name of genre number n of the ID3v1 list (0-79) and its Winamp extensions (80-191); empty
// for any other number.
inline std::string_view Id3v1GenreName(int n) {
  return n >= 0 && n < int(kId3v1Genres.size()) ? kId3v1Genres[std::size_t(n)] : std::string_view();
}

}  // namespace common
