// Catalogues marked and saved by real spreadsheet programs: LibreOffice converts a marked sheet
// to .xls, .xlsx and .ods, and python3-xlwt writes an .xls. Each test skips itself when its
// program is missing.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "marked/catalogue_reader.h"
#include "test_support/temp_tree.h"

namespace marked {
namespace {

using test_support::TempTree;

// Runs the command through the shell and returns its exit status, or -1 when the shell did not
// exit normally (for example, when a signal killed it). The skip checks and the conversions below
// treat anything but 0 as failure.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes for a POSIX shell. An embedded quote becomes '\'' (close,
// escaped quote, reopen), so it's turns into 'it'\''s' and reaches the command as one word.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Escapes only &, < and ", the characters that would break text content or a double-quoted
// attribute value in the generated XML. Every other byte, multibyte UTF-8 included, passes through
// unchanged.
std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// The catalogue the person marked: 400 rows of long paths (so that the .xls string table goes on
// in CONTINUE records, with texts cut between them), marks of several spellings, a mark and a
// path that are formula results, and paths beyond ASCII.
struct Sheet {
  struct Row {
    std::string_view mark;  // column A
    // When set, the mark cell is a formula whose result is the mark, not a stored text.
    bool markIsFormula = false;
    std::string path;  // column J
    bool pathIsFormula = false;
  };
  // Entry i is sheet row i + 2, since row 1 holds the headings.
  std::vector<Row> rows;  // from row 2
  // Holds the sheet row and path of each row the reader should list, in row order. The constructor
  // fills it alongside rows.
  std::vector<std::pair<std::uint32_t, std::string>> expected;

  explicit Sheet(const std::string& root) {
    for (int i = 0; i < 400; ++i) {
      Row r;
      char name[96];
      std::snprintf(name, sizeof name, "Artist %03d/Album with a long name %03d/Track %03d.mp3",
                    i % 17, i % 23, i);
      r.path = root + name;
      // Marks follow i % 9: 0 gives "x", 4 gives " X " and 6 gives "xx", which is no mark. Of the
      // 400 rows that yields 45 + 44 = 89 expected entries; rows 202 and 207 below fall in these
      // groups and only change how their mark or path is stored.
      if (i % 9 == 0) r.mark = "x";
      if (i % 9 == 4) r.mark = " X ";
      if (i % 9 == 6) r.mark = "xx";
      if (i == 100) r.path = root + "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC/\xC3\xA9t\xC3\xA9.mp3";
      if (i == 202) {
        r.mark = "x";
        r.markIsFormula = true;
      }
      if (i == 207) {
        r.mark = "X";
        r.pathIsFormula = true;
      }
      // A row is expected when its mark is non-empty and not "xx". For example, i = 0 gives an
      // entry for row 2, and i = 6 gives none.
      if (!r.mark.empty() && r.mark != "xx") expected.push_back({std::uint32_t(i + 2), r.path});
      rows.push_back(r);
    }
  }

