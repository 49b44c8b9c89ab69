/*
 * Tests three helpers: turning a song's stored location (a file URL or a plain path) into a normal
 * absolute local path, checking and making normal paths, and turning a player's rating into whole
 * stars. Each test walks a table of cases, and SCOPED_TRACE names the input so that a failing
 * EXPECT shows which row failed.
 */
#include "medialib/local_path.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "medialib/players/player_library.h"

namespace medialib {
namespace {

// One row of the table; a nullopt path means the input must be refused as not a local file.
struct UrlCase {
  const char* url;
  std::optional<std::string> path;
};

TEST(LocalPathOfUrl, DecodesAndNormalisesLocalFilesOnly) {
  // Percent escapes are decoded only in file URLs, while plain paths are normalised but left
  // undecoded. A host other than empty or localhost (in any case) is refused. A % without two hex
  // digits after it stays as it is. Escapes that decode to a NUL byte or a slash are refused,
  // since neither can stand inside one file name.
  const UrlCase cases[] = {
      {"file:///home/ann/Blue%20in%20Green.mp3", "/home/ann/Blue in Green.mp3"},
      {"file://localhost/home/ann/a.mp3", "/home/ann/a.mp3"},
      {"FILE://LOCALHOST/home/ann/a.mp3", "/home/ann/a.mp3"},
      {"file:/home/ann/a.mp3", "/home/ann/a.mp3"},
      // UTF-8 escaped, UTF-8 as it is (Qt's pretty form), a Latin-1 byte escaped.
      {"file:///m/Caf%C3%A9/%E6%97%A5.mp3", "/m/Caf\xC3\xA9/\xE6\x97\xA5.mp3"},
      {"file:///m/Caf\xC3\xA9 Tacvba/a b.mp3", "/m/Caf\xC3\xA9 Tacvba/a b.mp3"},
      {"file:///m/Caf%E9.mp3", "/m/Caf\xE9.mp3"},
      {"file:///m/100%25%2b.mp3", "/m/100%+.mp3"},
      {"file:///m/100%.mp3", "/m/100%.mp3"},
      {"file:///m/50%zz.mp3", "/m/50%zz.mp3"},
      {"file:///m/a%23b.mp3", "/m/a#b.mp3"},
      {"file:///m//x/./y/../b.mp3", "/m/x/b.mp3"},
      {"/m/plain%20path.mp3", "/m/plain%20path.mp3"},
      {"/m//plain/./b.mp3", "/m/plain/b.mp3"},
      {"file://nas/m/a.mp3", std::nullopt},
      {"file://localhostx/m/a.mp3", std::nullopt},
      {"http://radio.example.org/stream.mp3", std::nullopt},
      {"m/relative.mp3", std::nullopt},
      {"", std::nullopt},
      {"file:///m/a%00b.mp3", std::nullopt},
      {"file:///m/a%2Fb.mp3", std::nullopt},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    // Comparing optionals checks presence as well as value, so a decoded path where nullopt is
    // expected fails.
    EXPECT_EQ(LocalPathOfUrl(c.url), c.path);
  }
}

// IsNormalAbsolute accepts only text that NormalPath would leave unchanged and that starts with a
// slash. Names that merely begin or end with dots, such as .b, ..c, ... or d., are ordinary
// components.
TEST(NormalPath, BothSidesOfALookup) {
  EXPECT_EQ(NormalPath("/a//b.mp3"), "/a/b.mp3");
  EXPECT_EQ(NormalPath("/a/./b.mp3"), "/a/b.mp3");
  EXPECT_EQ(NormalPath("/a/x/../b.mp3"), "/a/b.mp3");
  EXPECT_EQ(NormalPath("/a/b/"), "/a/b");
  EXPECT_EQ(NormalPath("/"), "/");
  EXPECT_EQ(NormalPath(""), "");
  for (const char* normal : {"/", "/a/b.mp3", "/a/.b/..c/.../d.", "/..."}) {
    EXPECT_TRUE(IsNormalAbsolute(normal)) << normal;
  }
  for (const char* other : {"", "a/b.mp3", "/a//b.mp3", "/a/b/", "//", "/a/./b", "/a/../b", "/a/.",
                            "/a/..", "/.", "/.."}) {
    EXPECT_FALSE(IsNormalAbsolute(other)) << other;
  }
}

// Ratings are on the player's scale, and perStar is how much of that scale one star is worth.
struct StarCase {
  double rating, perStar;
  int stars;
};

// Half stars round down; a rating above zero is at least one star.
TEST(StarsOnScale, PlayersScales) {
  // For example, 0.5 / 0.2 = 2.5 gives 2, and 7 / 2 = 3.5 gives 3. Also 0.6 / 0.2 gives 3 even
  // though the quotient in doubles falls just short of 3. 1.5 / 0.2 = 7.5 is held at 5, and
  // negatives and NaN give 0.
  const StarCase cases[] = {
      {-1, 0.2, 0},  {0, 0.2, 0},   {0.05, 0.2, 1},
      {0.2, 0.2, 1}, {0.5, 0.2, 2}, {0.6, 0.2, 3},
      {0.8, 0.2, 4}, {1.0, 0.2, 5}, {1.5, 0.2, 5},
      {3.5, 1, 3},   {4, 1, 4},     {1, 2, 1},
      {7, 2, 3},     {10, 2, 5},    {std::numeric_limits<double>::quiet_NaN(), 1, 0},
  };
  for (const StarCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rating) + " / " + std::to_string(c.perStar));
    EXPECT_EQ(StarsOnScale(c.rating, c.perStar), c.stars);
  }
}

}  // namespace
}  // namespace medialib
