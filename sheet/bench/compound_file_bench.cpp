// Writing and reading a workbook-sized compound file: a 10 MB Workbook stream beside a few small
// streams, written to memory and to a file on disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "sheet/compound_file.h"
#include "sheet/font_metrics.h"

namespace {

// Builds the file every benchmark here uses: a Workbook stream of bookSize bytes holding i*7 mod
// 256 (0, 7, …, 252, then 3 at i = 37), beside property streams of 300 and 400 bytes.
sheet::CompoundFile makeFile(std::size_t bookSize) {
  sheet::CompoundFile f;
  std::vector<std::uint8_t> book(bookSize);
  for (std::size_t i = 0; i < book.size(); ++i) book[i] = std::uint8_t(i * 7);
  f.setStream("Workbook", std::move(book));
  f.setStream("\x05SummaryInformation", std::vector<std::uint8_t>(300, 1));
  // Split into two literals so that the hex escape stops at 05 and does not swallow the hex digit
  // D that follows.
  f.setStream(
      "\x05"
      "DocumentSummaryInformation",
      std::vector<std::uint8_t>(400, 2));
  return f;
}

void BM_WriteToMemory(benchmark::State& state) {
  const sheet::CompoundFile f = makeFile(std::size_t(state.range(0)));
  // DoNotOptimize keeps the serialized result from being discarded, so toBytes is really run on
  // each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(f.toBytes());
  // Counts only the Workbook stream's bytes, not the small streams or the container's own
  // structures.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteToMemory)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_SaveAtomically(benchmark::State& state) {
  const sheet::CompoundFile f = makeFile(std::size_t(state.range(0)));
  const auto path =
      std::filesystem::temp_directory_path() / ("cfb_bench_" + std::to_string(::getpid()) + ".xls");
  // After the first iteration each save replaces the existing file at the same path; the process
  // ID keeps separate runs from sharing a file.
  for (auto _ : state) f.saveAtomically(path);
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveAtomically)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  // Serialized once, outside the timed loop, so only read is measured.
  const std::vector<std::uint8_t> bytes = makeFile(std::size_t(state.range(0))).toBytes();
  for (auto _ : state) benchmark::DoNotOptimize(sheet::CompoundFile::read(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Read)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// AutoFit measures every cell: a catalogue row holds about 200 characters of text.
void BM_TextWidth(benchmark::State& state) {
  const std::string texts[] = {"/home/ann/Music/Some Artist/Some Album/01 - Track Title.mp3",
                               "Für Elise (Bagatelle No. 25 in A minor)",
                               "Ludwig van Beethoven",
                               "Klassik",
                               "2003",
                               "To Tr AV Wo",
                               "Ελληνικά Кириллица"};
  // Counts UTF-8 bytes across all iterations, so "Für" counts as 4 because ü takes 2.
  std::size_t chars = 0;
  for (auto _ : state) {
    for (const std::string& t : texts) {
      benchmark::DoNotOptimize(sheet::textWidthPixels(t, false));
      chars += t.size();
    }
  }
  state.SetBytesProcessed(std::int64_t(chars));
}
BENCHMARK(BM_TextWidth);

}  // namespace

BENCHMARK_MAIN();
