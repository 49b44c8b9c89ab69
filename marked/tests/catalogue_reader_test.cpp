// The catalogue reader on workbooks built byte by byte: every way a BIFF8 file holds text, the
// parts of an Office Open XML package, the rows and cells of an OpenDocument table, and damaged or
// foreign files.

#include "marked/catalogue_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "sheet/biff8_records.h"
#include "sheet/spreadsheet.h"
#include "test_support/catalogue_fixtures.h"
#include "test_support/forked_child.h"
#include "test_support/temp_tree.h"

namespace marked {
namespace {

using test_support::TempTree;
using test_support::Body;
using test_support::Bytes;
using test_support::Stream;

using sheet::biff8::rtBof;
using sheet::biff8::rtBoundSheet;
using sheet::biff8::rtContinue;
using sheet::biff8::rtEof;
using sheet::biff8::rtFilePass;
using sheet::biff8::rtFormula;
using sheet::biff8::rtLabel;
using sheet::biff8::rtLabelSst;
using sheet::biff8::rtRString;
using sheet::biff8::rtSst;
using sheet::biff8::rtString;

// Starts a BIFF8 cell record body: zero-based row, zero-based column, then a fixed 16-bit third
// field. Record row 1 is therefore sheet row 2, as the expected rows below show.
Body cell(std::uint16_t row, std::uint16_t column) {
  Body b;
  b.u16(row).u16(column).u16(15);
  return b;
}

// Builds a shared-string cell. The index counts from 0 in the order the strings appear in the SST
// record and its CONTINUE.
Body labelSst(std::uint16_t row, std::uint16_t column, std::uint32_t index) {
  return cell(row, column).u32(index);
}

// Builds a cell whose text is stored in the cell record itself, not in the shared table.
Body label(std::uint16_t row, std::uint16_t column, const std::string& text) {
  return cell(row, column).string16(text);
}

// A formula whose cached result is a string (given in the STRING record that follows).
Body stringFormula(std::uint16_t row, std::uint16_t column, std::uint8_t kind = 0) {
  // The first byte of the result is its kind. The default 0 leaves the text to a STRING record
  // that must follow; the row 6 case passes 3 for a formula whose result is an empty string.
  Body b = cell(row, column);
  b.u8(kind).u8(0).u8(0).u8(0).u8(0).u8(0).u16(0xFFFF);
  b.u16(0).u32(0);                   // grbit, chn
  b.u16(3).u8(0x17).u16(1).u8('x');  // formula tokens: ptgStr "x"
  return b;
}

// Variants of catalogueXls; the defaults give the well-formed workbook.
struct XlsOptions {
  bool pathHeading = true;
  bool encrypted = false;
  std::uint32_t badIndex = 0;  // a LABELSST pointing past the table when not 0
};

// Globals: a chart listed before the worksheet, a shared string table whose fourth string is cut
// by a CONTINUE record (8-bit before, UTF-16 after) and whose fifth carries rich-text runs. The
// worksheet: rows 2, 3, 4, 7 and 9 are marked, in a record order that is not the row order, with
// texts from LABELSST, LABEL, RSTRING and formula results (one of them continued), and a chart
// embedded in the sheet whose records are not the sheet's.
Bytes catalogueXls(const XlsOptions& o = {}) {
  // Records of the workbook stream, appended in order: the globals first, then the worksheet's
  // substream at the offset patched in once the globals end.
  Stream s;
  s.record(rtBof, test_support::bof(0x0600, 0x0005));
  // Puts a FILEPASS record right after the first BOF, which the reader must report as a password.
  if (o.encrypted) s.record(rtFilePass, Body().u16(0).u16(0));
  Body chart;
  chart.u32(0x7FFFFFF0).u8(0).u8(2).u8(5).u8(0).compressed("Chart");
  // The chart's sheet entry comes first, so a reader that took the first entry would read no
  // catalogue.
  s.record(rtBoundSheet, chart);
  // Holds the offset of the worksheet entry's first body field: the stream's size before the
  // record plus its 4 header bytes (type and length).
  const std::size_t sheetOffsetAt = s.bytes.size() + 4;
  Body sheet;
  sheet.u32(0).u8(0).u8(0).u8(9).u8(0).compressed("Catalogue");
  s.record(rtBoundSheet, sheet);

  Body sst;
  // Declares 9 string references and 5 unique strings. Indexes 0 to 4 are "x", "Path",
  // "/music/a.mp3", the continued string and the rich one.
  sst.u32(9).u32(5);
  sst.string16("x").string16("Path").string16("/music/a.mp3");
  // The fourth string declares 12 + 11 = 23 characters, but only its first 12 8-bit characters fit
  // before the SST record ends.
  sst.u16(12 + 11).u8(0).compressed("/music/long-");
  s.record(rtSst, sst);
  Body more;
  // The CONTINUE record resumes the cut string with a flag byte of 0x01. Its remaining 11
  // characters (two UTF-16 units plus the 9 of "-song.mp3") are read as UTF-16.
  more.u8(0x01).wide(u"\u65E5\u672C-song.mp3");
  // The fifth string has 12 characters, flag 0x08 and a run count of 1. The 4 bytes of its one
  // formatting run follow the text and must not be read as text.
  more.u16(12).u8(0x08).u16(1).compressed("/music/b.mp3").u16(0).u16(1);
  s.record(rtContinue, more);
  s.record(rtEof, Body());

  // Writes the worksheet's start offset into the second sheet entry now that the globals are
  // complete.
  s.patch32(sheetOffsetAt, std::uint32_t(s.bytes.size()));
  s.record(rtBof, test_support::bof(0x0600, 0x0010));
  s.record(rtLabelSst, labelSst(0, 0, 0));
  // With pathHeading there are two "Path" headings, the shared one in C1 and an inline one in J1.
  // The test expects column 3, the first of them.
  if (o.pathHeading) {
    s.record(rtLabelSst, labelSst(0, 2, 1));
    s.record(rtLabel, label(0, 9, "Path"));
  }
  // Row 9 before the others.
  s.record(rtLabelSst, labelSst(8, 0, 0));
  // Record row 8 is sheet row 9, and index 4 is the rich string "/music/b.mp3". Without headings,
  // every path goes to zero-based column 9, J.
  s.record(rtLabelSst, labelSst(8, o.pathHeading ? 2 : 9, 4));
  // Row 2: the path before the mark.
  s.record(rtLabelSst, labelSst(1, o.pathHeading ? 2 : 9, 2));
  // This is row 2's mark. A nonzero badIndex points it past the 5 strings to provoke the
  // damaged-file message.
  s.record(rtLabelSst, labelSst(1, 0, o.badIndex ? o.badIndex : 0));
  // Row 3: RSTRING mark (with one formatting run after the text), the continued string.
  Body rstring = cell(2, 0);
  // The RSTRING record holds the text, then a run count of 1 and one run of two 16-bit fields.
  rstring.string16(" X ").u16(1).u16(0).u16(1);
  s.record(rtRString, rstring);
  s.record(rtLabelSst, labelSst(2, o.pathHeading ? 2 : 9, 3));
  // Row 4: both texts are formula results; the path's goes on in a CONTINUE record.
  s.record(rtFormula, stringFormula(3, 0));
  s.record(rtString, Body().string16("x"));
  s.record(rtFormula, stringFormula(3, o.pathHeading ? 2 : 9));
  // The STRING record declares 25 characters but holds only the 15 of "/music/formula-". The
  // CONTINUE adds the other 10 after its own flag byte of 0, giving 15 + 10 = 25.
  s.record(rtString, Body().u16(25).u8(0).compressed("/music/formula-"));
  s.record(rtContinue, Body().u8(0).compressed("result.mp3"));
  // Row 5: "xx" is no mark. Row 6: an empty formula string is none either.
  s.record(rtLabel, label(4, 0, "xx"));
  s.record(rtLabel, label(4, 2, "/music/no.mp3"));
  // Kind 3 in row 6 makes the formula result an empty string, so that row has no mark.
  s.record(rtFormula, stringFormula(5, 0, 3));
  // Row 7: marked, without a path.
  s.record(rtLabel, label(6, 0, "x"));
  // A chart inside the sheet: its records are its own.
  s.record(rtBof, test_support::bof(0x0600, 0x0020));
  s.record(rtLabel, label(9, 0, "x"));
  // The first EOF closes the embedded chart, the second the worksheet.
  s.record(rtEof, Body());
  s.record(rtEof, Body());
  // Stores the stream as "Workbook" inside a compound file, the container an .xls is read from.
  return test_support::compoundFile("Workbook", s.bytes);
}

TEST(ReadMarkedCatalogue, XlsEveryKindOfText) {
  TempTree t;
  const std::string path = t.path("marked.xls");
  test_support::writeFile(path, catalogueXls());
  const MarkedCatalogue c = ReadMarkedCatalogue(path);
  EXPECT_EQ(c.pathColumn, 3u);
  // The expected list is in row order although the records came as rows 9, 2, 3, 4, 5, 6, 7. Row 7
  // is marked with no path and keeps an empty text.
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {2, "/music/a.mp3"},
      {3, "/music/long-\xE6\x97\xA5\xE6\x9C\xAC-song.mp3"},
      {4, "/music/formula-result.mp3"},
      {7, ""},
      {9, "/music/b.mp3"},
  };
  ASSERT_EQ(c.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.files[i].row, expected[i].first);
    EXPECT_EQ(c.files[i].pathText, expected[i].second);
  }
}

