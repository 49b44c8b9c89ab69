// rhythmdb.xml read in parts at once gives what one stream gives, and falls back to one stream
// wherever a part cannot stand alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "medialib/players/player_library.h"
#include "medialib/tests/player_fixtures.h"

namespace medialib {
namespace {

using test::Song;

constexpr std::size_t kOneStream = std::size_t(1) << 40;

class RhythmdbReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no parts";
  }
  test::TempHome home;
  const std::string file = home.path("rhythmdb.xml");
};

void expectSame(const PlayerLibrary& parts, const PlayerLibrary& whole,
                const std::vector<std::string>& paths) {
  EXPECT_EQ(parts.songs, whole.songs);
  EXPECT_EQ(parts.rated, whole.rated);
  EXPECT_EQ(parts.byPath.size(), whole.byPath.size());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto a = parts.byPath.find(path), b = whole.byPath.find(path);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) continue;
    EXPECT_EQ(a->stars, b->stars);
    EXPECT_EQ(a->genre, b->genre);
  }
}

TEST_F(RhythmdbReader, PartsGiveWhatOneStreamGives) {
  std::vector<Song> songs;
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i) {
    // Every path twice, far apart (in different parts): the first entry answers.
    const std::string path = "/m/song " + std::to_string(i % 200) + ".mp3";
    songs.push_back({"file://" + path, i % 6 == 0 ? std::nullopt : std::optional<double>(i % 6),
                     i < 200 ? "Genre " + std::to_string(i) : "Later"});
    paths.push_back(path);
  }
  test::makeRhythmdb(file, songs);
  const PlayerLibrary parts = ReadRhythmdb(file, 1024), whole = ReadRhythmdb(file, kOneStream);
  EXPECT_EQ(whole.songs, 400u);
  expectSame(parts, whole, paths);
  EXPECT_EQ(parts.byPath.find("/m/song 7.mp3")->genre, "Genre 7");
}

// The middle of the file lies in a comment that holds an <entry>: the first part ends inside the
// comment, so the file is read as one stream, which skips the comment.
TEST_F(RhythmdbReader, CutInsideACommentFallsBackToOneStream) {
  const std::string fake =
      "<entry type=\"song\"><location>file:///m/fake.mp3</location><rating>5</rating></entry>";
  test::makeRhythmdb(file, {{"file:///m/a.mp3", 3, ""}, {"file:///m/b.mp3", 4, ""}},
                     "<!-- " + std::string(60000, 'x') + fake + std::string(20000, 'y') + " -->\n");
  const PlayerLibrary parts = ReadRhythmdb(file, 1024), whole = ReadRhythmdb(file, kOneStream);
  expectSame(parts, whole, {"/m/a.mp3", "/m/b.mp3", "/m/fake.mp3"});
  EXPECT_EQ(parts.songs, 2u);
  EXPECT_FALSE(parts.byPath.find("/m/fake.mp3"));
}

TEST_F(RhythmdbReader, DamagedFileIsReportedAsOneStreamReportsIt) {
  std::vector<Song> songs;
  for (int i = 0; i < 300; ++i) songs.push_back({"file:///m/" + std::to_string(i) + ".mp3", 2, ""});
  test::makeRhythmdb(file, songs);
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 40);
  std::string inParts, inOne;
  try {
    ReadRhythmdb(file, 1024);
  } catch (const EPlayerLibrary& e) {
    inParts = e.what();
  }
  try {
    ReadRhythmdb(file, kOneStream);
  } catch (const EPlayerLibrary& e) {
    inOne = e.what();
  }
  EXPECT_EQ(inParts, inOne);
  EXPECT_NE(inOne.find("damaged at line"), std::string::npos);
}

}  // namespace
}  // namespace medialib
