// Load + six text fetches over the real-world corpus, the way the catalogue run reads each file.
// Reports files per second (items) and tag bytes per second (bytes: header plus TagSize of each
// usable tag). With TagLib present, the same work through TagLib for comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "id3v2/tag.h"
#include "test_support/corpus_dir.h"
#include "test_support/tag_builder.h"
#include "test_support/temp_tree.h"

#ifdef ID3V2_BENCH_TAGLIB
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

namespace {

const char* const kFrames[] = {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"};

struct Corpus {
  std::vector<std::string> files;
  std::int64_t tagBytes = 0;
  Corpus() {
    const std::string dir = test_support::CorpusDir("id3");
    if (dir.empty()) return;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".mp3") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    id3v2::Tid3v2tag tag;
    for (const std::string& f : files) {
      if (tag.LoadFromFile(f, 0) <= 0x00FF) tagBytes += 10 + tag.TagSize;
    }
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

void BM_LoadAndSixFetches(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.files.empty()) {
    state.SkipWithError(test_support::MissingCorpus("id3").c_str());
    return;
  }
  id3v2::Tid3v2tag tag;  // one object for the whole run, as the program keeps it
  std::string text;
  for (auto _ : state) {
    for (const std::string& f : c.files) {
      if (tag.LoadFromFile(f, 0) > 0x00FF) continue;
      for (const char* id : kFrames) benchmark::DoNotOptimize(tag.GetTextFrame(id, text));
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(c.files.size()));
  state.SetBytesProcessed(state.iterations() * c.tagBytes);
}
BENCHMARK(BM_LoadAndSixFetches)->Unit(benchmark::kMillisecond);

// One large tag (a 4 MiB picture between the text frames), plain or with 2.3 tag-level
// unsynchronisation: the ring's throughput per MB of tag.
void BM_LargeTag(benchmark::State& state) {
  using namespace test_support;
  const bool unsync = state.range(0) != 0;
  Bytes picture(4 << 20);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
  }
  TagBuilder builder;
  builder.flags(unsync ? 0x80 : 0x00).textFrame("TIT2", "Title").textFrame("TPE1", "Artist");
  builder.frame("APIC", picture).textFrame("TALB", "Album").textFrame("TYER", "2001");
  builder.textFrame("TCON", "Jazz").textFrame("TRCK", "7");
  if (unsync) builder.unsyncBody();
  const std::size_t tagBytes = 10 + builder.bodySize() + 2048;
  const test_support::TempTree tree;
  const std::string file = tree.file("tag.mp3", builder.padding(2048).build());
  id3v2::Tid3v2tag tag;
  std::string text;
  for (auto _ : state) {
    if (tag.LoadFromFile(file, 0) != 0) state.SkipWithError("tag not read");
    for (const char* id : kFrames) benchmark::DoNotOptimize(tag.GetTextFrame(id, text));
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(tagBytes));
}
BENCHMARK(BM_LargeTag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef ID3V2_BENCH_TAGLIB
void BM_TagLibLoadAndSixFetches(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.files.empty()) {
    state.SkipWithError(test_support::MissingCorpus("id3").c_str());
    return;
  }
  for (auto _ : state) {
    for (const std::string& f : c.files) {
      TagLib::MPEG::File file(f.c_str(), false);
      TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
      if (!tag) continue;
      for (const char* id : kFrames) {
        const TagLib::ID3v2::FrameList& list = tag->frameListMap()[id];
        if (!list.isEmpty()) benchmark::DoNotOptimize(list.front()->toString().to8Bit(true));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(c.files.size()));
  state.SetBytesProcessed(state.iterations() * c.tagBytes);
}
BENCHMARK(BM_TagLibLoadAndSixFetches)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
