// Ratings and genres from Sonilist's library and the players' libraries, found in a home folder of
// the test's own.

#include "medialib/rating_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "medialib/media_library.h"
#include "medialib/tests/player_fixtures.h"

namespace medialib {
namespace {

using test::Db;
using test::Song;
using test::TempHome;

// What the record would see for a path: user and effective stars, and the library genre.
struct Seen {
  int user, effective;
  std::string genre;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "user " << s.user << ", effective " << s.effective << ", genre '" << s.genre << "'";
}

Seen seen(MediaPlayer& library, const std::string& path) {
  Seen s{-1, -1, ""};
  GetRatings(library, path, s.effective, s.user);
  GetLibraryGenre(library, path, s.genre);
  return s;
}

std::string fileUrl(const std::string& path) { return "file://" + path; }

std::string readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RatingSourcesTest : public ::testing::Test {
 protected:
  // Sonilist's library inside the home, with entries (path, user, effective, genre).
  void rate(const std::string& path, const char* user, const char* effective, const char* genre) {
    ConnectMediaPlayer(library);
    Db db(library);
    db.execf(
        "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating, \"WM/Genre\") "
        "VALUES (%Q, %Q, %Q, %Q)",
        path.c_str(), user, effective, genre);
  }
  std::unique_ptr<RatingSources> sources(bool withPlayers = true) {
    return std::make_unique<RatingSources>(ConnectMediaPlayer(library), library, withPlayers);
  }

  TempHome home;
  const std::string library = home.path("sonilist.sqlite");
  const std::string music = home.path("Music");
  const std::string rhythmdb = home.data("rhythmbox/rhythmdb.xml");
  const std::string strawberry = home.data("strawberry/strawberry/strawberry.db");
  const std::string clementine = home.config("Clementine/clementine.db");
  const std::string elisa = home.data("elisa/elisaDatabase.db");
};

TEST_F(RatingSourcesTest, FindsEveryPlayerAtItsDefaultPlace) {
  const std::string a = music + "/a.mp3", b = music + "/b.mp3", c = music + "/c.mp3",
                    d = music + "/d.mp3", e = music + "/e.mp3";
  test::makeRhythmdb(rhythmdb, {{fileUrl(a), 4, "Jazz"}},
                     "  <entry type=\"iradio\">\n    <location>" + fileUrl(e) +
                         "</location>\n    <rating>5</rating>\n  </entry>\n");
  // Strawberry as a Flatpak: its data folder lies under ~/.var/app.
  test::makeStrawberry(
      home.path(".var/app/org.strawberrymusicplayer.strawberry/data/strawberry/strawberry/"
                "strawberry.db"),
      {{fileUrl(b), 0.6, "Rock"}, {fileUrl(c), 1.0, "Gone", /*unavailable=*/true}});
  test::makeClementine(clementine, {{fileUrl(c), 0.2, ""}});
  test::makeElisa(elisa, {{fileUrl(d), 7, "Pop"}, {fileUrl(e), 0, ""}});
  rate(music + "/z.mp3", "75", "75", "");

  const auto s = sources();
  EXPECT_EQ(seen(*s, a), (Seen{4, 0, "Jazz"}));
  EXPECT_EQ(seen(*s, b), (Seen{3, 0, "Rock"}));
  EXPECT_EQ(seen(*s, c), (Seen{1, 0, ""}));
  EXPECT_EQ(seen(*s, d), (Seen{3, 0, "Pop"}));
  EXPECT_EQ(seen(*s, e), (Seen{-1, -1, ""}));
  EXPECT_EQ(s->summaryLine(),
            "Ratings: Rhythmbox (1 rated), Strawberry Flatpak (1 rated), Clementine (1 rated), "
            "Elisa (1 rated), Sonilist library (1)");
  EXPECT_TRUE(s->warningLines().empty());

  const std::vector<RatingSource> all = s->sources();
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[0].name, "Sonilist library");
  EXPECT_EQ(all[0].file, library);
  EXPECT_EQ(all[1].name, "Rhythmbox");
  EXPECT_EQ(all[1].file, rhythmdb);
  EXPECT_EQ(all[1].songs, 1);
  EXPECT_EQ(all[2].name, "Rhythmbox Flatpak");
  EXPECT_EQ(all[2].state, RatingSource::State::Missing);
  EXPECT_EQ(all[4].name, "Strawberry Flatpak");
  EXPECT_EQ(all[4].songs, 1);
  EXPECT_EQ(all[7].name, "Elisa");
  EXPECT_EQ(all[7].songs, 2);
  EXPECT_EQ(all[7].rated, 1);
}

TEST_F(RatingSourcesTest, FirstSourceThatKnowsAFileAnswers) {
  const auto p = [this](const char* name) { return music + "/" + name; };
  test::makeRhythmdb(rhythmdb, {{fileUrl(p("own.mp3")), 5, "Jazz"},
                                {fileUrl(p("silver.mp3")), 5, ""},
                                {fileUrl(p("own-unrated.mp3")), 4, "Jazz"},
                                {fileUrl(p("blank-genre.mp3")), std::nullopt, "Jazz"},
                                {fileUrl(p("rb-unrated.mp3")), std::nullopt, "Soul"},
                                {fileUrl(p("rb-first.mp3")), 2, ""},
                                {fileUrl(p("abc.mp3")), 3, ""},
                                {fileUrl(p("native.mp3")), 1, ""}});
  test::makeRhythmdb(home.path(".var/app/org.gnome.Rhythmbox3/data/rhythmbox/rhythmdb.xml"),
                     {{fileUrl(p("native.mp3")), 5, ""}});
  test::makeStrawberry(strawberry, {{fileUrl(p("rb-unrated.mp3")), 0.8, "Funk"},
                                    {fileUrl(p("rb-first.mp3")), 1.0, ""}});
  test::makeClementine(clementine, {{fileUrl(p("late.mp3")), 1.0, ""}});
  test::makeElisa(elisa, {{fileUrl(p("late.mp3")), 2, "Pop"}});
  rate(p("own.mp3"), "50", "50", "Blues");
  rate(p("silver.mp3"), "0", "25", "");
  rate(p("own-unrated.mp3"), "0", "0", "Blues");
  rate(p("blank-genre.mp3"), "0", "0", "  ");
  rate(p("abc.mp3"), "abc", "75", "");
  rate(p("empty.mp3"), "", "", "Folk");

  const auto s = sources();
  const struct {
    const char* name;
    Seen expected;
  } cases[] = {
      {"own.mp3", {3, 3, "Blues"}},          // Sonilist's rating and genre win
      {"silver.mp3", {0, 2, ""}},            // its effective rating too (shown silver)
      {"own-unrated.mp3", {4, 0, "Blues"}},  // unrated there: the player's stars
      {"blank-genre.mp3", {0, 0, "Jazz"}},   // a blank genre there: the player's
      {"rb-unrated.mp3", {4, 0, "Soul"}},    // Strawberry's stars, Rhythmbox's genre
      {"rb-first.mp3", {2, 0, ""}},          // Rhythmbox before Strawberry
      {"late.mp3", {5, 0, "Pop"}},           // Clementine before Elisa; Elisa's genre
      {"native.mp3", {1, 0, ""}},            // an installed player before its Flatpak
      {"nowhere.mp3", {-1, -1, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seen(*s, p(c.name)), c.expected);
  }
  // A rating there that is not a number is handed on: the ratings question fails for that file as
  // it does without the players (a run counts the file and goes on); no player stands in for it.
  // The genre still answers.
  for (const char* name : {"abc.mp3", "empty.mp3"}) {
    SCOPED_TRACE(name);
    int effective = 9, user = 9;
    EXPECT_THROW(GetRatings(*s, p(name), effective, user), EConvertError);
  }
  std::string genre;
  GetLibraryGenre(*s, p("empty.mp3"), genre);
  EXPECT_EQ(genre, "Folk");
}

TEST_F(RatingSourcesTest, PathsMatchEncodedNonAsciiAndUnnormalised) {
  const std::string cafe = music + "/Caf\xC3\xA9 Tacvba/01 \xE6\x97\xA5 & #1.mp3";
  const std::string latin1 = music + "/Caf\xE9.mp3";
  test::makeRhythmdb(
      rhythmdb, {{"file://" + music + "/Caf%C3%A9%20Tacvba/01%20%E6%97%A5%20&%20%231.mp3", 4, ""},
                 {"file://" + music + "/Caf%E9.mp3", 2, ""},
                 {"file://" + music + "//x/./y/../b.mp3", 5, ""}});
  // Elisa keeps URLs in Qt's readable form: spaces and letters as they are.
  test::makeElisa(elisa, {{"file://" + music + "/Elisa \xC3\xA9t\xC3\xA9.mp3", 6, ""}});
  // Clementine before 1.0 kept plain paths.
  test::makeClementine(clementine, {{music + "/old style.mp3", 0.4, ""}});

  const auto s = sources();
  EXPECT_EQ(seen(*s, cafe).user, 4);
  EXPECT_EQ(seen(*s, latin1).user, 2);
  EXPECT_EQ(seen(*s, music + "/x/b.mp3").user, 5);
  EXPECT_EQ(seen(*s, music + "/x//b.mp3").user, 5);
  EXPECT_EQ(seen(*s, music + "/Elisa \xC3\xA9t\xC3\xA9.mp3").user, 3);
  EXPECT_EQ(seen(*s, music + "/old style.mp3").user, 2);
}

// Another program's hold on the library file while it is read: Strawberry in the middle of a
// write, and a player that keeps an exclusive lock for as long as it runs. Each is read from a
// private copy, in its last committed state; the player's own files are left exactly as they were
// and the copy does not stay behind.
TEST_F(RatingSourcesTest, LockedDatabaseIsReadFromAPrivateCopy) {
  const std::string a = music + "/a.mp3", b = music + "/b.mp3";
  test::makeStrawberry(strawberry, {{fileUrl(a), 0.8, "Rock"}});
  test::makeElisa(elisa, {{fileUrl(b), 10, "Pop"}});
  const std::string temp = home.path("tmp");
  std::filesystem::create_directories(temp);
  home.set("TMPDIR", temp);

  const test::HeldElsewhere strawberryWriting(strawberry,
                                              "BEGIN EXCLUSIVE; UPDATE songs SET rating = 0.2;");
  const test::HeldElsewhere elisaRunning(
      elisa, "PRAGMA locking_mode = EXCLUSIVE; UPDATE Tracks SET Rating = Rating;");
  const std::string strawberryBefore = readAll(strawberry), elisaBefore = readAll(elisa);

  const auto start = std::chrono::steady_clock::now();
  const auto s = sources();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(seen(*s, a), (Seen{4, 0, "Rock"}));
  EXPECT_EQ(seen(*s, b), (Seen{5, 0, "Pop"}));
  EXPECT_TRUE(s->warningLines().empty());
  EXPECT_EQ(readAll(strawberry), strawberryBefore);
  EXPECT_EQ(readAll(elisa), elisaBefore);
  EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// Elisa 22.12 holds a shared lock on its library while it runs (a read transaction left open),
// which does not keep the library from being read.
TEST_F(RatingSourcesTest, SharedLockOfARunningPlayerIsReadThrough) {
  const std::string b = music + "/b.mp3";
  test::makeElisa(elisa, {{fileUrl(b), 6, "Pop"}});
  const test::HeldElsewhere elisaRunning(elisa, "BEGIN; SELECT count(*) FROM Tracks;");
  const auto s = sources();
  EXPECT_EQ(seen(*s, b), (Seen{3, 0, "Pop"}));
  EXPECT_TRUE(s->warningLines().empty());
}

TEST_F(RatingSourcesTest, DamagedOrForeignLibraryIsSkippedWithOneWarning) {
  const std::string a = music + "/a.mp3";
  std::filesystem::create_directories(std::filesystem::path(strawberry).parent_path());
  std::ofstream(strawberry) << std::string(2048, 'x');
  {
    Db other(clementine);
    other.exec("CREATE TABLE songs (path TEXT, stars INTEGER)");
  }
  test::makeRhythmdb(rhythmdb, {{fileUrl(a), 4, ""}});
  std::filesystem::resize_file(rhythmdb, std::filesystem::file_size(rhythmdb) - 30);
  const std::string flatpakDb =
      home.path(".var/app/org.gnome.Rhythmbox3/data/rhythmbox/rhythmdb.xml");
  std::filesystem::create_directories(std::filesystem::path(flatpakDb).parent_path());
  std::ofstream(flatpakDb) << "<?xml version=\"1.0\"?>\n<playlist><entry/></playlist>\n";
  test::makeElisa(elisa, {{fileUrl(a), 8, "Pop"}});
  const std::string fifo = home.path(".var/app/org.kde.elisa/data/elisa/elisaDatabase.db");
  std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const auto s = sources();
  EXPECT_EQ(seen(*s, a), (Seen{4, 0, "Pop"}));
  EXPECT_EQ(s->summaryLine(), "Ratings: Elisa (1 rated), Sonilist library (0)");
  const std::vector<std::string> warnings = s->warningLines();
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_EQ(warnings[0],
            "Rhythmbox library skipped: " + rhythmdb + ": damaged at line 11 (unclosed token)");
  EXPECT_EQ(warnings[1], "Rhythmbox Flatpak library skipped: " + flatpakDb +
                             ": not a Rhythmbox library (its root element is <playlist>)");
  EXPECT_EQ(warnings[2], "Strawberry library skipped: " + strawberry + ": file is not a database");
  EXPECT_EQ(warnings[3], "Clementine library skipped: " + clementine +
                             ": another schema (no such column: filename)");
  EXPECT_EQ(warnings[4], "Elisa Flatpak library skipped: " + fifo + ": not a regular file");
}

TEST_F(RatingSourcesTest, ReadAgainWhenItsFileChanged) {
  const std::string a = music + "/a.mp3";
  test::makeRhythmdb(rhythmdb, {{fileUrl(a), 2, ""}});
  const auto s = sources();
  EXPECT_EQ(seen(*s, a).user, 2);

  test::makeRhythmdb(rhythmdb, {{fileUrl(a), 5, ""}});
  const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimes(rhythmdb.c_str(), later), 0);
  EXPECT_EQ(seen(*s, a).user, 2);  // outside a batch: as read
  LookupSession session(*s);
  EXPECT_EQ(seen(*s, a).user, 5);
}

TEST_F(RatingSourcesTest, WithoutPlayersOnlySonilistsLibraryAnswers) {
  const std::string a = music + "/a.mp3";
  test::makeRhythmdb(rhythmdb, {{fileUrl(a), 4, "Jazz"}});
  const auto s = sources(false);
  EXPECT_EQ(seen(*s, a), (Seen{-1, -1, ""}));
  EXPECT_EQ(s->sources().size(), 1u);
  EXPECT_EQ(s->summaryLine(), "Ratings: Sonilist library (0)");
}

// A home where Sonilist's library cannot be made (its folder is a file here, as for a read-only
// home): the library is left out and said so, and the players answer alone. Asked not to create
// it, a library that does not exist is left out quietly and no file appears.
TEST_F(RatingSourcesTest, SonilistsLibraryLeftOutWhenItCannotBeOpened) {
  const std::string a = music + "/a.mp3";
  test::makeRhythmdb(rhythmdb, {{fileUrl(a), 4, "Jazz"}});
  std::ofstream(home.path("blocked")) << "a file, not a folder";
  const std::string unusable = home.path("blocked/sonilist/medialibrary.sqlite");

  const auto s = ConnectRatingSources(unusable, true, true);
  EXPECT_EQ(seen(*s, a), (Seen{4, 0, "Jazz"}));
  EXPECT_EQ(seen(*s, music + "/b.mp3"), (Seen{-1, -1, ""}));
  EXPECT_EQ(s->summaryLine(), "Ratings: Rhythmbox (1 rated)");
  const std::vector<std::string> warnings = s->warningLines();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Sonilist library left out: Media library " + unusable +
                             ": its folder cannot be created (Not a directory)");
  EXPECT_EQ(s->sources()[0].state, RatingSource::State::Skipped);
  {
    LookupSession session(*s);
    EXPECT_EQ(seen(*s, a).user, 4);
  }

  const auto alone = ConnectRatingSources(unusable, false, true);
  EXPECT_EQ(seen(*alone, a), (Seen{-1, -1, ""}));
  EXPECT_EQ(alone->summaryLine(), "Ratings: the files' own tags only");

  const auto asked = ConnectRatingSources(library, true, false);
  EXPECT_FALSE(std::filesystem::exists(library));
  EXPECT_EQ(asked->sources()[0].state, RatingSource::State::Missing);
  EXPECT_TRUE(asked->warningLines().empty());
  EXPECT_EQ(asked->summaryLine(), "Ratings: Rhythmbox (1 rated)");
  rate(a, "99", "99", "");
  EXPECT_EQ(seen(*ConnectRatingSources(library, true, false), a).user, 5);
}

TEST(GroupedCount, ThousandsSeparated) {
  EXPECT_EQ(GroupedCount(0), "0");
  EXPECT_EQ(GroupedCount(999), "999");
  EXPECT_EQ(GroupedCount(2314), "2,314");
  EXPECT_EQ(GroupedCount(1234567), "1,234,567");
}

}  // namespace
}  // namespace medialib
