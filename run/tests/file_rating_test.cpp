// The ratings a file carries itself: POPM and FMPS_Rating frames written by a tagging library
// (mutagen), and KDE's user.baloo.rating attribute; and where they stand among the libraries.

#include "run/file_rating.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "run/file_record.h"
#include "test_support/temp_tree.h"

namespace run {
namespace {

using test_support::TempTree;

// For POPM, a is the e-mail and rating the byte. For TXXX, a is the description, b the value and
// encoding the ID3 text encoding byte, 3 by default.
struct Frame {
  std::string id, a, b;
  int rating = 0;
  int encoding = 3;
};

struct RatedFile {
  std::string name;
  int version;
  std::vector<Frame> frames;
  int stars;
};

// Escapes only quotes and backslashes, which covers the names and values this test writes.
std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes the files through make_rated_mp3s.py, all in one run of Python.
void makeFiles(const TempTree& tree, const std::vector<RatedFile>& files) {
  // Builds a JSON array of {file, version, frames}. POPM frames become ["POPM", email, rating];
  // every other frame becomes ["TXXX", description, value, encoding].
  std::string json = "[";
  for (const RatedFile& f : files) {
    if (json.size() > 1) json += ",";
    json += "{\"file\":" + jsonText(tree.path(f.name)) +
            ",\"version\":" + std::to_string(f.version) + ",\"frames\":[";
    for (std::size_t i = 0; i < f.frames.size(); ++i) {
      const Frame& fr = f.frames[i];
      if (i > 0) json += ",";
      json += fr.id == "POPM"
                  ? "[\"POPM\"," + jsonText(fr.a) + "," + std::to_string(fr.rating) + "]"
                  : "[\"TXXX\"," + jsonText(fr.a) + "," + jsonText(fr.b) + "," +
                        std::to_string(fr.encoding) + "]";
    }
    json += "]}";
  }
  json += "]";
  const std::string command = "/usr/bin/python3 '" MAKE_RATED_MP3S "'";
  // The JSON goes to the script's standard input, and a zero status from pclose means every file
  // was written.
  FILE* python = ::popen(command.c_str(), "w");
  ASSERT_NE(python, nullptr);
  std::fwrite(json.data(), 1, json.size(), python);
  ASSERT_EQ(::pclose(python), 0) << "make_rated_mp3s.py needs Debian's python3-mutagen";
}

Frame popm(const std::string& email, int rating) { return {"POPM", email, "", rating}; }
Frame fmps(const std::string& value, int encoding = 3) {
  return {"TXXX", "FMPS_Rating", value, 0, encoding};
}

// The e-mail whose POPM byte is read in the bands checked by the band-* files.
const std::string kWmp = "Windows Media Player 9 Series";

TEST(TagRatingStars, PopularimeterAndFmpsRating) {
  // The band files show the byte ranges 1–31, 32–95, 96–159, 160–223 and 224–255 giving 1 to 5
  // stars. The other cases show that a frame for this e-mail outranks an earlier one for another
  // e-mail, that a POPM of 0 falls through to FMPS, that POPM wins over an FMPS frame written
  // before it, and that a UTF-16 FMPS value in ID3v2.4 is read while a TXXX with another
  // description is ignored.
  const std::vector<RatedFile> files = {
      {"wmp-196.mp3", 3, {popm(kWmp, 196)}, 4},
      {"other-64.mp3", 3, {popm("rating@example.org", 64)}, 2},
      {"wmp-after-other.mp3", 3, {popm("a@example.org", 255), popm(kWmp, 1)}, 1},
      {"popm-unrated-fmps.mp3", 3, {popm("a@example.org", 0), fmps("0.6")}, 3},
      {"fmps-half.mp3", 3, {fmps("0.5")}, 2},
      {"fmps-small.mp3", 3, {fmps("0.05")}, 1},
      {"fmps-zero.mp3", 3, {fmps("0")}, 0},
      {"fmps-utf16-v24.mp3", 4, {{"TXXX", "other", "0.2", 0, 1}, fmps("1.0", 1)}, 5},
      {"fmps-latin1-v23.mp3", 3, {fmps("0.8", 0)}, 4},
      {"fmps-not-a-number.mp3", 3, {fmps("lots")}, 0},
      {"popm-before-fmps.mp3", 4, {fmps("1.0"), popm("a@example.org", 100)}, 3},
      {"nothing.mp3", 3, {}, 0},
      {"band-31.mp3", 3, {popm(kWmp, 31)}, 1},
      {"band-32.mp3", 3, {popm(kWmp, 32)}, 2},
      {"band-95.mp3", 3, {popm(kWmp, 95)}, 2},
      {"band-96.mp3", 3, {popm(kWmp, 96)}, 3},
      {"band-159.mp3", 3, {popm(kWmp, 159)}, 3},
      {"band-160.mp3", 3, {popm(kWmp, 160)}, 4},
      {"band-223.mp3", 3, {popm(kWmp, 223)}, 4},
      {"band-224.mp3", 3, {popm(kWmp, 224)}, 5},
  };
  TempTree tree;
  makeFiles(tree, files);
  // One tag object is loaded with file after file, so each load has to replace the frames of the
  // one before.
  id3v2::Tid3v2tag tag;
  for (const RatedFile& f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(id3v2::IsUsable(tag.LoadFromFile(tree.path(f.name), 0)));
    EXPECT_EQ(TagRatingStars(tag), f.stars);
  }
}

// True when the file system of path takes user attributes (tmpfs before Linux 6.6 does not).
bool setAttribute(const std::string& path, const std::string& value) {
  // Fails when the file system refuses user attributes; the reason is left in errno.
  return ::setxattr(path.c_str(), "user.baloo.rating", value.data(), value.size(), 0) == 0;
}

TEST(AttributeRatingStars, TwoPerStar) {
  TempTree tree;
  const std::string path = tree.file("a.mp3");
  // A file with no attribute and a missing file both give 0 before any attribute is set.
  EXPECT_EQ(AttributeRatingStars(path), 0);
  EXPECT_EQ(AttributeRatingStars(tree.path("missing.mp3")), 0);
  if (!setAttribute(path, "6")) GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  const struct {
    const char* value;
    int stars;
  } cases[] = {{"6", 3}, {"1", 1}, {"7", 3}, {"10", 5}, {"0", 0}, {"x", 0}, {"12", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(setAttribute(path, c.value));
    EXPECT_EQ(AttributeRatingStars(path), c.stars);
  }
}

// The record: a library that rates the file wins; otherwise the tag's rating, then the
// attribute's, show as user ratings.
TEST(ReadRow, FileRatingWhenNoLibraryRatesTheFile) {
  TempTree tree;
  makeFiles(tree, {{"popm.mp3", 3, {popm(kWmp, 196)}, 4},
                   {"rated-in-library.mp3", 3, {popm(kWmp, 255)}, 5},
                   {"effective-in-library.mp3", 3, {popm(kWmp, 255)}, 5},
                   {"unrated-in-library.mp3", 3, {popm(kWmp, 64)}, 2}});
  // This file has no tag, so only its attribute (8, four stars) can rate it.
  const std::string untagged = tree.file("untagged.mp3", std::string("\xFF\xFB\x90\x00", 4));
  const std::string tagAndAttribute = tree.path("popm.mp3");
  // The tag's 196 (four stars) must beat this file's attribute of 2 (one star). If the file system
  // takes no attributes, only the last check is skipped.
  const bool attributes = setAttribute(untagged, "8") && setAttribute(tagAndAttribute, "2");

  const std::string libraryFile = tree.path("library.sqlite");
  // This first connection leaves a media table for the INSERT below to fill; the library is then
  // opened again once it holds the rows.
  medialib::ConnectMediaPlayer(libraryFile);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(libraryFile.c_str(), &db), SQLITE_OK);
  // Library ratings of 25 and 50 show as two and three stars and outrank the tag's 255. A user
  // rating of 0 with an effective rating of 50 gives an Effective rating. When both are 0, the
  // file's own POPM of 64 is used, as a user rating.
  const std::string sql =
      "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating) VALUES ('" +
      tree.path("rated-in-library.mp3") + "', '25', '25'), ('" +
      tree.path("effective-in-library.mp3") + "', '0', '50'), ('" +
      tree.path("unrated-in-library.mp3") + "', '0', '0')";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const auto library = medialib::ConnectMediaPlayer(libraryFile);

  id3v2::Tid3v2tag tag;
  const auto rating = [&](const std::string& path) {
    const CatalogueRow row = ReadRow(tag, *library, path);
    return std::pair(row.ratingKind, row.stars);
  };
  EXPECT_EQ(rating(tagAndAttribute), std::pair(RatingKind::User, std::string("****")));
  EXPECT_EQ(rating(tree.path("rated-in-library.mp3")),
            std::pair(RatingKind::User, std::string("**")));
  EXPECT_EQ(rating(tree.path("effective-in-library.mp3")),
            std::pair(RatingKind::Effective, std::string("***")));
  EXPECT_EQ(rating(tree.path("unrated-in-library.mp3")),
            std::pair(RatingKind::User, std::string("**")));
  // This skip comes last so that the library and tag checks still run without attributes.
  if (!attributes) GTEST_SKIP() << "no user attributes here";
  EXPECT_EQ(rating(untagged), std::pair(RatingKind::User, std::string("****")));
}

}  // namespace
}  // namespace run
