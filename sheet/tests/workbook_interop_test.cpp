// Workbooks written through the embedded spreadsheet application, read back by independent
// programs: xlrd (Debian's /usr/bin/python3, formatting_info=True) for the .xls and openpyxl for
// the .xlsx: values, types, fonts, widths, panes, selection, names and the auto-filter;
// LibreOffice headless for the values as it shows them. Templates come from the repository and,
// freshly, from LibreOffice itself. Each test skips with a message when its program is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sheet/font_metrics.h"
#include "sheet/spreadsheet.h"
#include "sheet/streamed_workbook.h"
#include "sheet/template_workbook.h"
#include "test_support/programs.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_tree.h"

namespace sheet {
namespace {

namespace fs = std::filesystem;

const fs::path kSheetDir = SHEET_SOURCE_DIR;

using test_support::CommandResult;
using test_support::kPython;
using test_support::quoted;
using test_support::run;
using test_support::TempTree;

bool haveXlrd() { return test_support::pythonHas("xlrd"); }
bool haveOpenpyxl() { return test_support::pythonHas("openpyxl"); }
bool haveUno() { return test_support::pythonHas("uno"); }
using test_support::haveSoffice;

// The facts dump_workbook.py (.xls) or dump_xlsx.py (.xlsx) prints, one per line.
std::vector<std::string> dump(const fs::path& file) {
  const char* tool =
      file.extension() == ".xlsx" ? "tests/tools/dump_xlsx.py" : "tests/tools/dump_workbook.py";
  CommandResult r = run(std::string(kPython) + " " + quoted(kSheetDir / tool) + " " + quoted(file));
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& p) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(p, 0) == 0) out.push_back(l);
  }
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// JSON string as Python's json.dumps(ensure_ascii=False) writes it (the test texts hold no
// control characters).
std::string json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Recorder : Presenter {
  std::vector<std::string> shown;
  void present(const std::string& path) override { shown.push_back(path); }
};

// Two rows of the catalogue as the run writes them, with text from several scripts.
struct Row {
  std::vector<std::string> texts;  // columns 2, 3, 5, 6, 7, 8 (empty entries skipped)
  std::string rating;
  std::int32_t colour;  // 0: none
  double created;
  std::string path;
};

const std::vector<Row> kRows = {
    {{"Für Elise", "Ludwig van Beethoven", "Klavierstücke", "1810", "Klassik", "3/12"},
     "***",
     0x8000,
     45000.5,
     "/music/Beethoven/Für Elise.mp3"},
    {{"L'été indien", "Joe Dassin", "Le Jardin du Luxembourg", "2003", "Chanson", "(17)"},
     "**",
     0xC0C0C0,
     36526.25,
     "/music/Dassin/été.mp3"},
    {{"上を向いて歩こう 🎵", "坂本九", "", "0042", "歌謡曲", "1"},
     "",
     0,
     21916.0,
     "/music/九/sukiyaki 😀.mp3"},
};
const int kTextColumns[] = {2, 3, 5, 6, 7, 8};

// Fills the catalogue the way the run does, fits, selects A1 and saves.
void fillAndSave(SpreadsheetApplication& app, const fs::path& templ, const fs::path& out,
                 int extraRows = 0) {
  app.Connect();
  app.setVisible(false);
  app.WorkbooksAdd(templ.string(), FileFormatForPath(out.string()));
  auto writeRow = [&](int r, const Row& row) {
    for (std::size_t i = 0; i < row.texts.size(); ++i) {
      app.CellsItem(r, kTextColumns[i], CellValue{row.texts[i]});
    }
    app.CellsItem(r, 9, CellValue{DateValue{row.created}});
    app.CellsItem(r, 10, CellValue{row.path});
    if (row.colour != 0) {
      app.CellsItem(r, 4)->font().setColor(row.colour);
      app.CellsItem(r, 4, CellValue{row.rating});
    }
    app.CellsItem(r, 4)->font().setBold(true);
  };
  for (std::size_t i = 0; i < kRows.size(); ++i) writeRow(static_cast<int>(i) + 2, kRows[i]);
  for (int i = 0; i < extraRows; ++i) {
    Row row = kRows[i % kRows.size()];
    row.path = "/music/extra/" + std::to_string(i) + ".mp3";
    writeRow(static_cast<int>(kRows.size()) + 2 + i, row);
  }
  app.ColumnsAutoFit();
  app.CellsItem(1, 1)->Select();
  SaveAsArgs args;
  args.FileName = out.string();
  args.FileFormat = FileFormatForPath(args.FileName);
  app.ActiveWorkbookSaveAs(args);
}

class WorkbookInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveXlrd())
      GTEST_SKIP() << "python3-xlrd is not installed: /usr/bin/python3 -c 'import xlrd' fails";
  }
  // A template made by LibreOffice itself (make_template.py without our finishing step).
  fs::path loTemplate(bool extra) {
    fs::path file = m_tmp.path() / (extra ? "lo_extra.xlt" : "lo_plain.xlt");
    CommandResult r =
        run(std::string(kPython) + " " + quoted(kSheetDir / "template/make_template.py") + " " +
            quoted(file) + (extra ? " --extra" : "") + " 2>&1");
    EXPECT_EQ(r.status, 0) << "make_template.py failed: " << r.output;
    return file;
  }

  TempTree m_tmp;
  Recorder m_presenter;
};

// The catalogue as both formats show it. An empty text is a text cell in the .xls; libxlsxwriter
// writes it as a blank cell (with its format), which readers show as empty.
void checkCatalogue(const std::vector<std::string>& facts, int extraRows) {
  const bool xlsx = std::find_if(facts.begin(), facts.end(), [](const std::string& l) {
                      return l.rfind("activecell ", 0) == 0;
                    }) != facts.end();
  // Row 1 as the template has it, bold; nothing in column A below it.
  const char* headings[] = {"x",    "Title", "Artist", "Rating",  "Album",
                            "Year", "Genre", "Track",  "Created", "Path"};
  for (int c = 0; c < 10; ++c) {
    EXPECT_TRUE(has(facts, "cell 0 0 " + std::to_string(c) + " text " + json(headings[c])))
        << headings[c];
    EXPECT_TRUE(has(facts, "font 0 0 " + std::to_string(c) + " auto 1")) << headings[c];
  }
  for (const std::string& l : withPrefix(facts, "cell 0 ")) {
    std::istringstream in(l.substr(7));
    int r, c;
    in >> r >> c;
    EXPECT_TRUE(r == 0 || c != 0) << "column A written: " << l;
  }
  // Every value with its type: texts stay texts ("2003", "3/12", "(17)", "0042").
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    std::string r = "0 " + std::to_string(i + 1) + " ";
    for (std::size_t k = 0; k < row.texts.size(); ++k) {
      std::string line =
          "cell " + r + std::to_string(kTextColumns[k] - 1) + " text " + json(row.texts[k]);
      if (xlsx && row.texts[k].empty()) {
        EXPECT_TRUE(
            withPrefix(facts, "cell " + r + std::to_string(kTextColumns[k] - 1) + " ").empty());
        continue;
      }
      EXPECT_TRUE(has(facts, line)) << line;  // an empty value is an empty text
    }
    std::array<char, 32> buf{};
    auto end = std::to_chars(buf.data(), buf.data() + buf.size(), row.created).ptr;
    std::string d = "cell " + r + "8 date " + std::string(buf.data(), end);
    if (d.find('.') == std::string::npos) d += ".0";
    EXPECT_TRUE(has(facts, d)) << d;
    EXPECT_TRUE(has(facts, "cell " + r + "9 text " + json(row.path)));
    if (row.colour == 0x8000) {
      EXPECT_TRUE(has(facts, "cell " + r + "3 text \"***\""));
      EXPECT_TRUE(has(facts, "font " + r + "3 008000 1"));
    } else if (row.colour == 0xC0C0C0) {
      EXPECT_TRUE(has(facts, "cell " + r + "3 text \"**\""));
      EXPECT_TRUE(has(facts, "font " + r + "3 C0C0C0 1"));
    }
  }
  // The auto-filter covers the headings and every row written.
  EXPECT_TRUE(has(facts, "filter 0 0 " + std::to_string(kRows.size() + extraRows) + " 0 9"));
  // A1 selected: in the .xls in the pane that shows it.
  EXPECT_TRUE(has(facts, xlsx ? "activecell 0 0 0" : "selection 0 3 0 0"));
}

