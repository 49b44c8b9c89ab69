// The .xlsx side of the embedded application without outside programs (these also run under the
// sanitizers): the format chosen by the output's name, the texts as the file carries them, the row
// spool, and the rules of a workbook written row by row. What the saved files hold is read back
// by openpyxl and LibreOffice in workbook_interop_test.cpp.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sheet/row_spool.h"
#include "sheet/spreadsheet.h"
#include "sheet/xlsx_writer.h"
#include "sheet/template_workbook.h"
#include "sheet/streamed_workbook.h"
#include "test_support/forked_child.h"
#include "test_support/programs.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_tree.h"

namespace sheet {
namespace {

namespace fs = std::filesystem;

const fs::path kTemplate = fs::path(SHEET_SOURCE_DIR) / "Template.xlt";

using test_support::TempTree;

struct Recorder : Presenter {
  std::vector<std::string> shown;
  void present(const std::string& path) override { shown.push_back(path); }
};

std::string fileStart(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

TEST(FileFormat, ChosenByTheOutputsExtension) {
  const struct {
    const char* path;
    std::int32_t format;
  } cases[] = {
      {"/music/Collection.xlsx", xlOpenXMLWorkbook},
      {"Collection.XLSX", xlOpenXMLWorkbook},
      {"a.XlSx", xlOpenXMLWorkbook},
      {".xlsx", xlOpenXMLWorkbook},
      {"/music/Collection.xls", xlWorkbookNormal},
      {"Collection.XLS", xlWorkbookNormal},
      {"Collection", xlWorkbookNormal},
      {"/music.d/Collection", xlWorkbookNormal},  // the folder's dot is no extension
      {"xlsx", xlWorkbookNormal},
      {"", xlWorkbookNormal},
      {"Collection.ods", xlOpenDocumentSpreadsheet},
      {"Collection.ODS", xlOpenDocumentSpreadsheet},
      {"Collection.csv", xlCSVUTF8},
      {"/a.b/Collection.Csv", xlCSVUTF8},
  };
  for (const auto& c : cases) EXPECT_EQ(FileFormatForPath(c.path), c.format) << c.path;
  // Any other extension is refused, naming the four.
  for (const char* path :
       {"Collection.txt", "Collection.xlsx.bak", "Collection.xlsm", "a.", "Collection.ods~"}) {
    try {
      FileFormatForPath(path);
      ADD_FAILURE() << path;
    } catch (const ESheetError& e) {
      EXPECT_NE(std::string(e.what()).find(".xls (Excel 97-2003), .xlsx (Excel), .ods "
                                           "(OpenDocument) or .csv"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(CheckSavePath("/tmp/Collection.txt"), ESheetError);

  EXPECT_EQ(SheetSizeOf(xlWorkbookNormal).rows, 65536);
  EXPECT_EQ(SheetSizeOf(xlWorkbookNormal).columns, 256);
  EXPECT_EQ(SheetSizeOf(xlOpenXMLWorkbook).rows, 1048576);
  EXPECT_EQ(SheetSizeOf(xlOpenXMLWorkbook).columns, 16384);
  EXPECT_EQ(FileFormatName(xlWorkbookNormal), "Excel 97-2003 workbook (.xls)");
  EXPECT_EQ(FileFormatName(xlOpenXMLWorkbook), "Excel workbook (.xlsx)");
  EXPECT_EQ(SheetSizeOf(xlOpenDocumentSpreadsheet).rows, 1048576);
  EXPECT_EQ(SheetSizeOf(xlCSVUTF8).rows, INT32_MAX);
  EXPECT_THROW(SheetSizeOf(56), ESheetError);
}

TEST(XlsxText, CarriesEveryTextAsItWas) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Blue in Green", "Blue in Green"},
      {"Für Elise 🎵", "Für Elise 🎵"},
      {"01_x0041_.mp3", "01_x005F_x0041_.mp3"},  // read back as written, not as "A"
      {"_x00e9_ and _x12G4_ and _x004", "_x005F_x00e9_ and _x12G4_ and _x004"},
      {std::string("a\0b", 3), "a_x0000_b"},
      {"bad \xFF byte, cut \xE2\x82", "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
      {"tab\tand\x01", "tab\tand\x01"},  // libxlsxwriter escapes these itself
  };
  std::string scratch;
  for (const auto& c : cases) EXPECT_EQ(xlsxText(c.in, scratch), c.out) << c.in;

  // Escapes that would make a text longer than a cell holds are left out instead.
  std::string many;
  for (int i = 0; i < 4000; ++i) many += "_x0041_";  // 28,000 characters, escaped 52,000
  const std::string_view kept = xlsxText(many, scratch);
  EXPECT_EQ(kept, many);
}

TEST(RowSpool, RowsComeBackInOrderAnyNumberOfTimes) {
  TempTree dir;
  RowSpool spool(dir.path());
  EXPECT_TRUE(fs::is_empty(dir.path()));  // the file has no name, or none that stays
  auto rowOf = [](std::uint32_t r) {
    StreamedRow row;
    row.row = r;
    StreamedCell text;
    text.col = 1;
    text.xf = 22;
    text.kind = StreamedKind::Text;
    // Long texts every so often, so that rows straddle the spool's 64 KiB buffer.
    text.text =
        r % 97 == 0 ? std::string(70000 + r, char('a' + r % 26)) : "row " + std::to_string(r);
    row.cells.push_back(text);
    StreamedCell date;
    date.col = 8;
    date.xf = 21;
    date.kind = StreamedKind::Number;
    date.number = 45000.25 + r;
    row.cells.push_back(date);
    StreamedCell blank;
    blank.col = 3;
    row.cells.push_back(blank);
    return row;
  };
  auto check = [&](std::uint32_t count) {
    RowSpool::Reader reader(spool);
    StreamedRow row;
    for (std::uint32_t r = 0; r < count; ++r) {
      ASSERT_TRUE(reader.next(row)) << r;
      const StreamedRow expected = rowOf(r);
      ASSERT_EQ(row.row, r);
      ASSERT_EQ(row.cells.size(), 3u);
      EXPECT_EQ(row.cells[0].text, expected.cells[0].text);
      EXPECT_EQ(row.cells[0].xf, 22);
      EXPECT_EQ(row.cells[1].number, 45000.25 + r);
      EXPECT_EQ(row.cells[1].kind, StreamedKind::Number);
      EXPECT_EQ(row.cells[2].kind, StreamedKind::Blank);
      EXPECT_EQ(row.cells[2].col, 3);
    }
    EXPECT_FALSE(reader.next(row));
  };
  for (std::uint32_t r = 0; r < 300; ++r) spool.append(rowOf(r));
  check(300);
  check(300);
  for (std::uint32_t r = 300; r < 500; ++r) spool.append(rowOf(r));
  check(500);
  EXPECT_EQ(spool.rowCount(), 500u);
}

// A file that cannot grow (as on a full disk; here a file size limit in a child process): the row
// that does not fit is refused whole, every row before it reads back, and appending goes on once
// there is room again.
TEST(RowSpool, RowThatDoesNotFitIsRefusedWhole) {
  TempTree dir;
  const test_support::ChildEnd end = test_support::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{200 * 1024, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    RowSpool spool(dir.path());
    StreamedRow row;
    row.cells.resize(1);
    row.cells[0].kind = StreamedKind::Text;
    std::uint32_t appended = 0;
    try {
      for (;; ++appended) {
        row.row = appended;
        row.cells[0].text = std::string(1000, char('a' + appended % 26));
        spool.append(row);
      }
    } catch (const ESheetError&) {
    }
    if (spool.rowCount() != appended || appended < 150) return 3;
    limit.rlim_cur = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    row.row = appended;
    row.cells[0].text = "after";
    spool.append(row);
    RowSpool::Reader reader(spool);
    StreamedRow back;
    for (std::uint32_t r = 0; r <= appended; ++r) {
      if (!reader.next(back) || back.row != r) return 4;
      const std::string expected = r == appended ? "after" : std::string(1000, char('a' + r % 26));
      if (back.cells.size() != 1 || back.cells[0].text != expected) return 5;
    }
    return reader.next(back) ? 6 : 0;
  });
  EXPECT_TRUE(end.exitedWith(0)) << end;
}

class XlsxApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    m_app = MakeEmbeddedSpreadsheet(m_presenter);
    m_app->Connect();
    m_app->WorkbooksAdd(kTemplate.string(), xlOpenXMLWorkbook);
  }
  SaveAsArgs argsFor(const fs::path& p, std::int32_t format = xlOpenXMLWorkbook) {
    SaveAsArgs a;
    a.FileName = p.string();
    a.FileFormat = format;
    return a;
  }
  Recorder m_presenter;
  std::unique_ptr<SpreadsheetApplication> m_app;
  TempTree m_dir;
};

TEST_F(XlsxApplication, CellsBeyondTheSheetFail) {
  const std::pair<int, int> cells[] = {{1048577, 2}, {2, 16385}, {0, 1}, {1, 0}};
  for (auto [r, c] : cells) {
    EXPECT_THROW(m_app->CellsItem(r, c, CellValue{std::string("x")}), ESheetError) << r << "," << c;
    EXPECT_THROW(m_app->CellsItem(r, c), ESheetError);
  }
  try {
    m_app->CellsItem(1048577, 1);
    FAIL() << "no error";
  } catch (const ESheetError& e) {
    EXPECT_STREQ(e.what(),
                 "Cell (row 1048577, column 1) lies outside the sheet: a worksheet has 1,048,576 "
                 "rows and 16,384 columns");
  }
  // Past the .xls sheet's rows and columns.
  EXPECT_NO_THROW(m_app->CellsItem(70000, 300, CellValue{std::string("far")}));
  EXPECT_NO_THROW(m_app->CellsItem(1048576, 16384, CellValue{std::string("last cell")}));
  EXPECT_NO_THROW(m_app->CellsItem(1048576, 16384)->font().setBold(true));
  EXPECT_THROW(m_app->CellsItem(1048576, 2, CellValue{std::string(32768, 'a')}), ESheetError);
  m_app->ColumnsAutoFit();
  EXPECT_NO_THROW(m_app->ActiveWorkbookSaveAs(argsFor(m_dir.path() / "far.xlsx")));
}

// A .csv file has no cells to fill: a text longer than a cell holds is written whole (a long path
// names its file there); the workbooks refuse it.
TEST_F(XlsxApplication, CsvHoldsTextsLongerThanACell) {
  const std::string longText = std::string(40000, 'p') + "\xC3\xA9";
  m_app->WorkbooksAdd(kTemplate.string(), xlCSVUTF8);
  m_app->CellsItem(2, 10, CellValue{longText});
  m_app->ColumnsAutoFit();
  const fs::path csv = m_dir.path() / "long.csv";
  m_app->ActiveWorkbookSaveAs(argsFor(csv, xlCSVUTF8));
  std::ifstream in(csv, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("," + longText + "\r\n"), std::string::npos);
  for (const std::int32_t format :
       {xlWorkbookNormal, xlOpenXMLWorkbook, xlOpenDocumentSpreadsheet}) {
    m_app->WorkbooksAdd(kTemplate.string(), format);
    EXPECT_THROW(m_app->CellsItem(2, 10, CellValue{longText}), ESheetError) << format;
  }
}

TEST_F(XlsxApplication, RowsAreWrittenFromTheTopDown) {
  m_app->CellsItem(5, 3, CellValue{std::string("C5")});
  m_app->CellsItem(5, 2, CellValue{std::string("B5")});  // the same row, in any column order
  m_app->CellsItem(5, 3)->font().setColor(0x8000);
  try {
    m_app->CellsItem(4, 2, CellValue{std::string("B4")});
    FAIL() << "no error";
  } catch (const ESheetError& e) {
    EXPECT_STREQ(e.what(),
                 "Row 4 cannot be written after row 5: the rows of this Excel workbook (.xlsx) are "
                 "written from the top down");
  }
  EXPECT_THROW(m_app->CellsItem(1, 1)->font().setBold(true), ESheetError);
  EXPECT_NO_THROW(m_app->CellsItem(1, 1)->Select());  // selecting writes no row
  m_app->CellsItem(6, 2, CellValue{DateValue{45000.5}});
  m_app->ColumnsAutoFit();
  EXPECT_NO_THROW(m_app->CellsItem(6, 4, CellValue{std::string("after AutoFit")}));
}

TEST_F(XlsxApplication, SavedInItsOwnFormatAnyNumberOfTimes) {
  m_app->CellsItem(2, 2, CellValue{std::string("first")});
  EXPECT_THROW(m_app->ActiveWorkbookSaveAs(argsFor(m_dir.path() / "a.xls", xlWorkbookNormal)),
               ESheetError);
  EXPECT_THROW(m_app->ActiveWorkbookSaveAs(argsFor(m_dir.path() / "no such folder" / "a.xlsx")),
               ESheetError);
  const fs::path out = m_dir.path() / "Collection.xlsx";
  m_app->ActiveWorkbookSaveAs(argsFor(out));
  const auto firstSize = fs::file_size(out);
  for (int r = 3; r < 3000; ++r) {
    m_app->CellsItem(r, 10, CellValue{"/music/" + std::to_string(r) + ".mp3"});
  }
  m_app->ActiveWorkbookSaveAs(argsFor(out));
  EXPECT_EQ(fileStart(out, 4), std::string("PK\x03\x04", 4));  // a ZIP package
  EXPECT_GT(fs::file_size(out), firstSize);
  // Nothing but the workbook in the folder: no temporary file stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);

  // And an .xls workbook refuses the .xlsx format.
  m_app->WorkbooksAdd(kTemplate.string(), xlWorkbookNormal);
  EXPECT_THROW(m_app->ActiveWorkbookSaveAs(argsFor(m_dir.path() / "b.xlsx")), ESheetError);
  EXPECT_THROW(m_app->WorkbooksAdd(kTemplate.string(), 56), ESheetError);
}

TEST_F(XlsxApplication, UnsavedWorkbookIsShownAsAnXlsxCopy) {
  m_app->CellsItem(2, 2, CellValue{std::string("not saved")});
  m_app->setVisible(true);
  ASSERT_EQ(m_presenter.shown.size(), 1u);
  const fs::path copy = m_presenter.shown[0];
  EXPECT_EQ(copy.extension(), ".xlsx");
  EXPECT_EQ(fileStart(copy, 2), "PK");
  fs::remove_all(copy.parent_path());
}

}  // namespace
}  // namespace sheet

namespace sheet {
namespace {

// The names in a folder, and for each folder in it the names it holds ("folder/name").
std::vector<std::string> treeOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!e.is_directory()) {
      names.push_back(name);
      continue;
    }
    bool empty = true;
    for (const fs::directory_entry& inner : fs::directory_iterator(e.path())) {
      names.push_back(name + "/" + inner.path().filename().string());
      empty = false;
    }
    if (empty) names.push_back(name + "/");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Under a limit on open files, every save either succeeds or fails with an error: never a crash,
// never a temporary file beside the output, never an empty folder in the temporary folder. The
// shown copy of a workbook whose save failed is tried as well (what the run does then). Each save
// runs in a child process, under limits from too few descriptors to enough.
// A text a spreadsheet program would take for a formula gets a leading apostrophe in a CSV file
// (OWASP's advice), also where it is quoted; numbers stay numbers, negative ones too, and a text
// with such a character further on stays as it is.
TEST(CsvFile, TextsThatLookLikeFormulasAreDefused) {
  Recorder presenter;
  auto app = MakeEmbeddedSpreadsheet(presenter);
  app->Connect();
  app->WorkbooksAdd(kTemplate.string(), xlCSVUTF8);
  const struct {
    CellValue value;
    const char* field;
  } cases[] = {
      {std::string("=HYPERLINK(\"http://x/?\"&B2)"), "\"'=HYPERLINK(\"\"http://x/?\"\"&B2)\""},
      {std::string("+44 20"), "'+44 20"},
      {std::string("-Intro-"), "'-Intro-"},
      {std::string("@SUM(1)"), "'@SUM(1)"},
      {std::string("\tcmd"), "'\tcmd"},
      {std::string("\rcmd"), "\"'\rcmd\""},
      {std::string("a=b-c"), "a=b-c"},
      {std::string("'quoted"), "'quoted"},
      {-5.0, "-5"},
      {-0.25, "-0.25"},
  };
  // Column 9 has a date format: it stays empty.
  int column = 1;
  for (const auto& c : cases) {
    if (column == 9) ++column;
    app->CellsItem(2, column++, c.value);
  }
  TempTree dir;
  SaveAsArgs args;
  args.FileName = (dir.path() / "Collection.csv").string();
  args.FileFormat = xlCSVUTF8;
  app->ActiveWorkbookSaveAs(args);
  const std::string text = fileStart(args.FileName, 1 << 20);
  const std::size_t line2 = text.find("\r\n") + 2;
  std::string expected;
  column = 1;
  for (const auto& c : cases) {
    if (column == 9) {
      expected += ",";
      ++column;
    }
    ++column;
    expected += std::string(c.field) + ",";
  }
  expected.back() = '\r';
  EXPECT_EQ(text.substr(line2, expected.size() + 1), expected + "\n");
}

// The output's folder renamed while the file is written (the hook is the save's own question
// whether to stop, asked before each sheet): every format finishes the save in the folder under
// its new name, and no temporary file stays behind in it.
TEST(SaveWhileTheFolderIsRenamed, NoTemporaryFileStays) {
  for (const char* name : {"Collection.xls", "Collection.xlsx", "Collection.ods", "Collection.csv"}) {
    SCOPED_TRACE(name);
    TempTree dir;
    fs::create_directory(dir.path() / "music");
    std::unique_ptr<Workbook> book;
    TemplateWorkbook templ = TemplateWorkbook::fromFile(kTemplate);
    const std::int32_t format = FileFormatForPath(name);
    if (format == xlWorkbookNormal) {
      book = std::make_unique<TemplateWorkbook>(std::move(templ));
    } else {
      book = std::make_unique<StreamedWorkbook>(std::move(templ).takeModel(), format);
    }
    book->setText(2, 2, "a row");
    bool moved = false;
    const auto renameTheFolder = [&] {
      if (!moved) fs::rename(dir.path() / "music", dir.path() / "renamed");
      moved = true;
      return false;
    };
    try {
      book->save(dir.path() / "music" / name, renameTheFolder);
    } catch (const ESheetError& e) {
      ADD_FAILURE() << e.what();
    }
    ASSERT_TRUE(moved);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "renamed")) {
      names.push_back(e.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
  }
}

// Files that may not grow past 32 KiB (RLIMIT_FSIZE with SIGXFSZ ignored: a write fails with
// EFBIG, as on a full disk it fails with ENOSPC): every format's save fails with the system's
// reason (not libxlsxwriter's "Zip generic error"), and neither the output nor a temporary file
// stays. Without the check of libxlsxwriter's row file, the .xlsx was saved with rows left out.
TEST(SaveOnAFullDisk, EveryFormatGivesTheSystemsReason) {
  for (const char* name : {"Collection.xls", "Collection.xlsx", "Collection.ods", "Collection.csv"}) {
    SCOPED_TRACE(name);
    TempTree dir;
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    test_support::ForkedChild child([&] {
      ::close(channel[0]);
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{32 * 1024, 32 * 1024};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      std::string message = "saved";
      try {
        Recorder presenter;
        auto app = MakeEmbeddedSpreadsheet(presenter);
        app->Connect();
        app->WorkbooksAdd(kTemplate.string(), FileFormatForPath(name));
        for (int r = 2; r < 700; ++r) {
          app->CellsItem(r, 2, CellValue{"Title of a song, row " + std::to_string(r) +
                                         ", long enough to fill the files"});
        }
        SaveAsArgs args;
        args.FileName = (dir.path() / name).string();
        args.FileFormat = FileFormatForPath(name);
        app->ActiveWorkbookSaveAs(args);
      } catch (const std::exception& e) {
        message = e.what();
      }
      return ::write(channel[1], message.data(), message.size()) < 0 ? 4 : 0;
    });
    ::close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(channel[0]);
    const test_support::ChildEnd end = child.wait();
    ASSERT_TRUE(end.exitedWith(0)) << end;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(dir.path())) << message;
  }
}

TEST(SaveUnderDescriptorLimit, FailsCleanlyOrSaves) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers probe memory through a pipe of their own, which a process out of descriptors
  // cannot make: their checks then report faults that are not there.
  GTEST_SKIP() << "not under the sanitizers: they need descriptors of their own";
#endif
  for (const std::int32_t format : {xlOpenXMLWorkbook, xlWorkbookNormal}) {
    const bool xlsx = format == xlOpenXMLWorkbook;
    const std::string name = xlsx ? "Collection.xlsx" : "Collection.xls";
    TempTree dir;
    const fs::path out = dir.path() / "out", temp = dir.path() / "tmp";
    fs::create_directories(out);
    fs::create_directories(temp);
    int saved = 0, failed = 0;
    for (rlim_t limit = 3; limit <= 16; ++limit) {
      SCOPED_TRACE(name + " at " + std::to_string(limit) + " descriptors");
      const test_support::ChildEnd end = test_support::RunInChild([&] {
        // Set in the child alone, so the test program's TMPDIR is never touched; the child's
        // ends by _exit below leave its environment as it is, which is harmless there.
        const test_support::ScopedEnv tmpdir("TMPDIR", temp.string());
        Recorder presenter;
        const std::unique_ptr<SpreadsheetApplication> app = MakeEmbeddedSpreadsheet(presenter);
        app->Connect();
        app->WorkbooksAdd(kTemplate.string(), format);
        for (int r = 2; r < 50; ++r) app->CellsItem(r, 2, CellValue{std::string("row text")});
        rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        const rlimit low{limit, old.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 2;
        SaveAsArgs args;
        args.FileName = (out / name).string();
        args.FileFormat = format;
        try {
          app->ActiveWorkbookSaveAs(args);
          ::_exit(0);
        } catch (const ESheetError& e) {
          // The system's reason, not libxlsxwriter's guess at one.
          const std::string what = e.what();
          if (what.find("Usually a permissions error") != std::string::npos ||
              what.find("Memory error") != std::string::npos) {
            ::_exit(4);
          }
        }
        try {
          app->setVisible(true);
        } catch (const ESheetError&) {
        }
        // Out of descriptors, the objects' ends may fail as well: none of them runs.
        ::_exit(1);
      });
      ASSERT_TRUE(end.exited) << end;
      ASSERT_LE(end.status, 1) << "4: the error does not give the system's reason";
      (end.status == 0 ? saved : failed)++;
      const std::vector<std::string> there = treeOf(out);
      EXPECT_TRUE(there.empty() || there == std::vector<std::string>{name});
      for (const std::string& shown : treeOf(temp)) {
        EXPECT_TRUE(shown.ends_with(xlsx ? "/Template1.xlsx" : "/Template1.xls")) << shown;
      }
    }
    EXPECT_GT(saved, 0);
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
}  // namespace sheet
