// What reading the players' libraries costs: a Rhythmbox rhythmdb.xml and a Strawberry database
// of 50,000 songs each (the fields those players write, a third of the songs rated), made in a
// temporary home folder once. Real time counts: the readers run on threads of their own.
//
//   build/medialib/player_libraries_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "medialib/players/player_library.h"
#include "medialib/rating_sources.h"
#include "medialib/tests/player_fixtures.h"

namespace {

// Songs written to each library: 500 artists, 3,000 albums.
constexpr int kSongs = 50000;
// Passed to ReadRhythmdb as its second argument, the part size the fuzz target sets to 64. At 2^40
// bytes it exceeds the file made here, so the file is read as one stream; BM_RhythmdbInParts keeps
// the default.
constexpr std::size_t kOneStream = std::size_t(1) << 40;

// Example: i = 3 ends in "Artist 3/Album 3/04 Title number 3.mp3"; the track number is i % 20 + 1,
// two digits.
std::string path(int i) {
  char text[128];
  std::snprintf(text, sizeof text, "/home/ann/Music/Artist %d/Album %d/%02d Title number %d.mp3",
                i % 500, i % 3000, i % 20 + 1, i);
  return text;
}

// Only spaces are escaped, to "%20"; the paths made by path() hold nothing else that needs
// escaping.
std::string url(int i) {
  std::string out = "file://";
  for (const char c : path(i)) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// The home folder with both libraries, made at the first use.
class Home {
 public:
  // Function-local static: built on the first call, once per process, and called before each timed
  // loop, so making the files is never timed.
  static Home& get() {
    static Home home;
    return home;
  }
  // Declared before the path members, which are initialised from it in this order.
  medialib::test::TempHome home;
  std::string rhythmdb = home.data("rhythmbox/rhythmdb.xml");
  std::string strawberry = home.data("strawberry/strawberry/strawberry.db");
  std::string library = home.path("sonilist.sqlite");

 private:
  Home() {
    std::string entries;
    for (int i = 0; i < kSongs; ++i) {
      // One song in three is rated, with i % 5 + 1 stars. Example: i = 3 gets 4 stars, the value
      // BM_BothAsARunReadsThem checks; i = 0 gets 1.
      const int stars = i % 3 == 0 ? i % 5 + 1 : 0;
      entries += "  <entry type=\"song\">\n    <title>Title number " + std::to_string(i) +
                 "</title>\n    <genre>Rock</genre>\n    <artist>Artist " +
                 std::to_string(i % 500) + "</artist>\n    <album>Album " +
                 std::to_string(i % 3000) +
                 "</album>\n    <track-number>3</track-number>\n"
                 "    <disc-number>1</disc-number>\n    <duration>245</duration>\n"
                 "    <file-size>5123456</file-size>\n    <location>" +
                 url(i) +
                 "</location>\n    <mtime>1600000000</mtime>\n"
                 "    <first-seen>1600000000</first-seen>\n"
                 "    <last-seen>1700000000</last-seen>\n" +
                 (stars ? "    <rating>" + std::to_string(stars) + "</rating>\n" : "") +
                 "    <play-count>3</play-count>\n    <last-played>1690000000</last-played>\n"
                 "    <bitrate>320</bitrate>\n    <date>730000</date>\n"
                 "    <media-type>audio/mpeg</media-type>\n"
                 "    <mb-trackid>0b1e2c3d-1111-2222-3333-444455556666</mb-trackid>\n"
                 "    <album-artist>Artist 1</album-artist>\n  </entry>\n";
    }
    medialib::test::makeRhythmdb(rhythmdb, {}, entries);
    medialib::test::Db db(strawberry);
    db.exec(medialib::test::kStrawberrySchema);
    // One transaction around all 50,000 inserts, so they are committed once.
    db.exec("BEGIN");
    for (int i = 0; i < kSongs; ++i) {
      const int stars = i % 3 == 0 ? i % 5 + 1 : 0;
      db.execf(
          "INSERT INTO songs (title, album, artist, albumartist, track, genre, url, filetype, "
          "filesize, mtime, ctime, source, directory_id, length, bitrate, samplerate, rating, "
          "playcount, lastplayed) VALUES ('Title number %d', 'Album %d', 'Artist %d', "
          "'Artist %d', 3, 'Rock', %Q, 2, 5123456, 1600000000, 1600000000, 2, 1, 245000000000, "
          "320, 44100, %s, 3, 1690000000)",
          i, i % 3000, i % 500, i % 500, url(i).c_str(),
          stars ? std::to_string(stars / 5.0).c_str() : "-1");
    }
    db.exec("COMMIT");
  }
};

void BM_RhythmdbOneStream(benchmark::State& state) {
  Home& h = Home::get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(medialib::ReadRhythmdb(h.rhythmdb, kOneStream));
  }
}
BENCHMARK(BM_RhythmdbOneStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RhythmdbInParts(benchmark::State& state) {
  Home& h = Home::get();
  for (auto _ : state) benchmark::DoNotOptimize(medialib::ReadRhythmdb(h.rhythmdb));
}
BENCHMARK(BM_RhythmdbInParts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Strawberry(benchmark::State& state) {
  Home& h = Home::get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        medialib::ReadPlayerDatabase(medialib::PlayerFormat::Strawberry, h.strawberry));
  }
}
BENCHMARK(BM_Strawberry)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both, as a run finds them: from making the sources to the first answer.
void BM_BothAsARunReadsThem(benchmark::State& state) {
  Home& h = Home::get();
  for (auto _ : state) {
    // The sources are rebuilt in each iteration, so connecting and finding the libraries is part
    // of what is timed.
    medialib::RatingSources sources(medialib::ConnectMediaPlayer(h.library), h.library, true);
    int effective = 0, user = 0;
    medialib::GetRatings(sources, path(3), effective, user);
    // Song 3 holds 4 stars in both libraries, per the stars formula above.
    if (user != 4) state.SkipWithError("the third song is not rated four stars");
  }
}
BENCHMARK(BM_BothAsARunReadsThem)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with no player library in the home folder: what every run pays for looking.
void BM_NoPlayerPresent(benchmark::State& state) {
  // A home folder with no player library; its sonilist.sqlite path is given as the library.
  medialib::test::TempHome empty;
  const std::string library = empty.path("sonilist.sqlite");
  for (auto _ : state) {
    medialib::RatingSources sources(medialib::ConnectMediaPlayer(library), library, true);
    int effective = 0, user = 0;
    medialib::GetRatings(sources, path(3), effective, user);
  }
}
BENCHMARK(BM_NoPlayerPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