TEST_F(WorkbookInterop, RepositoryTemplateFilledReadByXlrd) {
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  fs::path out = m_tmp.path() / "Collection.xls";
  fillAndSave(*app, kSheetDir / "Template.xlt", out);
  std::vector<std::string> facts = dump(out);
  checkCatalogue(facts, 0);
  EXPECT_TRUE(has(facts, "frozen 0 1 0"));
  EXPECT_TRUE(has(facts, "activepane 0 3"));
  // Dates take the template column's date-and-time format.
  EXPECT_TRUE(has(facts, "format 0 1 8 [$-409]yyyy\\-mm\\-dd\\ hh:mm:ss"));

  // Used columns fit their widest cell in its font; the others keep the template's width. A
  // heading of the auto-filter has room for its drop-down button (18 pixels) beside its text.
  const auto heading = [](const char* text) {
    return std::to_string(columnWidthForPixels(textWidthPixels(text, true) + 18));
  };
  EXPECT_TRUE(has(facts, "width 0 0 " + heading("x")));
  EXPECT_TRUE(has(
      facts, "width 0 4 " + std::to_string(columnWidthForText("Le Jardin du Luxembourg", false))));
  EXPECT_TRUE(has(facts, "width 0 3 " + heading("Rating")));
  EXPECT_TRUE(has(facts, "width 0 9 " + std::to_string(columnWidthForText(
                                            "/music/Beethoven/Für Elise.mp3", false))));
  EXPECT_TRUE(has(facts, "width 0 12 2953"));
  EXPECT_TRUE(m_presenter.shown.empty());
}

TEST_F(WorkbookInterop, LibreOfficeTemplatesKeepEverything) {
  if (!haveSoffice() || !haveUno()) {
    GTEST_SKIP() << "LibreOffice (soffice) or python3-uno missing: cannot make a template with it";
  }
  for (bool extra : {false, true}) {
    SCOPED_TRACE(extra ? "template with a second sheet and a name" : "plain LibreOffice template");
    fs::path templ = loTemplate(extra);
    ASSERT_TRUE(fs::exists(templ));
    auto app = MakeEmbeddedSpreadsheet(m_presenter);
    fs::path out = m_tmp.path() / (extra ? "extra.xls" : "plain.xls");
    fillAndSave(*app, templ, out, 100);
    std::vector<std::string> before = dump(templ);
    std::vector<std::string> facts = dump(out);
    checkCatalogue(facts, 100);
    EXPECT_EQ(withPrefix(facts, "sheets "), withPrefix(before, "sheets "));
    EXPECT_EQ(withPrefix(facts, "streams "), withPrefix(before, "streams "));
    EXPECT_EQ(withPrefix(facts, "name "), withPrefix(before, "name "));
    EXPECT_EQ(withPrefix(facts, "cell 1 "), withPrefix(before, "cell 1 "));
    EXPECT_EQ(withPrefix(facts, "width 1 "), withPrefix(before, "width 1 "));
    if (extra) {
      EXPECT_TRUE(has(facts, "sheets Catalogue|Notes"));
      EXPECT_TRUE(has(facts, "name KeptName -1 Notes!$A$1:$B$2"));
      EXPECT_TRUE(has(facts, "cell 1 0 0 text \"Kept note\""));
      EXPECT_TRUE(has(facts, "cell 1 1 1 number 84.0"));
    }
  }
}

TEST_F(WorkbookInterop, ManyRowsAndLongTextsReadBack) {
  // Enough strings to split the shared string table over many CONTINUE records, a text that
  // itself spans records, and row blocks beyond the first.
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  app->Connect();
  app->WorkbooksAdd((kSheetDir / "Template.xlt").string(), xlWorkbookNormal);
  std::string longText;
  for (int i = 0; i < 6000; ++i) longText += (i % 2) ? "語" : "a";
  const int rows = 3000;
  for (int r = 2; r <= rows + 1; ++r) {
    app->CellsItem(r, 2, CellValue{"Title number " + std::to_string(r)});
    app->CellsItem(r, 10, CellValue{r == 1500 ? longText : "/path/" + std::to_string(r % 700)});
  }
  fs::path out = m_tmp.path() / "many.xls";
  SaveAsArgs args;
  args.FileName = out.string();
  app->ActiveWorkbookSaveAs(args);
  std::vector<std::string> facts = dump(out);
  EXPECT_TRUE(has(facts, "cell 0 1 1 text \"Title number 2\""));
  EXPECT_TRUE(has(facts, "cell 0 3000 1 text \"Title number 3001\""));
  EXPECT_TRUE(has(facts, "cell 0 1499 9 text " + json(longText)));
  EXPECT_TRUE(has(facts, "cell 0 3000 9 text \"/path/201\""));
  EXPECT_EQ(withPrefix(facts, "cell 0 ").size(), 10u + 2u * rows);
  EXPECT_TRUE(has(facts, "filter 0 0 3000 0 9"));
}

