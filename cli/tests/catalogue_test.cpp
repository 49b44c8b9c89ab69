// The catalogue of a collection tagged by today's tools, end to end: files tagged by mutagen
// (make_catalogue_fixtures.py), catalogued by sonilist-cli from a relative root, the saved
// workbook read back by xlrd (dump_workbook.py). Skips when python3-mutagen or python3-xlrd is
// missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/programs.h"
#include "test_support/run_cli.h"
#include "test_support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using test_support::kPython;
using test_support::quoted;
using test_support::run;

// One expected cell: row and column from 0 as xlrd numbers them, the text as UTF-8; a number
// (a plain year) as xlrd gives it.
struct Cell {
  int row;
  int column;
  std::string text;
  bool number = false;
};

// The line dump_workbook.py prints for a cell of the first sheet (texts by json.dumps with
// ensure_ascii=False: no texts here need escapes).
std::string cellLine(const Cell& c) {
  const std::string at = "cell 0 " + std::to_string(c.row) + " " + std::to_string(c.column);
  return c.number ? at + " number " + c.text : at + " text \"" + c.text + "\"";
}

TEST(Catalogue, TodaysTagsReadBackFromTheSavedWorkbook) {
  if (!test_support::pythonHas("mutagen") || !test_support::pythonHas("xlrd")) {
    GTEST_SKIP() << "python3-mutagen or python3-xlrd is not installed";
  }
  test_support::TempTree dir;
  const auto made =
      run(std::string(kPython) + " " + quoted(CLI_TESTS_DIR "/make_catalogue_fixtures.py") + " " +
          quoted(dir.path() / "music") + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;

  // A relative root, as typed in a terminal.
  test_support::CliOptions options;
  options.folder = dir.path();
  options.library = "library.sqlite";
  const test_support::CliRun cli = test_support::RunCli({"music", "out.xls"}, options);
  ASSERT_TRUE(cli.exitedWith(0)) << cli.end << ": " << cli.err;

  const auto dumped = run(std::string(kPython) + " " + quoted(SHEET_TOOLS_DIR "/dump_workbook.py") +
                          " " + quoted(dir.path() / "out.xls"));
  ASSERT_EQ(dumped.status, 0) << dumped.output;
  std::vector<std::string> lines;
  std::istringstream in(dumped.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  // Columns: 1 title, 2 artist, 4 album, 5 year, 6 genre, 7 track, 9 path. Rows come in file
  // name order, from row 1.
  const std::string music = fs::canonical(dir.path()).string() + "/music/";
  const Cell expected[] = {
      {1, 1, "日本語"},  // UTF-16
      {1, 2, "Beyoncé – Halo"},
      {1, 4, "Emoji 🎵"},
      {1, 6, "Rock"},
      {1, 9, music + "01 utf16.mp3"},
      {2, 1, "Привет"},  // UTF-8, ID3v2.4
      {2, 2, "Emoji 🎵"},
      {2, 4, "Beyoncé – Halo"},
      {2, 5, "2004.0", true},  // TDRC, no TYER
      {2, 6, "Rock; Jazz"},
      {2, 7, "7/12"},
      {3, 6, "Rock"},             // "17"
      {4, 6, "Disco; Rock"},      // "(4)(17)"
      {5, 1, "Old encoder ÿ ♪"},  // ID3v2.2, unsynchronised
      {5, 2, "Café"},
      {5, 4, "Vinyl"},
      {5, 5, "1999.0", true},
      {5, 6, "Rock; Eurodisco"},
      {5, 7, "4/9"},
      {6, 1, "Only v1"},  // ID3v1.1 alone
      {6, 2, "Someone"},
      {6, 4, "Tape"},
      {6, 5, "1987.0", true},
      {6, 6, "Jazz"},
      {6, 7, "5"},
      {7, 1, "07 Café.mp3"},  // ISO-8859-1 file name, no title
      {7, 2, "Latin-1 name"},
      {7, 9, music + "07 Café.mp3"},
      {8, 1, std::string(32766, 'a')},  // cut to a cell's 32,767 units, not inside the emoji
  };
  for (const Cell& c : expected) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    EXPECT_NE(std::find(lines.begin(), lines.end(), cellLine(c)), lines.end())
        << cellLine(c).substr(0, 200);
  }
}

}  // namespace
