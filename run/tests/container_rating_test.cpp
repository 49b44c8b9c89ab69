/*
 * Checks how ContainerRatingStars turns container rating fields into 0 to 5 stars. Each field has
 * its own scale. WM values snap to the nearest of 1, 25, 50, 75 and 99, and 255 is out of range.
 * FMPS is a fraction where a half star rounds down and any positive value gives at least one star.
 * RATING reads a fraction up to 1.0, a whole 1 to 5 as stars, and 6 to 100 as a percentage. Values
 * that are out of range or are not numbers give 0.
 */
#include "run/container_rating.h"

#include <gtest/gtest.h>

namespace run {
namespace {

using audio::Field;

struct RatingCase {
  const char* name;
  Field field;
  const char* value;
  int stars;
};

const RatingCase kRatingCases[] = {
    {"WM 1", Field::WmRating, "1", 1},
    {"WM 25", Field::WmRating, "25", 2},
    {"WM 50", Field::WmRating, "50", 3},
    {"WM 75", Field::WmRating, "75", 4},
    {"WM 99", Field::WmRating, "99", 5},
    {"WM 0 is unrated", Field::WmRating, "0", 0},
    {"WM 60 is nearest 50", Field::WmRating, "60", 3},
    {"WM past 100", Field::WmRating, "255", 0},
    {"FMPS 1.0", Field::FmpsRating, "1.0", 5},
    {"FMPS 0.6", Field::FmpsRating, "0.6", 3},
    {"FMPS half star down", Field::FmpsRating, "0.5", 2},
    {"FMPS least one star", Field::FmpsRating, "0.1", 1},
    {"FMPS 0", Field::FmpsRating, "0", 0},
    {"FMPS past 1", Field::FmpsRating, "1.5", 0},
    {"FMPS no number", Field::FmpsRating, "good", 0},
    {"FMPS negative", Field::FmpsRating, "-0.4", 0},
    {"RATING fraction", Field::PlainRating, "0.8", 4},
    {"RATING fraction 1.0", Field::PlainRating, "1.0", 5},
    {"RATING decimal past 1", Field::PlainRating, "3.5", 0},
    {"RATING whole 1", Field::PlainRating, "1", 1},
    {"RATING whole 5", Field::PlainRating, "5", 5},
    {"RATING percent 6", Field::PlainRating, "6", 1},
    {"RATING percent 60", Field::PlainRating, "60", 3},
    {"RATING percent half star down", Field::PlainRating, "50", 2},
    {"RATING percent 100", Field::PlainRating, "100", 5},
    {"RATING past 100", Field::PlainRating, "101", 0},
    {"RATING 0", Field::PlainRating, "0", 0},
    {"RATING spaces", Field::PlainRating, " 4 ", 4},
    {"RATING words", Field::PlainRating, "4 stars", 0},
    {"rate 80", Field::PercentRating, "80", 4},
    {"rate 20", Field::PercentRating, "20", 1},
    {"rate 0", Field::PercentRating, "0", 0},
};

TEST(ContainerRatingStars, EachFieldOnItsScale) {
  for (const RatingCase& c : kRatingCases) {
    SCOPED_TRACE(c.name);
    audio::TagFields tags;
    tags[c.field].push_back(c.value);
    EXPECT_EQ(ContainerRatingStars(tags), c.stars);
  }
}

// With no fields the result is 0. Within a field the first value that rates counts: FMPS "x" is
// passed over and 0.4 × 5 gives 2, and WM "0" (unrated) is passed over too. Once WM gains 99 it
// gives 5, so WM is consulted before FMPS whatever order the values arrive in.
TEST(ContainerRatingStars, FirstRatedFieldWins) {
  audio::TagFields tags;
  EXPECT_EQ(ContainerRatingStars(tags), 0);
  tags[Field::FmpsRating] = {"x", "0.4"};
  tags[Field::WmRating] = {"0"};
  EXPECT_EQ(ContainerRatingStars(tags), 2);
  tags[Field::WmRating].push_back("99");
  EXPECT_EQ(ContainerRatingStars(tags), 5);
}

}  // namespace
}  // namespace run