// Both formats of the same catalogue, converted to CSV by LibreOffice: the same lines.
TEST_F(WorkbookInterop, LibreOfficeShowsTheSameValues) {
  if (!haveSoffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const std::vector<std::string> expected = {
      "\"x\",\"Title\",\"Artist\",\"Rating\",\"Album\",\"Year\",\"Genre\",\"Track\",\"Created\","
      "\"Path\"",
      ",\"Für Elise\",\"Ludwig van Beethoven\",\"***\",\"Klavierstücke\",\"1810\",\"Klassik\","
      "\"3/12\",2023-03-15 12:00:00,\"/music/Beethoven/Für Elise.mp3\"",
      ",\"L'été indien\",\"Joe Dassin\",\"**\",\"Le Jardin du Luxembourg\",\"2003\",\"Chanson\","
      "\"(17)\",2000-01-01 06:00:00,\"/music/Dassin/été.mp3\"",
      ",\"上を向いて歩こう 🎵\",\"坂本九\",,,\"0042\",\"歌謡曲\",\"1\",1960-01-01 00:00:00,"
      "\"/music/九/sukiyaki 😀.mp3\"",
  };
  for (const char* name : {"Collection.xls", "Collection.xlsx", "Collection.ods"}) {
    SCOPED_TRACE(name);
    auto app = MakeEmbeddedSpreadsheet(m_presenter);
    const fs::path out = m_tmp.path() / name;
    fillAndSave(*app, kSheetDir / "Template.xlt", out);
    const fs::path csvFolder = m_tmp.path() / (std::string(name) + ".csv");
    fs::create_directory(csvFolder);
    fs::path profile = m_tmp.path() / "profile";
    CommandResult r = run("soffice --headless -env:UserInstallation=file://" + profile.string() +
                          " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir " +
                          quoted(csvFolder) + " " + quoted(out) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream csv(csvFolder / "Collection.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected);
  }
}

// The .ods as LibreOffice reads it, saved by LibreOffice as .xlsx for the .xlsx checks: the same
// values, fonts, rating colours, date format, selection and auto-filter (a database range with
// its buttons) as the .xls, and the columns as wide as LibreOffice opens the .xls with.
TEST_F(WorkbookInterop, OpenDocumentLooksAsTheXls) {
  if (!haveSoffice() || !haveOpenpyxl()) {
    GTEST_SKIP() << "LibreOffice (soffice) or python3-openpyxl is not installed";
  }
  const test_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  std::map<std::string, std::vector<std::string>> facts;
  for (const char* name : {"Collection.xls", "Collection.ods"}) {
    auto app = MakeEmbeddedSpreadsheet(m_presenter);
    const fs::path out = m_tmp.path() / name;
    fillAndSave(*app, kSheetDir / "Template.xlt", out, 20);
    const fs::path folder = m_tmp.path() / (std::string(name) + ".lo");
    fs::create_directory(folder);
    CommandResult r = run("soffice --headless -env:UserInstallation=file://" +
                          (m_tmp.path() / "profile").string() + " --convert-to xlsx --outdir " +
                          quoted(folder) + " " + quoted(out) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    facts[name] = dump(folder / "Collection.xlsx");
  }
  const std::vector<std::string>& ods = facts["Collection.ods"];
  checkCatalogue(ods, 20);
  EXPECT_TRUE(has(ods, "format 0 1 8 yyyy\\-mm\\-dd\\ hh:mm:ss")) << ::testing::PrintToString(ods);
  EXPECT_EQ(withPrefix(ods, "cell "), withPrefix(facts["Collection.xls"], "cell "));
  EXPECT_EQ(withPrefix(ods, "font "), withPrefix(facts["Collection.xls"], "font "));
  // The catalogue's columns, to the pixel (LibreOffice rounds each file's width its own way).
  const std::vector<std::string> widths = withPrefix(ods, "width 0 ");
  const std::vector<std::string> xlsWidths = withPrefix(facts["Collection.xls"], "width 0 ");
  ASSERT_GE(widths.size(), 10u);
  ASSERT_GE(xlsWidths.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const int a = std::stoi(widths[i].substr(widths[i].rfind(' ') + 1));
    const int b = std::stoi(xlsWidths[i].substr(xlsWidths[i].rfind(' ') + 1));
    EXPECT_NEAR(a, b, 256 / 7 + 1) << widths[i] << " against " << xlsWidths[i];
  }

  // The document's times are the run's, its title the template's (none).
  CommandResult meta = run(std::string(kPython) +
                           " -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                           "print(z.namelist()[0], z.infolist()[0].compress_type); "
                           "print(z.read(\"meta.xml\").decode())' " +
                           quoted(m_tmp.path() / "Collection.ods"));
  ASSERT_EQ(meta.status, 0) << meta.output;
  EXPECT_EQ(meta.output.rfind("mimetype 0\n", 0), 0u) << meta.output;  // first and stored
  EXPECT_EQ(meta.output.find("<dc:title>"), std::string::npos);
  for (const char* element : {"<meta:creation-date>", "<dc:date>"}) {
    const std::size_t at = meta.output.find(element);
    ASSERT_NE(at, std::string::npos) << element;
    // 1,700,000,000 s: 14 November 2023, 22:13:20 UTC, written in local time.
    EXPECT_EQ(meta.output.substr(at + std::strlen(element), 8), "2023-11-") << meta.output;
  }
}

// The .xlsx's document properties: created at the run's time (libxlsxwriter gives the file one
// time, for created and modified alike).
TEST_F(WorkbookInterop, XlsxDocumentTimesAreTheRuns) {
  std::optional<test_support::ScopedEnv> epoch(std::in_place, "SOURCE_DATE_EPOCH", "1700000000");
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  const fs::path out = m_tmp.path() / "Collection.xlsx";
  fillAndSave(*app, kSheetDir / "Template.xlt", out);
  epoch.reset();
  CommandResult core = run(std::string(kPython) +
                           " -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1])"
                           ".read(\"docProps/core.xml\").decode())' " +
                           quoted(out));
  ASSERT_EQ(core.status, 0) << core.output;
  EXPECT_NE(core.output.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2023-11-14T22:13:20Z"),
            std::string::npos)
      << core.output;
  EXPECT_NE(core.output.find("<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2023-11-14T22:13:20Z"),
            std::string::npos)
      << core.output;
}

// A length of time ([h]:mm:ss, 27 hours and more) and a size shown in megabytes (0.0 "MB") through
// each streamed writer: Gnumeric shows them as the format says (its CSV export writes what each
// cell shows), and openpyxl reads the .xlsx and LibreOffice's copy of the .ods as a time that sums
// and a number. The .csv holds the length as it is shown and the size as its number.
TEST_F(WorkbookInterop, LengthAndSizeFormatsInEveryWriter) {
  if (run("command -v ssconvert >/dev/null 2>&1").status != 0 || !haveSoffice() ||
      !haveOpenpyxl()) {
    GTEST_SKIP() << "Gnumeric's ssconvert, LibreOffice or python3-openpyxl is not installed";
  }
  constexpr std::uint16_t kMegabytes = 170, kElapsed = 46;  // a code of ours; [h]:mm:ss built in
  const double length = 97416 / 86400.0;                     // 27:03:36
  for (const char* name : {"Formats.xlsx", "Formats.ods", "Formats.csv"}) {
    SCOPED_TRACE(name);
    const fs::path out = m_tmp.path() / name;
    {
      TemplateModel model = TemplateWorkbook::fromFile(kSheetDir / "Template.xlt").takeModel();
      model.formats.setFormatCode(kMegabytes, "0.0 \"MB\"");
      SheetModel& sheet = model.sheets[static_cast<std::size_t>(model.active)];
      sheet.columns[11] = {true, 3000, model.formats.withNumberFormat(kDefaultCellXf, kElapsed), 0};
      sheet.columns[12] = {true, 3000, model.formats.withNumberFormat(kDefaultCellXf, kMegabytes), 0};
      StreamedWorkbook book(std::move(model), FileFormatForPath(out.string()));
      book.setNumber(2, 12, length);
      book.setNumber(2, 13, 4.3127);
      book.setNumber(3, 12, 1 / 24.0);
      book.setNumber(3, 13, 12.26);
      book.save(out);
    }
    if (fs::path(name).extension() == ".csv") {
      std::ifstream in(out, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find(",27:03:36,4.3127\r\n"), std::string::npos) << text;
      EXPECT_NE(text.find(",1:00:00,12.26\r\n"), std::string::npos) << text;
      continue;
    }
    const fs::path shown = m_tmp.path() / (std::string(name) + ".gnumeric.csv");
    CommandResult r = run("ssconvert --export-type=Gnumeric_stf:stf_assistant -O "
                          "'separator=, format=preserve quoting-mode=never' " +
                          quoted(out) + " " + quoted(shown) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(shown);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(",27:03:36,4.3 MB"), std::string::npos) << text;
    EXPECT_NE(text.find(",1:00:00,12.3 MB"), std::string::npos) << text;

    fs::path xlsx = out;
    if (out.extension() == ".ods") {
      const fs::path folder = m_tmp.path() / "lo";
      fs::create_directories(folder);
      r = run("soffice --headless -env:UserInstallation=file://" +
              (m_tmp.path() / "profile").string() + " --convert-to xlsx --outdir " +
              quoted(folder) + " " + quoted(out) + " 2>&1");
      ASSERT_EQ(r.status, 0) << r.output;
      xlsx = folder / "Formats.xlsx";
    }
    r = run(std::string(kPython) +
            " -c 'import sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1]).active\n"
            "for c in (ws[\"L2\"], ws[\"L3\"], ws[\"M2\"]): "
            "print(type(c.value).__name__, c.value, c.number_format)' " +
            quoted(xlsx));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("timedelta 1 day, 3:03:36 [h]:mm:ss\ntimedelta 1:00:00 [h]:mm:ss\n"
                            "float 4.3127 0.0"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("MB"), std::string::npos) << r.output;
  }
}

// Gnumeric reads the .ods too: the same values in its CSV export.
TEST_F(WorkbookInterop, GnumericReadsTheOpenDocument) {
  if (run("command -v ssconvert >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "Gnumeric's ssconvert (Debian package gnumeric) is not installed";
  }
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  const fs::path out = m_tmp.path() / "Collection.ods";
  fillAndSave(*app, kSheetDir / "Template.xlt", out);
  const fs::path csv = m_tmp.path() / "gnumeric.csv";
  CommandResult r = run("ssconvert " + quoted(out) + " " + quoted(csv) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  r = run(std::string(kPython) +
          " -c 'import csv, sys, json; "
          "[print(json.dumps(row, ensure_ascii=False)) for row in csv.reader(open(sys.argv[1], "
          "encoding=\"utf-8\", newline=\"\"))]' " +
          quoted(csv));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(
      r.output.find(
          R"(["x", "Title", "Artist", "Rating", "Album", "Year", "Genre", "Track", "Created", "Path"])"),
      std::string::npos)
      << r.output;
  EXPECT_NE(
      r.output.find(
          R"(["", "Für Elise", "Ludwig van Beethoven", "***", "Klavierstücke", "1810", "Klassik", "3/12", )"),
      std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(R"("/music/九/sukiyaki 😀.mp3"])"), std::string::npos) << r.output;
  // Gnumeric's sheet is as wide as the cells need and at least 128 columns; it warns of every
  // column described beyond that ("Ignoring column information beyond column 128").
  r = run(std::string(kPython) +
          " -c 'import re, sys, zipfile; x = zipfile.ZipFile(sys.argv[1]).read(\"content.xml\")"
          ".decode(); print(sum(int(m.group(1) or 1) for m in re.finditer("
          "r\"<table:table-column(?: [^>]*?number-columns-repeated=.(\\d+).)?[^>]*>\", x)))' " +
          quoted(out));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "128\n");
}

// The .csv as Python's csv module reads it: a byte-order mark, the headings, every value as the
// cell shows it (dates as ISO 8601 text, ratings as their stars), quoting where a text needs it,
// a leading apostrophe where a text would be taken for a formula.
TEST_F(WorkbookInterop, CsvReadByPythonsCsvModule) {
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  const fs::path out = m_tmp.path() / "Collection.csv";
  app->Connect();
  app->WorkbooksAdd((kSheetDir / "Template.xlt").string(), xlCSVUTF8);
  const std::string awkward[] = {"a, b",         "say \"hi\"", "two\nlines",
                                 " lead",        "=1+2",       std::string("nul\0!", 5),
                                 "bad \xFF byte"};
  for (int i = 0; i < 7; ++i) {
    app->CellsItem(2 + i, 2, CellValue{awkward[i]});
    if (i > 0) continue;
    app->CellsItem(2, 4, CellValue{std::string("***")});
    app->CellsItem(2, 6, CellValue{1999.0});
    app->CellsItem(2, 9, CellValue{DateValue{45000.5}});
  }
  app->CellsItem(12, 10, CellValue{std::string("/far/row 12.mp3")});  // rows between stay, empty
  app->ColumnsAutoFit();
  SaveAsArgs args;
  args.FileName = out.string();
  args.FileFormat = xlCSVUTF8;
  app->ActiveWorkbookSaveAs(args);

  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(
      bytes.rfind("\xEF\xBB\xBFx,Title,Artist,Rating,Album,Year,Genre,Track,Created,Path\r\n", 0),
      0u);
  CommandResult r =
      run(std::string(kPython) +
          " -c 'import csv, sys, json; "
          "[print(json.dumps(row, ensure_ascii=False)) for row in csv.reader(open(sys.argv[1], "
          "encoding=\"utf-8-sig\", newline=\"\"), strict=True)]' " +
          quoted(out));
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> rows;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  const std::vector<std::string> expected = {
      R"(["x", "Title", "Artist", "Rating", "Album", "Year", "Genre", "Track", "Created", "Path"])",
      R"(["", "a, b", "", "***", "", "1999", "", "", "2023-03-15 12:00:00", ""])",
      R"(["", "say \"hi\"", "", "", "", "", "", "", "", ""])",
      R"(["", "two\nlines", "", "", "", "", "", "", "", ""])",
      R"(["", " lead", "", "", "", "", "", "", "", ""])",
      R"(["", "'=1+2", "", "", "", "", "", "", "", ""])",
      R"(["", "nul�!", "", "", "", "", "", "", "", ""])",
      R"(["", "bad � byte", "", "", "", "", "", "", "", ""])",
      R"(["", "", "", "", "", "", "", "", "", ""])",
      R"(["", "", "", "", "", "", "", "", "", ""])",
      R"(["", "", "", "", "", "", "", "", "", ""])",
      R"(["", "", "", "", "", "", "", "", "", "/far/row 12.mp3"])",
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(WorkbookInterop, VisibleHandsOverEveryWorkbook) {
  // A run that was aborted leaves its unsaved workbook in the connected application; the next
  // run adds its own and shows both.
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  app->Connect();
  app->setVisible(false);
  app->WorkbooksAdd((kSheetDir / "Template.xlt").string(), xlWorkbookNormal);
  app->CellsItem(2, 2, CellValue{std::string("aborted run")});
  app->Connect();  // still connected: nothing happens
  app->setVisible(false);
  fs::path out = m_tmp.path() / "second.xls";
  fillAndSave(*app, kSheetDir / "Template.xlt", out);
  app->setVisible(true);
  app->Disconnect();
  ASSERT_EQ(m_presenter.shown.size(), 2u);
  EXPECT_EQ(m_presenter.shown[1], out.string());
  EXPECT_NE(m_presenter.shown[0], out.string());
  std::vector<std::string> first = dump(m_presenter.shown[0]);
  EXPECT_TRUE(has(first, "cell 0 1 1 text \"aborted run\""));
  fs::remove_all(fs::path(m_presenter.shown[0]).parent_path());
}

// ---- .xlsx ----

class XlsxInterop : public WorkbookInterop {
 protected:
  void SetUp() override {
    if (!haveOpenpyxl()) {
      GTEST_SKIP() << "python3-openpyxl is not installed: /usr/bin/python3 -c 'import openpyxl' "
                      "fails";
    }
    WorkbookInterop::SetUp();
  }
};

// The "width S C W" facts by column.
std::map<int, double> widths(const std::vector<std::string>& facts) {
  std::map<int, double> out;
  for (const std::string& line : withPrefix(facts, "width 0 ")) {
    std::istringstream in(line.substr(8));
    int c;
    double w;
    in >> c >> w;
    out[c] = w;
  }
  return out;
}

TEST_F(XlsxInterop, ReadByOpenpyxlAsTheXlsIsByXlrd) {
  auto xlsApp = MakeEmbeddedSpreadsheet(m_presenter);
  const fs::path xls = m_tmp.path() / "Collection.xls";
  fillAndSave(*xlsApp, kSheetDir / "Template.xlt", xls);
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  const fs::path xlsx = m_tmp.path() / "Collection.xlsx";
  fillAndSave(*app, kSheetDir / "Template.xlt", xlsx);

  const std::vector<std::string> facts = dump(xlsx);
  checkCatalogue(facts, 0);
  EXPECT_TRUE(has(facts, "sheets Catalogue"));
  EXPECT_TRUE(has(facts, "frozen 0 1 0"));
  EXPECT_TRUE(has(facts, "format 0 1 8 [$-409]yyyy\\-mm\\-dd\\ hh:mm:ss"));

  // The same column widths, to a fraction of a pixel (the .xlsx stores them rounded to a pixel of
  // the 7-pixel digit): AutoFit's widths, the headings' room for the filter button, and the
  // template's widths of the columns without values.
  const std::map<int, double> xlsWidths = widths(dump(xls));
  const std::map<int, double> xlsxWidths = widths(facts);
  ASSERT_EQ(xlsWidths.size(), 16u);
  for (const auto& [c, w] : xlsWidths) {
    ASSERT_TRUE(xlsxWidths.count(c)) << "column " << c;
    EXPECT_NEAR(xlsxWidths.at(c), w, w * 0.02) << "column " << c;
  }
  EXPECT_TRUE(m_presenter.shown.empty());
}

TEST_F(XlsxInterop, LibreOfficeTemplateKeepsItsSheets) {
  if (!haveSoffice() || !haveUno()) {
    GTEST_SKIP() << "LibreOffice (soffice) or python3-uno missing: cannot make a template with it";
  }
  const fs::path templ = loTemplate(true);
  ASSERT_TRUE(fs::exists(templ));
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  const fs::path out = m_tmp.path() / "extra.xlsx";
  fillAndSave(*app, templ, out, 100);
  const std::vector<std::string> facts = dump(out);
  checkCatalogue(facts, 100);
  EXPECT_TRUE(has(facts, "sheets Catalogue|Notes"));
  EXPECT_TRUE(has(facts, "active 0"));
  EXPECT_TRUE(has(facts, "cell 1 0 0 text \"Kept note\""));
  EXPECT_TRUE(has(facts, "cell 1 0 1 number 42.0"));
  EXPECT_TRUE(has(facts, "cell 1 1 1 number 84.0"));  // a formula's value
}

TEST_F(XlsxInterop, RowsPastTheXlsSheetAndLongTextsReadBack) {
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  app->Connect();
  app->WorkbooksAdd((kSheetDir / "Template.xlt").string(), xlOpenXMLWorkbook);
  std::string longText;  // 32,767 characters, 98,301 bytes of UTF-8
  for (int i = 0; i < 32767; ++i) longText += (i % 2) ? "語" : "a";
  const int rows = 70000;
  for (int r = 2; r <= rows + 1; ++r) {
    app->CellsItem(r, 2, CellValue{"Title number " + std::to_string(r)});
    app->CellsItem(r, 10, CellValue{r == 40000 ? longText : "/path/" + std::to_string(r % 700)});
  }
  app->ColumnsAutoFit();
  fs::path out = m_tmp.path() / "many.xlsx";
  SaveAsArgs args;
  args.FileName = out.string();
  args.FileFormat = xlOpenXMLWorkbook;
  app->ActiveWorkbookSaveAs(args);
  std::vector<std::string> facts = dump(out);
  EXPECT_TRUE(has(facts, "cell 0 1 1 text \"Title number 2\""));
  EXPECT_TRUE(has(facts, "cell 0 65536 1 text \"Title number 65537\""));
  EXPECT_TRUE(has(facts, "cell 0 70000 1 text \"Title number 70001\""));
  EXPECT_TRUE(has(facts, "cell 0 39999 9 text " + json(longText)));
  EXPECT_TRUE(has(facts, "cell 0 70000 9 text \"/path/1\""));
  EXPECT_EQ(withPrefix(facts, "cell 0 ").size(), 10u + 2u * rows);
  EXPECT_TRUE(has(facts, "filter 0 0 70000 0 9"));
  // The long text is the widest in its column: the format's widest column.
  EXPECT_TRUE(has(facts, "width 0 9 65280"));
}

}  // namespace
}  // namespace sheet