TEST(ReadMarkedCatalogue, XlsWithoutPathHeadingUsesColumnJ) {
  TempTree t;
  const std::string path = t.path("plain.xls");
  // Without headings the path column falls back to J, 10. The same five marks are found, since
  // their paths now sit in zero-based column 9.
  test_support::writeFile(path, catalogueXls({.pathHeading = false}));
  const MarkedCatalogue c = ReadMarkedCatalogue(path);
  EXPECT_EQ(c.pathColumn, 10u);
  ASSERT_EQ(c.files.size(), 5u);
  EXPECT_EQ(c.files[0].pathText, "/music/a.mp3");
  EXPECT_EQ(c.files[4].pathText, "/music/b.mp3");
}

const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Builds a minimal .xlsx package. The workbook lists a chart sheet first, and only rId1 is related
// as a worksheet, so the reader must follow the workbook's relationships to reach sheet1.xml.
// Shared string 3 is two runs plus a phonetic rPh that is not part of the text, and string 4 is "
// X " with its spaces kept.
std::vector<std::pair<std::string, std::string>> xlsxParts(const std::string& sheetXml) {
  // Every relationship type is this namespace plus a suffix.
  const std::string rels = std::string(kRelNs);
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"r1\" Type=\"" +
           rels +
           "/officeDocument\" Target=\"/xl/workbook.xml\"/>"
           "</Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + rels +
           "\"><sheets>"
           "<sheet name=\"Chart\" sheetId=\"2\" r:id=\"rId3\"/>"
           "<sheet name=\"Catalogue\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rels +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rels +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" +
           rels +
           "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
           "</Relationships>"},
      {"xl/sharedStrings.xml",
       "<sst xmlns=\"" + std::string(kMainNs) +
           "\" count=\"5\" uniqueCount=\"5\">"
           "<si><t>x</t></si><si><t>Path</t></si><si><t>/music/a.mp3</t></si>"
           "<si><r><t>/music/</t></r><r><rPr><b/></rPr><t>rich.mp3</t></r>"
           "<rPh sb=\"0\" eb=\"1\"><t>no</t></rPh></si>"
           "<si><t xml:space=\"preserve\"> X </t></si></sst>"},
      {"xl/worksheets/sheet1.xml", sheetXml},
  };
}

