#pragma once
// The rating a FLAC, Ogg, MP4 or ASF file carries in its own tag, for files no library rates (as
// file_rating.h's for ID3v2). One scale per field the container readers report:
//
//   field (audio::Field)                        value                          stars
//   WmRating       WM/SharedUserRating          1, 25, 50, 75, 99              1, 2, 3, 4, 5
//                                               other 1-100: the nearest of those, 0: unrated
//   FmpsRating     FMPS_RATING, FMPS/Rating,    0.0 to 1.0                     a fifth a star
//                  ----:...:FMPS_Rating
//   PlainRating    Vorbis RATING                with a decimal point, <= 1.0   as FMPS_RATING
//                                               a whole number 1 to 5          as many stars
//                                               a whole number 6 to 100        a percentage
//   PercentRating  MP4 rate                     0 to 100                       a percentage
//
// A fraction or a percentage (20 a star) rounds half stars down, and a rating above zero is at
// least one star: 0.5 and 50 are two stars, 0.1 and 10 one. A value that is no number, or out of
// its scale, is no rating. The fields are looked at in the order of the table, the first with a
// rating wins; a container carries only its own fields, so the order only matters within one.

#include "audio/audio_file.h"

namespace run {

// Stars 1 to 5, or 0 when the fields carry no rating.
int ContainerRatingStars(const audio::TagFields& tags);

}  // namespace run
