/*
 * Turns the rating texts of a container's tag into stars 1 to 5. Each field has its own scale
 * function, and every one parses its text with numberOf and then maps it. Fractions and
 * percentages go through starsOnScale, and Windows Media values go to their nearest step.
 * ContainerRatingStars walks the fields in table order and returns the first value that gives
 * stars.
 */
#include "run/container_rating.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace run {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Trailing NULs are dropped as well, so a value stored with its terminator still reads as a
  // number.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0'))
    text.remove_suffix(1);
  return text;
}

// The whole text as a number; nothing for "", "4 stars", "nan" and the like.
std::optional<double> numberOf(std::string_view text) {
  text = trimmed(text);
  // from_chars takes no leading '+', so it is removed here; fixed format also turns down exponent
  // forms such as "1e2".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Half stars round down; a rating above zero is at least one star.
int starsOnScale(double rating, double perStar) {
  if (!(rating > 0)) return 0;
  // The small epsilon keeps a quotient that lands just under a whole number from losing a star:
  // 0.6 / 0.2 is 2.9999999999999996 in double and gives three.
  const double stars = std::floor(rating / perStar + 1e-6);
  return stars < 1 ? 1 : stars > 5 ? 5 : static_cast<int>(stars);
}

int fractionStars(std::string_view text) {
  const std::optional<double> value = numberOf(text);
  return value && *value <= 1.0 ? starsOnScale(*value, 0.2) : 0;
}

int percentStars(std::string_view text) {
  const std::optional<double> value = numberOf(text);
  return value && *value <= 100 ? starsOnScale(*value, 20) : 0;
}

// Windows Media Player writes 1, 25, 50, 75 and 99; other values go to the nearest of those.
int wmStars(std::string_view text) {
  const std::optional<double> value = numberOf(text);
  if (!value || !(*value > 0) || *value > 100) return 0;
  static constexpr double kValues[] = {1, 25, 50, 75, 99};
  int best = 0;
  for (int i = 1; i < 5; ++i) {
    // A strict comparison keeps the lower value on a tie: 13 is 12 from both 1 and 25, so it is
    // one star.
    if (std::fabs(*value - kValues[i]) < std::fabs(*value - kValues[best])) best = i;
  }
  return best + 1;
}

int plainStars(std::string_view text) {
  const std::optional<double> value = numberOf(text);
  if (!value) return 0;
  // "3.0" has a point and is above 1.0, so it is no rating, while "3" is three stars. A whole
  // number outside 1 to 5, such as "50", is read as a percentage and gives two stars.
  if (trimmed(text).find('.') != std::string_view::npos) return *value <= 1.0 ? fractionStars(text) : 0;
  if (*value >= 1 && *value <= 5) return static_cast<int>(*value);
  return percentStars(text);
}

}  // namespace

int ContainerRatingStars(const audio::TagFields& tags) {
  using audio::Field;
  struct Scale {
    Field field;
    int (*stars)(std::string_view);
  };
  static constexpr Scale kScales[] = {
      {Field::WmRating, wmStars},
      {Field::FmpsRating, fractionStars},
      {Field::PlainRating, plainStars},
      {Field::PercentRating, percentStars},
  };
  for (const Scale& scale : kScales) {
    for (const std::string& value : tags[scale.field]) {
      // A value that gives 0 stars does not end the search; the next value, then the next field,
      // is tried.
      if (const int stars = scale.stars(value)) return stars;
    }
  }
  return 0;
}

}  // namespace run