// Prefixed elements, rows and cells without references, every kind of text.
const char kXlsxSheet[] =
    "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<x:sheetData>"
    "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
    "<x:c r=\"D1\" t=\"s\"><x:v>1</x:v></x:c></x:row>"
    "<x:row r=\"2\"><x:c r=\"D2\" t=\"s\"><x:v>2</x:v></x:c>"
    "<x:c r=\"A2\" t=\"s\"><x:v>0</x:v></x:c></x:row>"
    "<x:row><x:c t=\"s\"><x:v>4</x:v></x:c><x:c><x:v>7</x:v></x:c><x:c t=\"inlineStr\">"
    "<x:is><x:t>c</x:t></x:is></x:c><x:c t=\"s\"><x:v>3</x:v></x:c></x:row>"
    "<x:row r=\"5\"><x:c r=\"A5\" t=\"inlineStr\"><x:is><x:t>x</x:t></x:is></x:c>"
    "<x:c r=\"D5\" t=\"inlineStr\"><x:is><x:r><x:t>/music/in</x:t></x:r><x:r><x:t>line.mp3"
    "</x:t></x:r><x:rPh><x:t>no</x:t></x:rPh></x:is></x:c></x:row>"
    "<x:row r=\"6\"><x:c r=\"A6\" t=\"str\"><x:f>\"x\"</x:f><x:v>x</x:v></x:c>"
    "<x:c r=\"D6\" t=\"str\"><x:f>A9</x:f><x:v>/music/formula.mp3</x:v></x:c></x:row>"
    "<x:row r=\"7\"><x:c r=\"A7\"><x:v>1</x:v></x:c><x:c r=\"D7\" t=\"s\"><x:v>2</x:v></x:c>"
    "</x:row>"
    "<x:row r=\"8\"><x:c r=\"A8\" t=\"s\"><x:v>2</x:v></x:c></x:row>"
    "</x:sheetData></x:worksheet>";

