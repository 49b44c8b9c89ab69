// The catalogue's columns: the choice of them by name, and the audio columns' cells as the saved
// workbooks hold them (numbers with their number formats, read back by xlrd and openpyxl; CSV
// lengths as h:mm:ss); a re-run into an A-J catalogue keeps its marks in another layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "marked/catalogue_reader.h"
#include "run/catalogue_row.h"
#include "run/catalogue_writer.h"
#include "sheet/spreadsheet.h"
#include "test_support/programs.h"
#include "test_support/temp_tree.h"

namespace run {
namespace {

using test_support::kPython;

// Quotes a path for the shell command that test_support::run carries out, so a temporary directory
// or script path with spaces stays one argument.
std::string q(const std::string& text) { return test_support::quoted(std::filesystem::path(text)); }

// Reduces a layout to its headings so that a whole layout can be compared with one EXPECT_EQ.
std::vector<std::string> headingsOf(const std::vector<CatalogueColumn>& columns) {
  std::vector<std::string> headings;
  for (const CatalogueColumn& c : columns) headings.emplace_back(c.heading);
  return headings;
}

// The cases show the rules of ColumnsNamed. Names are matched without regard to case or
// surrounding spaces, and single letters name columns of the full layout: in "B,K,q", B is Title,
// K is Length and Q is Size. The mark column always comes first and Path always comes last, and a
// repeated name adds nothing. An empty list, a lone comma, a misspelt name and "T" (past the last
// column, S) are refused.
TEST(ColumnsNamed, ChoicesAndLists) {
  struct Case {
    const char* choice;
    std::vector<std::string> headings;  // empty: refused
  };
  // The ten A to J headings of the classic layout.
  const std::vector<std::string> classic = {"x",     "Title", "Artist",  "Rating", "Album",
                                            "Year",  "Genre", "Track",   "Created", "Path"};
  // The classic layout plus nine audio columns, 19 headings from A to S; "Default" and "all" both
  // give this.
  std::vector<std::string> all = classic;
  for (const char* h : {"Length", "Format", "Bitrate", "Sample rate", "Bit depth", "Channels",
                        "Size", "Album artist", "Disc"}) {
    all.emplace_back(h);
  }
  const Case cases[] = {
      {"classic", classic},
      {"Default", all},
      {"all", all},
      {"B,K,q", {"x", "Title", "Length", "Size", "Path"}},
      // The mark first and the path always, whatever the list says; no column twice.
      {" length , title,PATH,x,Title", {"x", "Length", "Title", "Path"}},
      {"sample rate,Album artist", {"x", "Sample rate", "Album artist", "Path"}},
      {"Title,Lenght", {}},
      {"", {}},
      {",", {}},
      {"T", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const auto columns = ColumnsNamed(c.choice);
    if (c.headings.empty()) {
      EXPECT_FALSE(columns);
    } else {
      ASSERT_TRUE(columns);
      EXPECT_EQ(headingsOf(*columns), c.headings);
    }
  }
  // The second argument receives the name that was not recognised, here the misspelt one.
  std::string unknown;
  EXPECT_FALSE(ColumnsNamed("Title,Lenght", &unknown));
  EXPECT_EQ(unknown, "Lenght");
}

// Bitrate is audio bytes times 8 over the seconds, in kbit/s: 4,000,000 × 8 / 250 = 128,000 bit/s,
// which gives 128; over 251 s it is 127.49, which comes out as 127. A length of zero, or none at
// all, gives no bitrate.
TEST(Bitrate, AudioBytesOverLength) {
  audio::AudioFacts facts;
  facts.audioBytes = 4'000'000;
  facts.seconds = 250.0;
  EXPECT_EQ(BitrateOf(facts), 128.0);
  facts.seconds = 251.0;  // 127.49 kbit/s
  EXPECT_EQ(BitrateOf(facts), 127.0);
  facts.seconds = 0.0;
  EXPECT_FALSE(BitrateOf(facts));
  facts.seconds.reset();
  EXPECT_FALSE(BitrateOf(facts));
}

// Drops everything the embedded spreadsheet presents, so a test shows nothing.
class NoPresenter : public sheet::Presenter {
 public:
  void present(const std::string&) override {}
};

// Two rows in the default layout: an MP3 whose length is estimated and a FLAC file.
void writeDefaultCatalogue(sheet::SpreadsheetApplication& excel, const std::string& path) {
  // The workbook comes from the template in the file format chosen by the path's extension, so one
  // writer covers CSV, XLS and XLSX. Headings go in row 1 and the two files in rows 2 and 3.
  excel.Connect();
  excel.WorkbooksAdd(SONILIST_TEMPLATE_PATH, sheet::FileFormatForPath(path));
  CatalogueWriter writer(excel, kDefaultColumns);
  writer.writeHeadings();
  CatalogueRow mp3;
  mp3.title = "One";
  mp3.path = "/music/one.mp3";
  mp3.audio.codec = audio::Codec::Mp3;
  // 3723.4 s is 3600 + 120 + 3.4, so it shows as 1:02:03; the fraction is dropped.
  mp3.audio.seconds = 3723.4;  // 1:02:03
  // Marked as estimated, this length is drawn in grey in the workbook formats (see the xlrd and
  // openpyxl checks).
  mp3.audio.estimated = true;
  mp3.audio.sampleRate = 44100;
  mp3.audio.channels = 2;
  // Chosen so that the bitrate is exactly 128: 3723.4 s × 128,000 / 8 = 59,574,400 bytes.
  mp3.audio.audioBytes = 59'574'400;  // 128 kbit/s
  mp3.fileSize = 4'321'000;
  mp3.albumArtist = "Various";
  mp3.disc = "1/2";
  writer.write(2, mp3);
  CatalogueRow flac;
  flac.title = "Two";
  flac.path = "/music/two.flac";
  flac.audio.codec = audio::Codec::Flac;
  flac.audio.seconds = 59.6;
  flac.audio.sampleRate = 96000;
  flac.audio.bitsPerSample = 24;
  flac.audio.channels = 1;
  // A size of zero still fills its cell ("0"), unlike an absent bitrate.
  flac.fileSize = 0;
  writer.write(3, flac);
  excel.ColumnsAutoFit();
  sheet::SaveAsArgs args;
  args.FileName = path;
  args.FileFormat = sheet::FileFormatForPath(path);
  excel.ActiveWorkbookSaveAs(args);
  excel.Disconnect();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(AudioColumns, CsvLengthsAsHoursMinutesSeconds) {
  test_support::TempTree dir;
  NoPresenter presenter;
  const auto excel = sheet::MakeEmbeddedSpreadsheet(presenter);
  const std::string out = dir.path("out.csv");
  writeDefaultCatalogue(*excel, out);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> lines = linesOf(text.str());
  // The CSV writer ends rows with CR LF, and getline splits only at LF, so each line keeps a
  // trailing "\r".
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "\xEF\xBB\xBFx,Title,Artist,Rating,Album,Year,Genre,Track,Created,Path,Length,Format,"
            "Bitrate,Sample rate,Bit depth,Channels,Size,Album artist,Disc\r");
  // In CSV the estimated length carries no marker, and the size of 4,321,000 bytes reads as 4.321,
  // in millions of bytes.
  EXPECT_EQ(lines[1], ",One,,,,,,,,/music/one.mp3,1:02:03,MP3,128,44100,,2,4.321,Various,1/2\r");
  // 59.6 s rounds to 0:01:00. No audio bytes means an empty bitrate cell, and an unset album
  // artist and disc leave empty cells.
  EXPECT_EQ(lines[2], ",Two,,,,,,,,/music/two.flac,0:01:00,FLAC,,96000,24,1,0,,\r");
}

TEST(AudioColumns, XlsReadBackByXlrd) {
  if (!test_support::pythonHas("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  test_support::TempTree dir;
  NoPresenter presenter;
  const auto excel = sheet::MakeEmbeddedSpreadsheet(presenter);
  const std::string out = dir.path("out.xls");
  writeDefaultCatalogue(*excel, out);
  // dump_workbook.py prints one line per fact, as in "cell sheet row column kind value", with rows
  // and columns counted from 0; column 10 is K, the Length column.
  const auto dumped = test_support::run(std::string(kPython) + " " +
                                        q(SHEET_TOOLS_DIR "/dump_workbook.py") + " " +
                                        q(out));
  ASSERT_EQ(dumped.status, 0) << dumped.output;
  const std::vector<std::string> lines = linesOf(dumped.output);
  // Each line is looked for anywhere in the dump, so neither the order of the dump nor its other
  // lines matter.
  for (const char* line : {
           "cell 0 0 10 text \"Length\"", "cell 0 0 18 text \"Disc\"",
           "font 0 0 18 auto 1",  // bold as the template's headings
           "cell 0 1 11 text \"MP3\"", "cell 0 1 12 number 128.0", "cell 0 1 13 number 44100.0",
           "cell 0 1 16 number 4.321", "cell 0 2 14 number 24.0", "cell 0 2 16 number 0.0",
           "format 0 1 10 [h]:mm:ss",
           "font 0 1 10 808080 0",  // the estimated length in grey
           "filter 0 0 2 0 18",     // the auto-filter over every heading
       }) {
    EXPECT_TRUE(has(lines, line)) << line << "\n" << dumped.output;
  }
}

TEST(AudioColumns, XlsxReadBackByOpenpyxl) {
  if (!test_support::pythonHas("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  test_support::TempTree dir;
  NoPresenter presenter;
  const auto excel = sheet::MakeEmbeddedSpreadsheet(presenter);
  const std::string out = dir.path("out.xlsx");
  writeDefaultCatalogue(*excel, out);
  // Prints four lines: S1's heading and whether it is bold, then K2's value type, number format
  // and font colour, then Q2's value type, value to three places and format, and finally the
  // auto-filter range.
  const std::string script =
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "k, q = ws['K2'], ws['Q2']\n"
      "print(ws['S1'].value, ws['S1'].font.b)\n"
      "print(type(k.value).__name__, k.number_format, k.font.color.rgb)\n"
      "print(type(q.value).__name__, round(q.value, 3), q.number_format)\n"
      "print(ws.auto_filter.ref)\n";
  // Joining stderr to stdout puts any Python traceback into the failure message.
  const auto read = test_support::run(std::string(kPython) + " -c " + q(script) + " " +
                                      q(out) + " 2>&1");
  ASSERT_EQ(read.status, 0) << read.output;
  const std::vector<std::string> lines = linesOf(read.output);
  ASSERT_EQ(lines.size(), 4u) << read.output;
  EXPECT_EQ(lines[0], "Disc True");
  // openpyxl reads an elapsed-time format as a length of time.
  EXPECT_TRUE(lines[1] == "timedelta [h]:mm:ss FF808080" ||
              lines[1] == "float [h]:mm:ss FF808080")
      << lines[1];
  // The size is stored as a number, and its number format adds the unit.
  EXPECT_EQ(lines[2], "float 4.321 0.0 \"MB\"");
  // The heading row and two data rows across all 19 columns.
  EXPECT_EQ(lines[3], "A1:S3");
}

// A catalogue in the classic layout, marked by hand, made again in a layout with its path in
// column D: the marks stay, and the copy finds the path by its heading.
TEST(AudioColumns, MarksOfAnAjCatalogueKeptInAnotherLayout) {
  // The hand-made CSV has one marked row, which the first read confirms. The layout "Length,Title"
  // becomes x, Length, Title, Path, which puts Path in column D instead of J. Reading the
  // rewritten file must still find the one mark and its path.
  test_support::TempTree dir;
  const std::string out = dir.path("out.csv");
  {
    std::ofstream csv(out);
    csv << "x,Title,Artist,Rating,Album,Year,Genre,Track,Created,Path\r\n"
           "x,One,,,,,,,,/music/one.mp3\r\n"
           ",Two,,,,,,,,/music/two.mp3\r\n";
  }
  ASSERT_EQ(marked::ReadMarkedCatalogue(out).files.size(), 1u);
  NoPresenter presenter;
  const auto excel = sheet::MakeEmbeddedSpreadsheet(presenter);
  excel->Connect();
  // The CSV format is named here, not derived from the path as in writeDefaultCatalogue.
  excel->WorkbooksAdd(SONILIST_TEMPLATE_PATH, sheet::xlCSVUTF8);
  const std::vector<CatalogueColumn> columns = *ColumnsNamed("Length,Title");
  CatalogueWriter writer(*excel, columns);
  writer.writeHeadings();
  CatalogueRow row;
  row.mark = true;
  row.title = "One";
  row.path = "/music/one.mp3";
  writer.write(2, row);
  sheet::SaveAsArgs args;
  args.FileName = out;
  args.FileFormat = sheet::xlCSVUTF8;
  excel->ActiveWorkbookSaveAs(args);
  excel->Disconnect();
  const marked::MarkedCatalogue again = marked::ReadMarkedCatalogue(out);
  ASSERT_EQ(again.files.size(), 1u);
  // The path could only come from column D by its heading, since J no longer holds it.
  EXPECT_EQ(again.files[0].pathText, "/music/one.mp3");
}

}  // namespace
}  // namespace run
