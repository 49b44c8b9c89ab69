#pragma once
// The columns of a catalogue row, numbered from 1 as the spreadsheet numbers them: the run writes
// them, and the copy of marked files finds each file's path again in the path column. Column A is
// left empty for the person's marks.

namespace common {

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