// Row 3 has no r attributes, so it follows row 2 and its cells take columns A to D by position: A3
// is " X ", B3 a number, C3 inline "c" and D3 the rich string. A7 holds the number 1 and A8 a
// path, neither of them a mark.
TEST(ReadMarkedCatalogue, XlsxSharedInlineAndFormulaTexts) {
  TempTree t;
  const std::string path = t.path("marked.xlsx");
  test_support::writeZip(path, xlsxParts(kXlsxSheet));
  const MarkedCatalogue c = ReadMarkedCatalogue(path);
  // The "Path" heading is shared string 1 in D1, which gives column 4.
  EXPECT_EQ(c.pathColumn, 4u);
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {2, "/music/a.mp3"},
      {3, "/music/rich.mp3"},
      {5, "/music/inline.mp3"},
      {6, "/music/formula.mp3"},
  };
  ASSERT_EQ(c.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.files[i].row, expected[i].first);
    EXPECT_EQ(c.files[i].pathText, expected[i].second);
  }
}

// The Catalogue table is followed by a second table whose cell "x" must be ignored. A repeated
// table-column element comes before the rows.
std::string odsContent(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<office:body><office:spreadsheet><table:table table:name=\"Catalogue\">"
         "<table:table-column table:number-columns-repeated=\"9\"/>" +
         rows +
         "</table:table><table:table table:name=\"Other\"><table:table-row><table:table-cell>"
         "<text:p>x</text:p></table:table-cell></table:table-row></table:table>"
         "</office:spreadsheet></office:body></office:document-content>";
}

// Repeated cells and rows, spaces and spans, a comment in a marked cell, a formula's string
// value, and a million repeated empty rows at the end.
const char kOdsRows[] =
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>x</text:p>"
    "</table:table-cell><table:table-cell table:number-columns-repeated=\"7\"/>"
    "<table:table-cell office:value-type=\"string\"><text:p>Path</text:p></table:table-cell>"
    "</table:table-row>"
    "<table:table-header-rows/>"
    "<table:table-row><table:table-cell><office:annotation><dc:creator>ann</dc:creator>"
    "<text:p>not the text</text:p></office:annotation><text:p>x</text:p></table:table-cell>"
    "<table:table-cell table:number-columns-repeated=\"7\"/><table:table-cell>"
    "<text:p>/music/a<text:s text:c=\"2\"/>b.mp3</text:p></table:table-cell></table:table-row>"
    "<table:table-row><table:table-cell><text:p><text:span>X</text:span></text:p>"
    "</table:table-cell><table:covered-table-cell table:number-columns-repeated=\"7\"/>"
    "<table:table-cell table:formula=\"of:=[.J3]\" office:value-type=\"string\" "
    "office:string-value=\"/music/formula.mp3\"><text:p>/music/formula.mp3</text:p>"
    "</table:table-cell></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell><text:p>x</text:p>"
    "</table:table-cell><table:table-cell table:number-columns-repeated=\"7\"/>"
    "<table:table-cell><text:p>/music/rep.mp3</text:p></table:table-cell></table:table-row>"
    "<table:table-row><table:table-cell><text:p>x </text:p></table:table-cell>"
    "<table:table-cell table:number-columns-repeated=\"6\"/>"
    "<table:table-cell table:number-columns-repeated=\"2\"><text:p>/music/two.mp3</text:p>"
    "</table:table-cell></table:table-row>"
    "<table:table-row><table:table-cell><text:p>x</text:p><text:p>y</text:p>"
    "</table:table-cell><table:table-cell table:number-columns-repeated=\"7\"/>"
    "<table:table-cell><text:p>/music/no.mp3</text:p></table:table-cell></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"1048567\"><table:table-cell "
    "table:number-columns-repeated=\"1024\"/></table:table-row>";

