// Filling and saving a full catalogue through the embedded spreadsheet application: 65,535 rows of
// ten columns, one cell per call as the run writes them. Peak memory is the process's maximum
// resident set size (getrusage). Compare with bench/xlwt_compare.py, which writes the same rows
// with python3-xlwt.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sheet/spreadsheet.h"

namespace {

struct NoPresenter : sheet::Presenter {
  void present(const std::string&) override {}
};

// The same rows as xlwt_compare.py writes.
void fillCatalogue(sheet::SpreadsheetApplication& app, int rows) {
  for (int i = 0; i < rows; ++i) {
    const int r = i + 2;
    const std::string n = std::to_string(i);
    app.CellsItem(r, 2, sheet::CellValue{"Title " + n});
    app.CellsItem(r, 3, sheet::CellValue{"Artist " + std::to_string(i % 500)});
    app.CellsItem(r, 5, sheet::CellValue{"Album " + std::to_string(i % 2000)});
    app.CellsItem(r, 6, sheet::CellValue{std::to_string(1960 + i % 60)});
    app.CellsItem(r, 7, sheet::CellValue{std::string(i % 2 ? "Rock" : "Klassik")});
    app.CellsItem(r, 8, sheet::CellValue{std::to_string(i % 20 + 1)});
    app.CellsItem(r, 9, sheet::CellValue{sheet::DateValue{40000.0 + i / 100.0}});
    app.CellsItem(r, 10,
                  sheet::CellValue{"/home/ann/Music/Artist " + std::to_string(i % 500) + "/Album " +
                                   std::to_string(i % 2000) + "/Title " + n + ".mp3"});
    if (i % 3 != 2) app.CellsItem(r, 4)->font().setColor(i % 3 ? 0xC0C0C0 : 0x8000);
    app.CellsItem(r, 4, sheet::CellValue{std::string(i % 5 + 1, '*')});
    app.CellsItem(r, 4)->font().setBold(true);
  }
}

void BM_FillFitSave65535Rows(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path out = dir / ("sheet_bench_" + std::to_string(::getpid()) + ".xls");
  for (auto _ : state) {
    NoPresenter presenter;
    auto app = sheet::MakeEmbeddedSpreadsheet(presenter);
    app->Connect();
    app->WorkbooksAdd(SHEET_TEMPLATE, sheet::xlWorkbookNormal);
    fillCatalogue(*app, 65535);
    app->ColumnsAutoFit();
    app->CellsItem(1, 1)->Select();
    sheet::SaveAsArgs args;
    args.FileName = out.string();
    app->ActiveWorkbookSaveAs(args);
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
  std::filesystem::remove(out);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FillFitSave65535Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