  // Builds a flat OpenDocument spreadsheet with one table: a heading row, then one row per entry
  // of rows, each on its own line.
  std::string fods() const {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
        "<office:body><office:spreadsheet><table:table "
        "table:name=\"Catalogue\">\n<table:table-row>";
    // There are ten headings and the tenth is "Path", so the path column is J, which expectMarks
    // checks as 10.
    for (const char* h :
         {"x", "Title", "Artist", "Rating", "Album", "Year", "Genre", "Track", "Created", "Path"})
      x += std::string("<table:table-cell office:value-type=\"string\"><text:p>") + h +
           "</text:p></table:table-cell>";
    x += "</table:table-row>\n";
    for (const Row& r : rows) {
      x += "<table:table-row>";
      // Formulas come without a cached result, so that LibreOffice works them out as it does
      // for a formula the person types (it saves no result for one it has not worked out).
      if (r.markIsFormula)
        x += "<table:table-cell table:formula=\"of:=LOWER(&quot;X&quot;)\"/>";
      else if (r.mark.empty())
        x += "<table:table-cell/>";
      else
        x.append("<table:table-cell office:value-type=\"string\"><text:p>")
            .append(r.mark)
            .append("</text:p></table:table-cell>");
      // Column B holds a title, then seven empty cells counted by one repeated element fill C to
      // I. The path cell that follows is therefore column 1 + 1 + 7 + 1 = 10, J.
      x += "<table:table-cell office:value-type=\"string\"><text:p>Title</text:p>"
           "</table:table-cell><table:table-cell table:number-columns-repeated=\"7\"/>";
      const std::string path = xmlEscaped(r.path);
      // The path formula splits the escaped path in half and joins the halves with &, so its
      // result equals the path although no single literal holds it. &quot; and &amp; are the
      // attribute escapes of the quotes and of the operator.
      if (r.pathIsFormula) {
        const std::size_t cut = path.size() / 2;
        x += "<table:table-cell table:formula=\"of:=&quot;" + path.substr(0, cut) +
             "&quot;&amp;&quot;" + path.substr(cut) + "&quot;\"/>";
      } else {
        x += "<table:table-cell office:value-type=\"string\"><text:p>" + path +
             "</text:p></table:table-cell>";
      }
      x += "</table:table-row>\n";
    }
    return x + "</table:table></office:spreadsheet></office:body></office:document>\n";
  }
};

// Reads the converted file and checks that J is found as the path column. The listed files must
// match expected exactly in count, order, row number and path text.
void expectMarks(const std::string& file, const Sheet& sheet) {
  SCOPED_TRACE(file);
  const MarkedCatalogue c = ReadMarkedCatalogue(file);
  EXPECT_EQ(c.pathColumn, 10u);
  ASSERT_EQ(c.files.size(), sheet.expected.size());
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    EXPECT_EQ(c.files[i].row, sheet.expected[i].first);
    EXPECT_EQ(c.files[i].pathText, sheet.expected[i].second);
  }
}

TEST(CatalogueInterop, SavedByLibreOffice) {
  // command -v exits nonzero when soffice is not on PATH, so the test skips instead of failing.
  if (run("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed: no catalogue saved by it to read";
  TempTree t;
  const Sheet sheet("/home/ann/Music/");
  const std::string source = t.path("marked.fods");
  std::ofstream(source) << sheet.fods();
  // Puts the user profile inside the temp tree, so the headless conversion neither reads nor
  // changes the profile of whoever runs the tests.
  const std::string profile = "file://" + t.path("profile");
  for (const char* format : {"xls", "xlsx", "ods"}) {
    // The shell first changes into the temp root, so the output is looked for there as
    // marked.<format>, the name expectMarks reads next.
    const std::string command =
        "cd " + quoted(t.root()) + " && soffice -env:UserInstallation=" + quoted(profile) +
        " --headless --norestore --convert-to " + format + " marked.fods >/dev/null 2>&1";
    ASSERT_EQ(run(command), 0) << command;
    expectMarks(t.path(std::string("marked.") + format), sheet);
  }
}

TEST(CatalogueInterop, WrittenByXlwt) {
  if (run("/usr/bin/python3 -c 'import xlwt' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-xlwt is not installed: no catalogue written by it to read";
  TempTree t;
  const Sheet sheet("/home/ann/Music/");
  std::string rows;
  // Each row becomes a Python tuple (mark, path). A formula row gets None, which the script
  // replaces with 'x', so that row is stored as plain text here.
  for (const Sheet::Row& r : sheet.rows)
    rows.append("(")
        .append(r.markIsFormula ? "None" : "'")
        .append(r.markIsFormula ? "" : r.mark)
        .append(r.markIsFormula ? "" : "'")
        .append(", '")
        .append(r.path)
        .append("'),\n");
  const std::string script = t.path("write.py");
  // Headings go in row 0 and entry i goes in zero-based row i + 1, so entry 0 is sheet row 2.
  // Column 0 is written only for a non-empty mark, column 1 always, and the path goes in column 9,
  // J.
  std::ofstream(script)
      << "import sys, xlwt\n"
         "rows = [\n"
      << rows
      << "]\n"
         "book = xlwt.Workbook(encoding='utf-8')\n"
         "sheet = book.add_sheet('Catalogue')\n"
         "for c, h in enumerate(['x','Title','Artist','Rating','Album','Year','Genre','Track',"
         "'Created','Path']):\n"
         "    sheet.write(0, c, h)\n"
         "for i, (mark, path) in enumerate(rows):\n"
         "    if mark is None: mark = 'x'\n"
         "    if mark: sheet.write(i + 1, 0, mark)\n"
         "    sheet.write(i + 1, 1, 'Title')\n"
         "    sheet.write(i + 1, 9, path)\n"
         "book.save(sys.argv[1])\n";
  const std::string out = t.path("xlwt.xls");
  // The output path is passed as sys.argv[1]. A nonzero exit from the script stops the test before
  // any reading.
  ASSERT_EQ(run("/usr/bin/python3 " + quoted(script) + " " + quoted(out)), 0);
  expectMarks(out, sheet);
}

}  // namespace
}  // namespace marked
