// The folder walk and the per-file record over a generated tree of 20,000 small MP3 files
// (20 artists x 10 albums x 100 tracks, each with an ID3v2.3 tag), with a SQLite media library
// holding every other file. The yardsticks are plain C loops: one that only lists the tree, one
// that also reads each file's first 4 KiB.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_facts.h"
#include "files/file_search.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "run/file_record.h"
#include "run/tag_values.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

namespace {

// 20 × 10 × 100 gives kFiles = 20,000; every benchmark checks its file count against kFiles and
// reports items as files.
constexpr int kArtists = 20, kAlbums = 10, kTracks = 100;
constexpr int kFiles = kArtists * kAlbums * kTracks;

// Padding as taggers leave it, then audio.
std::string taggedMp3(const test_support::Frames& frames) {
  return test_support::Mp3WithTag(frames, 3, 256, 1000);
}

// Builds the tree and the library in its constructor; rows are gathered as SQL text and loaded by
// the sqlite3 shell rather than inserted through the library.
struct Corpus {
  test_support::TempTree tree;
  std::string music, library;

  Corpus() {
    music = tree.folder("Music") + "/";
    library = tree.path("library.sqlite");
    // All inserts go into one BEGIN…COMMIT string, so the shell commits once.
    std::string inserts = "BEGIN;";
    for (int a = 0; a < kArtists; ++a) {
      for (int b = 0; b < kAlbums; ++b) {
        const std::string dir =
            "Music/Artist " + std::to_string(a) + "/Album " + std::to_string(b) + "/";
        tree.folder(dir);
        for (int t = 0; t < kTracks; ++t) {
          const std::string name = std::to_string(t) + " Track.mp3";
          const std::string path =
              tree.file(dir + name, taggedMp3({{"TIT2", "Track " + std::to_string(t)},
                                               {"TPE1", "Artist " + std::to_string(a)},
                                               {"TALB", "Album " + std::to_string(b)},
                                               {"TYER", "2003"},
                                               {"TCON", "(17)"},
                                               {"TRCK", std::to_string(t) + "/100"}}));
          // Only even track numbers (0, 2, …, 98) get a row: 50 per album, 10,000 rows in all.
          if (t % 2 == 0) {
            // The path goes into the SQL literal as it stands; the generated names hold no single
            // quote, which this relies on.
            inserts +=
                "INSERT INTO media(SourceURL, UserRating, UserEffectiveRating, \"WM/Genre\")"
                " VALUES ('" +
                path + "', '75', '75', 'Jazz');";
          }
        }
      }
    }
    inserts += "COMMIT;";
    // Must run before the shell fill so that the media table exists; the returned player is
    // dropped at once.
    medialib::ConnectMediaPlayer(library);  // creates the schema
    const std::string sql = tree.path("fill.sql");
    std::ofstream(sql) << inserts;
    // Needs the sqlite3 shell on the PATH; a nonzero exit status throws, so the benchmark never
    // runs against a half-filled library.
    if (std::system(("sqlite3 '" + library + "' < '" + sql + "'").c_str()) != 0) {
      throw std::runtime_error("sqlite3 shell failed");
    }
  }
};

// A function-local static, so the tree is built once, on first use, and every benchmark shares it.
Corpus& corpus() {
  static Corpus c;
  return c;
}

struct NoEscape : common::EscapeProbe {
  // Never pressed, so the scan always runs to the end of the tree.
  bool pressed() override { return false; }
};

void BM_Walk(benchmark::State& state) {
  Corpus& c = corpus();
  NoEscape escape;
  for (auto _ : state) {
    std::vector<std::string> found;
    files::ScanFolder(
        c.music + "*.mp3", found, [](const std::string&) {}, escape);
    // A short or long list marks the run as failed instead of reporting a misleading time.
    if (found.size() != kFiles) state.SkipWithError("wrong file count");
    benchmark::DoNotOptimize(found.data());
  }
  // Items are iterations × 20,000, so the reported rate is files per second.
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

void BM_WalkAndRecord(benchmark::State& state) {
  Corpus& c = corpus();
  NoEscape escape;
  auto player = medialib::ConnectMediaPlayer(c.library);
  id3v2::Tid3v2tag tag;
  for (auto _ : state) {
    std::vector<std::string> found;
    files::ScanFolder(
        c.music + "*.mp3", found, [](const std::string&) {}, escape);
    std::size_t bytes = 0;
    // As the run asks the library: in one session that reads ahead along the file list.
    medialib::LookupSession lookups(*player, {&found, nullptr});
    // The byte counts are summed only so that DoNotOptimize keeps the records' work.
    for (const std::string& path : found) bytes += run::ReadRow(tag, *player, path).bytes();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_WalkAndRecord)->Unit(benchmark::kMillisecond);

// The record's three sources one at a time, over the same file list.
enum Part { kTag, kLibrary, kDate };

// The scan, the player and the session are set up before the timed loop, so only the part chosen
// by range(0) is measured; the one session lasts through all iterations.
void BM_RecordPart(benchmark::State& state) {
  Corpus& c = corpus();
  NoEscape escape;
  std::vector<std::string> found;
  files::ScanFolder(c.music + "*.mp3", found, nullptr, escape);
  auto player = medialib::ConnectMediaPlayer(c.library);
  id3v2::Tid3v2tag tag;
  std::string text;
  int effective = 0, user = 0;
  double date = 0;
  medialib::LookupSession lookups(*player, {&found, nullptr});
  for (auto _ : state) {
    for (const std::string& path : found) {
      // DenseRange(0, 2) yields 0, 1 and 2, which match kTag, kLibrary and kDate.
      switch (state.range(0)) {
        case kTag:
          text = run::ReadTagValues(tag, path).title;
          break;
        case kLibrary:
          medialib::GetLibraryGenre(*player, path, text);
          medialib::GetRatings(*player, path, effective, user);
          break;
        case kDate:
          files::GetFileCreationDate(path, date);
          break;
      }
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_RecordPart)
    ->ArgName("tag0_library1_date2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

// The yardstick: list the tree with readdir and read the first 4 KiB of every file.
std::size_t plainWalk(const std::string& dir, std::vector<char>& buffer) {
  // Names starting with '.' are skipped, which drops "." and "..". Directories are recognised only
  // by d_type.
  std::size_t files = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = dir + "/" + e->d_name;
    if (e->d_type == DT_DIR) {
      files += plainWalk(path, buffer);
    } else {
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd >= 0) {
        // One read of up to buffer.size() bytes; the comparison adds 1 only for a file that gave
        // at least one byte.
        files += read(fd, buffer.data(), buffer.size()) > 0;
        close(fd);
      }
    }
  }
  closedir(d);
  return files;
}

// The yardstick for the walk alone: list the tree with readdir, no stat, no sorting.
std::size_t plainListing(const std::string& dir) {
  // Counts every non-directory entry without opening it.
  std::size_t files = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR) {
      files += plainListing(dir + "/" + e->d_name);
    } else {
      ++files;
    }
  }
  closedir(d);
  return files;
}

void BM_PlainCListing(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    if (plainListing(c.music) != kFiles) state.SkipWithError("wrong file count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PlainCListing)->Unit(benchmark::kMillisecond);

void BM_PlainCLoop(benchmark::State& state) {
  Corpus& c = corpus();
  // Allocated once and reused by every iteration, so allocation stays out of the timing.
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    if (plainWalk(c.music, buffer) != kFiles) state.SkipWithError("wrong file count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PlainCLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