// Row 1 puts "Path" in column 1 + 7 + 1 = 9. Row 2's annotation paragraph is skipped, and text:s
// with c="2" gives two spaces. Rows 4 to 6 are one row repeated 3 times and listed once, as row 4.
// Row 7's path cell, repeated twice after A and six cells, covers H and I. Row 8's two paragraphs
// join as x, line break, y, which is no mark.
TEST(ReadMarkedCatalogue, OdsRowsCellsAndRepeats) {
  TempTree t;
  const std::string path = t.path("marked.ods");
  test_support::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                        {"content.xml", odsContent(kOdsRows)}});
  const MarkedCatalogue c = ReadMarkedCatalogue(path);
  EXPECT_EQ(c.pathColumn, 9u);
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {2, "/music/a  b.mp3"},
      {3, "/music/formula.mp3"},
      {4, "/music/rep.mp3"},
      {7, "/music/two.mp3"},
  };
  ASSERT_EQ(c.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.files[i].row, expected[i].first);
    EXPECT_EQ(c.files[i].pathText, expected[i].second);
  }
}

// IsMark accepts a single x in either case with whitespace around it. The two-byte sequence around
// "X" counts as such whitespace, but either of its bytes alone does not. IsPathHeading ignores
// case and surrounding spaces but not an inner space.
TEST(ReadMarkedCatalogue, MarksAndHeadings) {
  for (const char* mark : {"x", "X", " x", "x\t", "\xC2\xA0X\xC2\xA0", "\nx\r\n"})
    EXPECT_TRUE(IsMark(mark)) << mark;
  for (const char* other : {"", "xx", "y", "x x", "\xC3\x97", "1", "\xC2", "\xA0x"})
    EXPECT_FALSE(IsMark(other)) << other;
  for (const char* heading : {"Path", "path", " PATH ", "pAtH"})
    EXPECT_TRUE(IsPathHeading(heading));
  for (const char* other : {"Paths", "Pfad", "", "Pat h"}) EXPECT_FALSE(IsPathHeading(other));
}

