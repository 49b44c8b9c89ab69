#pragma once
// Ratings a file carries itself, for files no library rates: the tag's popularimeter or its
// FMPS_Rating text, then the rating KDE keeps as an extended attribute of the file.

#include <string>

namespace id3v2 {
class Tid3v2tag;
}

namespace run {

// Stars 1 to 5 from the tag now loaded in tag (it must be usable): the POPM frame of
// "Windows Media Player 9 Series", else the first POPM (rating byte 1-31 one star, 32-95 two,
// 96-159 three, 160-223 four, 224-255 five; 0 unrated), else the first TXXX "FMPS_Rating"
// (0.0 to 1.0, a fifth a star, half stars rounded down). 0 when the tag carries no rating. Reads
// nothing from the file: the frames are in memory.
int TagRatingStars(id3v2::Tid3v2tag& tag);

// Stars 1 to 5 from the file's extended attribute user.baloo.rating (0 to 10, two a star, written
// by Dolphin and Elisa); 0 when the file has none. One system call.
int AttributeRatingStars(const std::string& path);

}  // namespace run
