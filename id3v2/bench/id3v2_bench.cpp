// Load + six text fetches over the real-world corpus, the way the catalogue run reads each file.
// Reports files per second (items) and tag bytes per second (bytes: header plus TagSize of each
// usable tag). With TagLib present, the same work through TagLib for comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "id3v2/tag.h"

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
    for (const auto& e : std::filesystem::directory_iterator(ID3V2_CORPUS_DIR)) {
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

#ifdef ID3V2_BENCH_TAGLIB
void BM_TagLibLoadAndSixFetches(benchmark::State& state) {
  const Corpus& c = corpus();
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