// Files that are no usable catalogue: each gives a message naming the problem, never a crash.
TEST(ReadMarkedCatalogue, ForeignAndDamagedFiles) {
  TempTree t;
  const Bytes good = catalogueXls();
  // Builds two minimal BOF-EOF streams with BOF version 0x0500. The first case stores one under
  // the stream name Book, the other case under Workbook.
  Stream book;
  book.record(rtBof, test_support::bof(0x0500, 0x0005));
  book.record(rtEof, Body());
  Stream biff5;
  biff5.record(rtBof, test_support::bof(0x0500, 0x0005));
  biff5.record(rtEof, Body());
  std::string brokenSheet = kXlsxSheet;
  brokenSheet.resize(brokenSheet.size() / 2);

  // Each case builds a file at the given path and names a phrase its error must contain.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}, "cannot be opened: No such file or directory"},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a folder"},
      {"empty", [](const std::string& p) { test_support::writeFile(p, std::string()); },
       "is not a workbook Sonilist can read (.xls, .xlsx, .ods or .csv)"},
      {"text", [](const std::string& p) { test_support::writeFile(p, std::string("a,b\nx,/m.mp3\n")); },
       "is not a workbook Sonilist can read"},
      {"cut short",
       [&](const std::string& p) { test_support::writeFile(p, Bytes(good.begin(), good.begin() + 700)); },
       "is damaged"},
      {"no workbook stream",
       [&](const std::string& p) { test_support::writeFile(p, test_support::compoundFile("Other", good)); },
       "holds no workbook stream"},
      {"Excel 5 stream name",
       [&](const std::string& p) { test_support::writeFile(p, test_support::compoundFile("Book", book.bytes)); },
       "is an Excel 5.0/95 workbook"},
      {"Excel 5 BOF",
       [&](const std::string& p) {
         test_support::writeFile(p, test_support::compoundFile("Workbook", biff5.bytes));
       },
       "is an Excel 5.0/95 workbook"},
      {"password",
       [](const std::string& p) { test_support::writeFile(p, catalogueXls({.encrypted = true})); },
       "is protected with a password"},
      {"string index past the table",
       [](const std::string& p) { test_support::writeFile(p, catalogueXls({.badIndex = 77})); },
       "is damaged: a cell refers past the shared strings."},
      {"zip of something else",
       [](const std::string& p) {
         test_support::writeZip(p, {{"readme.txt", "hello"}});
       },
       "is a ZIP archive but not a workbook (.xlsx or .ods)"},
      {"text document",
       [](const std::string& p) {
         test_support::writeZip(
             p, {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<x/>"}});
       },
       "is an OpenDocument file of another kind"},
      {"broken sheet XML", [&](const std::string& p) { test_support::writeZip(p, xlsxParts(brokenSheet)); },
       "is damaged: xl/worksheets/sheet1.xml line 1"},
      // Not a regular file: refused before a read could wait for a writer or a terminal.
      {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "is not a file but a device, pipe or socket"},
      {"device", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
       "is not a file but a device, pipe or socket"},
      // More than a catalogue's working set: refused, naming the limit met.
      {"sparse 1 GB .xls",
       [](const std::string& p) {
         // Writes eight leading bytes, then grows the file to 2^30 = 1,073,741,824 bytes without
         // writing them. The reader must refuse by that size, which the message quotes.
         test_support::writeFile(p, Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
         std::filesystem::resize_file(p, std::uintmax_t(1) << 30);
       },
       "needs more memory than Sonilist gives a catalogue: it is an Excel 97-2003 workbook of "
       "1,073,741,824 bytes"},
      {"2,000,000 nested elements",
       [](const std::string& p) {
         std::string sheet = "<worksheet><sheetData>";
         // Opens 2,000,000 <a> elements without closing them, far past the 256 levels the message
         // names.
         for (int i = 0; i < 2000000; ++i) sheet += "<a>";
         test_support::writeZip(p, xlsxParts(sheet));
       },
       "xl/worksheets/sheet1.xml nests elements more than 256 deep"},
      {"more shared marks than rows",
       [](const std::string& p) {
         auto parts = xlsxParts(kXlsxSheet);
         std::string strings = "<sst>";
         // Writes 1,048,577 shared "x" strings, one more than 1,048,576.
         for (int i = 0; i < 1048577; ++i) strings += "<si><t>x</t></si>";
         for (auto& [name, data] : parts)
           if (name == "xl/sharedStrings.xml") data = strings + "</sst>";
         test_support::writeZip(p, parts);
       },
       "its shared strings hold more marks than a sheet has rows"},
      {"a comment of 5 MB",
       [](const std::string& p) {
         // Puts 5 << 20 = 5,242,880 bytes inside one comment, above the 4,194,304 the message
         // names.
         test_support::writeZip(p, xlsxParts("<worksheet><sheetData><!--" + std::string(5 << 20, 'c') +
                                     "--></sheetData></worksheet>"));
       },
       "xl/worksheets/sheet1.xml holds markup longer than 4,194,304 bytes"},
      {"zip cut short",
       [&](const std::string& p) {
         const std::string whole = t.path("whole.xlsx");
         test_support::writeZip(whole, xlsxParts(kXlsxSheet));
         std::ifstream in(whole, std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         // Drops the last 30 bytes, where a ZIP archive's end-of-directory record lies.
         test_support::writeFile(p, bytes.substr(0, bytes.size() - 30));
       },
       "is damaged"},
  };
  // Gives each case its own file (case0, case1 and so on), since cases such as the folder and the
  // pipe leave their entries behind.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = t.path("case" + std::to_string(n++));
    c.make(path);
    // Each case must throw ECatalogueError with a message naming both the path and the expected
    // phrase. A normal return is a failure, and any other exception escapes the loop and fails the
    // test.
    try {
      ReadMarkedCatalogue(path);
      ADD_FAILURE() << "no error";
    } catch (const ECatalogueError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

// Texts our own .xlsx writer stores with "_xHHHH_" escapes (control characters, and the
// underscore of a text that looks like an escape) read back exactly as they were written.
TEST(ReadMarkedCatalogue, XlsxEscapesOfOurWriterUndone) {
  // Covers every control byte from 0x01 to 0x1F inside a path, then texts that look like, or
  // nearly like, _xHHHH_ escapes. Each must come back byte for byte.
  std::vector<std::string> texts;
  for (int b = 0x01; b <= 0x1F; ++b) texts.push_back("/m/a" + std::string(1, char(b)) + "b.mp3");
  for (const char* text : {"/m/_x0041_.mp3", "/m/_x005F_.mp3", "/m/_X0041_.mp3", "/m/_x004.mp3",
                           "/m/_x0041_x0042_.mp3", "/m/__x0041__.mp3", "/m/_xD800_.mp3",
                           "/m/_x00e9_.mp3", "/m/_x_x0009_.mp3", "/m/\xEF\xBF\xBE.mp3", "/m/_x"})
    texts.push_back(text);
  TempTree t;
  const std::string path = t.path("escapes.xlsx");
  // Discards whatever the embedded spreadsheet presents.
  struct NoPresenter : sheet::Presenter {
    void present(const std::string&) override {}
  } presenter;
  auto app = sheet::MakeEmbeddedSpreadsheet(presenter);
  app->Connect();
  app->WorkbooksAdd(SHEET_TEMPLATE, sheet::xlOpenXMLWorkbook);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Sheet row i + 2 gets the mark "x" in column A and the text in column J, so files[i] must
    // match texts[i].
    app->CellsItem(std::int32_t(i + 2), 1, sheet::CellValue{std::string("x")});
    app->CellsItem(std::int32_t(i + 2), 10, sheet::CellValue{texts[i]});
  }
  sheet::SaveAsArgs args;
  args.FileName = path;
  args.FileFormat = sheet::xlOpenXMLWorkbook;
  app->ActiveWorkbookSaveAs(args);

  const MarkedCatalogue c = ReadMarkedCatalogue(path);
  ASSERT_EQ(c.files.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(c.files[i].pathText, texts[i]) << i;
}

// A part that inflates beyond its bound: bzip2 turns 2 MB of rows into a few hundred bytes, far
// more than deflate ever could (the same at 4 GB would take minutes to read).
TEST(ReadMarkedCatalogue, PartInflatingBeyondItsBoundIsRefused) {
  // libzip is asked whether it can compress with bzip2; without it the test skips.
  if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1)) GTEST_SKIP() << "libzip without bzip2";
  TempTree t;
  const std::string path = t.path("bomb.xlsx");
  std::string sheet = "<worksheet><sheetData>";
  // 350,000 "<row/>" elements of 6 bytes each make 2,100,000 bytes, about twice the 1,048,576-byte
  // bound in the message, yet they compress below 2 KiB.
  for (int i = 0; i < 350000; ++i) sheet += "<row/>";
  test_support::writeZip(path, xlsxParts(sheet + "</sheetData></worksheet>"), ZIP_CM_BZIP2);
  ASSERT_LT(std::filesystem::file_size(path), 2u * 1024);
  try {
    ReadMarkedCatalogue(path);
    FAIL() << "no error";
  } catch (const ECatalogueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The catalogue " + path +
                  " needs more memory than Sonilist gives a catalogue: its part "
                  "xl/worksheets/sheet1.xml inflates to more than 1,048,576 bytes.");
  }
}

// Cells that refer to one long text many times cost the text once; the memory a read takes
// stays far below what holding each reference's text would (an .xls of 10,000 unmarked rows whose
// paths are one 65,535-character shared string: 655 MB held that way).
TEST(ReadMarkedCatalogue, MemoryBoundedByTheMarkedRows) {
  Stream s;
  s.record(rtBof, test_support::bof(0x0600, 0x0005));
  const std::size_t sheetOffsetAt = s.bytes.size() + 4;
  // The workbook has one worksheet entry, named "C", whose offset is patched once the globals end.
  s.record(rtBoundSheet, Body().u32(0).u8(0).u8(0).u8(1).u8(0).compressed("C"));
  // One string of 65,535 characters, continued over several records.
  const std::string longPath = "/m/" + std::string(65535 - 7, 'p') + ".mp3";
  Body sst;
  sst.u32(3).u32(3).string16("x").string16("/m/marked.mp3");
  // The first 8,000 characters go in the SST record, and each CONTINUE takes the next 8,000 behind
  // a flag byte of 0. The chunks start at 8,000 through 64,000, which makes eight CONTINUE records
  // for the remaining 57,535.
  sst.u16(65535).u8(0).compressed(longPath.substr(0, 8000));
  s.record(rtSst, sst);
  for (std::size_t at = 8000; at < longPath.size(); at += 8000)
    s.record(rtContinue, Body().u8(0).compressed(longPath.substr(at, 8000)));
  s.record(rtEof, Body());
  s.patch32(sheetOffsetAt, std::uint32_t(s.bytes.size()));
  s.record(rtBof, test_support::bof(0x0600, 0x0010));
  // Record rows 1 to 10,000 (sheet rows 2 to 10,001) all refer to the long string in J, and none
  // is marked.
  for (std::uint16_t row = 1; row <= 10000; ++row) s.record(rtLabelSst, labelSst(row, 9, 2));
  // Record row 10,001 (sheet row 10,002) is marked with the short path; record row 10,002 (sheet
  // row 10,003) is marked with the long one.
  s.record(rtLabelSst, labelSst(10001, 0, 0));
  s.record(rtLabelSst, labelSst(10001, 9, 1));
  s.record(rtLabelSst, labelSst(10002, 0, 0));
  s.record(rtLabelSst, labelSst(10002, 9, 2));
  s.record(rtEof, Body());
  TempTree t;
  const std::string path = t.path("one-long-string.xls");
  test_support::writeFile(path, test_support::compoundFile("Workbook", s.bytes));

  // Read in a child of its own, whose peak memory is its own.
  const test_support::ChildEnd end = test_support::RunInChild([&] {
    // The child exits with 0 only when exactly those two rows come back with the right texts; the
    // parent checks that exit status.
    const MarkedCatalogue c = ReadMarkedCatalogue(path);
    const bool right = c.files.size() == 2 && c.files[0].pathText == "/m/marked.mp3" &&
                       c.files[1].row == 10003 && c.files[1].pathText == longPath;
    return right ? 0 : 1;
  });
  EXPECT_TRUE(end.exitedWith(0)) << end;
  RecordProperty("peak_kib", std::to_string(end.peakKib));
  // 200 * 1024 KiB is 200 MiB, far below the 655 MB that one copy of the text per reference would
  // take.
  EXPECT_LT(end.peakKib, 200 * 1024) << "peak memory in KiB";
}

// A run of spaces counts up to a bound, whatever count a file claims; the text after it stays.
TEST(ReadMarkedCatalogue, OdsSpaceRunsAreCapped) {
  TempTree t;
  const std::string path = t.path("spaces.ods");
  std::string rows;
  for (int i = 0; i < 3; ++i) {
    // Each of the three rows holds "x" in A, eight repeated cells covering B to I, and in J a path
    // with a run of 4,000,000,000 spaces, a count that still fits 32 bits.
    rows +=
        "<table:table-row><table:table-cell><text:p>x</text:p></table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"8\"/><table:table-cell><text:p>/m/" +
        std::to_string(i) +
        "<text:s text:c=\"4000000000\"/>.mp3</text:p></table:table-cell>"
        "</table:table-row>";
  }
  test_support::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                        {"content.xml", odsContent(rows)}});
  const MarkedCatalogue c = ReadMarkedCatalogue(path);
  // The first of these rows is row 1 and is read as headings, which leaves rows 2 and 3.
  ASSERT_EQ(c.files.size(), 2u);  // row 1 holds the headings
  // The run is cut to 4,096 spaces, and the ".mp3" after it is still kept.
  EXPECT_EQ(c.files[0].pathText, "/m/1" + std::string(4096, ' ') + ".mp3");
}

// The abort key is asked while a catalogue is read, and ends the reading.
TEST(ReadMarkedCatalogue, AbortKeyWhileReading) {
  struct Pressed : common::EscapeProbe {
    // Reports the key as pressed from the first question on.
    bool pressed() override { return ++asked >= 1; }
    int asked = 0;
  };
  TempTree t;
  const std::string xlsx = t.path("a.xlsx");
  test_support::writeZip(xlsx, xlsxParts(kXlsxSheet));
  const std::string xls = t.path("a.xls");
  test_support::writeFile(xls, catalogueXls());
  // Both an .xlsx and an .xls must end with EAbort rather than a result.
  for (const std::string& path : {xlsx, xls}) {
    SCOPED_TRACE(path);
    Pressed probe;
    EXPECT_THROW(ReadMarkedCatalogue(path, probe), common::EAbort);
  }
}

}  // namespace
}  // namespace marked
