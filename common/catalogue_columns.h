#pragma once
// The columns of a catalogue row, numbered from 1 as the spreadsheet numbers them: the run writes
// them, and the copy of marked files finds each file's path again in the path column.

#include <string_view>

namespace common {

// Column A: the person's marks. A marked row holds kMarkText there: the copy of marked files takes
// it in either case, and the run writes it again for a file that was marked in the catalogue it
// replaces.
constexpr int kColMark = 1;
inline constexpr std::string_view kMarkText = "x";

constexpr int kColTitle = 2;
constexpr int kColArtist = 3;
constexpr int kColRating = 4;
constexpr int kColAlbum = 5;
constexpr int kColYear = 6;
constexpr int kColGenre = 7;
constexpr int kColTrack = 8;
constexpr int kColCreated = 9;
constexpr int kColPath = 10;

}  // namespace common
