// The BIFF8 pieces against exact bytes, and workbooks made from the repository's template checked
// with our own record walk (no outside programs: these also run under the sanitizers).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sheet/biff8_records.h"
#include "sheet/cell_formats.h"
#include "sheet/compound_file.h"
#include "sheet/font_metrics.h"
#include "sheet/number_format.h"
#include "sheet/ods_writer.h"
#include "sheet/spreadsheet.h"
#include "sheet/summary_information.h"
#include "sheet/template_workbook.h"
#include "test_support/programs.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_tree.h"

namespace sheet {
namespace {

namespace fs = std::filesystem;
using biff8::Bytes;

const fs::path kTemplate = fs::path(SHEET_SOURCE_DIR) / "Template.xlt";

using test_support::TempTree;

struct Recorder : Presenter {
  std::vector<std::string> shown;
  bool opens = true;  // whether a program was found for what is shown
  void present(const std::string& path) override { shown.push_back(path); }
  bool opened() const override { return opens; }
};

// ---- record writers ----

TEST(Biff8Records, RecordAndStringBytes) {
  Bytes out;
  const std::uint8_t body[] = {0x01, 0x02};
  biff8::appendRecord(out, 0x00FD, body);
  EXPECT_EQ(out, (Bytes{0xFD, 0x00, 0x02, 0x00, 0x01, 0x02}));

  Bytes s;
  biff8::encodeUnicodeChars(u"Aé", s);
  EXPECT_EQ(s, (Bytes{0x00, 'A', 0xE9}));  // compressed: every unit below 0x100
  s.clear();
  biff8::encodeUnicodeChars(u"A語", s);
  EXPECT_EQ(s, (Bytes{0x01, 'A', 0x00, 0x9E, 0x8A}));
}

TEST(Biff8Records, Utf8ConversionReplacesInvalidBytes) {
  std::u16string t;
  biff8::utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80", t);
  EXPECT_EQ(t, (std::u16string{u'a', 0x00E9, 0xD83D, 0xDE00}));
  biff8::utf8ToUtf16("x\xFFy\xC3", t);
  EXPECT_EQ(t, (std::u16string{u'x', 0xFFFD, u'y', 0xFFFD}));
  EXPECT_EQ(biff8::utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(SharedStrings, SmallTableBytes) {
  biff8::SharedStrings sst;
  EXPECT_EQ(sst.add(u"ab"), 0u);
  EXPECT_EQ(sst.add(u"語"), 1u);
  EXPECT_EQ(sst.add(u"ab"), 0u);  // stored once
  Bytes out;
  sst.write(out, 100, 3);
  const Bytes expected = {
      0xFC, 0x00, 0x12, 0x00,                          // SST, 18 bytes
      0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // 3 references, 2 strings
      0x02, 0x00, 0x00, 'a',  'b',                     // "ab", compressed
      0x01, 0x00, 0x01, 0x9E, 0x8A,                    // "語", UTF-16
      0xFF, 0x00, 0x0A, 0x00,                          // EXTSST
      0x08, 0x00,                                      // 8 strings per bucket
      0x70, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,  // first string at 100 + 12
  };
  EXPECT_EQ(out, expected);
}

TEST(SharedStrings, SplitsOverContinueRecordsAndReadsBack) {
  biff8::SharedStrings sst;
  std::u16string wide(6000, u'語');  // 12,000 bytes: the characters span two records
  std::u16string narrow(9000, u'n');
  sst.add(u"first");
  sst.add(wide);
  sst.add(narrow);
  for (int i = 0; i < 2000; ++i)
    sst.add(u"entry " + std::u16string(1, char16_t(u'A' + i % 26)) +
            std::u16string(i / 26 + 1, u'x'));
  Bytes out;
  sst.write(out, 0, sst.count());
  // Walk the records: SST, CONTINUEs, EXTSST; none longer than 8224 bytes.
  std::vector<std::span<const std::uint8_t>> bodies;
  biff8::RecordReader rd(out, 0);
  std::size_t extsst = 0;
  while (!rd.atEnd()) {
    biff8::RecordView r = rd.next();
    EXPECT_LE(r.data.size(), biff8::kMaxRecordData);
    if (r.type == biff8::rtExtSst) {
      extsst = r.data.size();
    } else {
      EXPECT_EQ(r.type, bodies.empty() ? biff8::rtSst : biff8::rtContinue);
      bodies.push_back(r.data);
    }
  }
  EXPECT_GT(bodies.size(), 3u);
  // 2,003 strings: 16 per bucket keeps the buckets at 128 or fewer (here 126).
  EXPECT_EQ(extsst, 2u + 8u * 126u);
  biff8::SharedStrings back;
  back.load(bodies);
  ASSERT_EQ(back.count(), sst.count());
  for (std::uint32_t i = 0; i < sst.count(); ++i) EXPECT_EQ(back.text(i), sst.text(i)) << i;
  EXPECT_EQ(back.text(1), biff8::utf16ToUtf8(wide));
}

// ---- number formats ----

// Each code through every reader of the grammar: the check for dates and durations (which picks
// a cell's type in the .ods and the .csv), the text a cell shows (AutoFit, the .ods), and the
// .ods data style.
TEST(NumberFormat, EveryReaderOfACodeAgrees) {
  const std::string hours = "<number:hours number:style=\"long\"/>";
  const std::string minutes = "<number:minutes number:style=\"long\"/>";
  const std::string seconds = "<number:seconds number:style=\"long\"/>";
  const auto text = [](const char* t) { return std::string("<number:text>") + t + "</number:text>"; };
  const auto style = [](const char* element, const std::string& parts, const char* extra = "") {
    return std::string("<number:") + element + " style:name=\"N\"" + extra + ">" + parts +
           "</number:" + element + ">";
  };
  const struct {
    const char* code;
    double value;
    bool date, duration;
    const char* shown;
    std::string odsStyle;
  } cases[] = {
      {"yyyy-mm-dd hh:mm", 45000.5, true, false, "2023-03-15 12:00",
       style("date-style", "<number:year number:style=\"long\"/>" + text("-") +
                               "<number:month number:style=\"long\"/>" + text("-") +
                               "<number:day number:style=\"long\"/>" + text(" ") + hours +
                               text(":") + minutes)},
      // The template's date column.
      {"[$-409]yyyy\\-mm\\-dd\\ hh:mm:ss", 45000.5, true, false, "2023-03-15 12:00:00",
       style("date-style", "<number:year number:style=\"long\"/>" + text("-") +
                               "<number:month number:style=\"long\"/>" + text("-") +
                               "<number:day number:style=\"long\"/>" + text(" ") + hours +
                               text(":") + minutes + text(":") + seconds)},
      // A length of time: 27 hours, not a day and 3 hours; the minutes follow the bracket.
      {"[h]:mm:ss", 97416 / 86400.0, true, true, "27:03:36",
       style("time-style", "<number:hours/>" + text(":") + minutes + text(":") + seconds,
             " number:truncate-on-overflow=\"false\"")},
      {"[mm]:ss", 97416 / 86400.0, true, true, "1623:36",
       style("time-style", minutes + text(":") + seconds, " number:truncate-on-overflow=\"false\"")},
      {"mmm d", 45000.5, true, false, "Mar 15",
       style("date-style", "<number:month number:textual=\"true\"/>" + text(" ") + "<number:day/>")},
      {"h:mm AM/PM", 45000.75, true, false, "6:00 PM",
       style("time-style", "<number:hours/>" + text(":") + minutes + text(" ") + "<number:am-pm/>")},
      {"dddd d mmmm yy h:mm a/p", 21916.75, true, false, "Friday 1 January 60 6:00 p",
       style("date-style", "<number:day-of-week number:style=\"long\"/>" + text(" ") +
                               "<number:day/>" + text(" ") +
                               "<number:month number:textual=\"true\" number:style=\"long\"/>" +
                               text(" ") + "<number:year/>" + text(" ") + "<number:hours/>" +
                               text(":") + minutes + text(" ") + "<number:am-pm/>")},
      {"mm:ss.0", 90.2 / 86400, true, false, "01:30.2",
       style("time-style",
             minutes + text(":") + "<number:seconds number:style=\"long\" number:decimal-places=\"1\"/>")},
      // "_x" leaves room as wide as x, "*x" fills the cell with x: neither is a date part.
      {"hh:mm_)*s", 45000.5, true, false, "12:00 ", style("time-style", hours + text(":") + minutes + text(" "))},
      {"0.0 \"MB\"", 4.3127, false, false, "4.3 MB",
       style("number-style",
             "<number:number number:decimal-places=\"1\" number:min-integer-digits=\"1\"/>" +
                 text(" MB"))},
      {"#,##0_);(#,##0)", 1234567, false, false, "1,234,567 ",
       style("number-style",
             "<number:number number:decimal-places=\"0\" number:min-integer-digits=\"1\" "
             "number:grouping=\"true\"/>" + text(" "))},
      {"0%", 0.25, false, false, "25%",
       style("percentage-style",
             "<number:number number:decimal-places=\"0\" number:min-integer-digits=\"1\"/>" +
                 text("%"))},
      {"\"y\"0", 2, false, false, "y2",
       style("number-style", text("y") + "<number:number number:decimal-places=\"0\" "
                                         "number:min-integer-digits=\"1\"/>")},
      {"[Red]0.00", -1.5, false, false, "-1.50",
       style("number-style",
             "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>")},
      {"General", 1.5, false, false, "1.5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(isDateFormatCode(c.code), c.date);
    EXPECT_EQ(isDurationFormatCode(c.code), c.duration);
    EXPECT_EQ(formatNumber(c.value, c.code), c.shown);
    EXPECT_EQ(odsDataStyle("N", c.code), c.odsStyle);
  }
  // The widest number with the most decimals a code can ask for.
  EXPECT_EQ(formatNumber(-1.7976931348623157e308, "0." + std::string(300, '0')).size(),
            1u + 309u + 1u + 255u);
  EXPECT_EQ(formatDateTime(36526.25, builtinFormatCode(22)), "1/1/2000 6:00");
  EXPECT_EQ(formatGeneralNumber(42), "42");
}

// ---- workbooks ----

// The records of a saved Workbook stream, with the structural links checked: BOUNDSHEET offsets
// lead to BOF records, INDEX entries to DBCELL records, DBCELL offsets to ROW and cell records.
void checkStructure(const Bytes& stream) {
  biff8::RecordReader rd(stream, 0);
  std::vector<std::uint32_t> sheets;
  std::vector<std::size_t> starts;
  while (!rd.atEnd()) {
    biff8::RecordView r = rd.next();
    starts.push_back(r.offset);
    if (r.type == biff8::rtBoundSheet) sheets.push_back(get32(r.data.data()));
  }
  auto typeAt = [&](std::size_t pos) {
    EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), pos)) << pos;
    return pos + 2 <= stream.size() ? get16(&stream[pos]) : 0;
  };
  ASSERT_FALSE(sheets.empty());
  for (std::uint32_t s : sheets) {
    ASSERT_EQ(typeAt(s), biff8::rtBof);
    std::size_t indexPos = s + 4 + get16(&stream[s + 2]);
    ASSERT_EQ(typeAt(indexPos), biff8::rtIndex);
    std::size_t size = get16(&stream[indexPos + 2]);
    const std::uint8_t* index = &stream[indexPos + 4];
    if (get32(index + 12) != 0) {
      EXPECT_EQ(typeAt(get32(index + 12)), biff8::rtDefColWidth);
    }
    for (std::size_t i = 16; i + 4 <= size; i += 4) {
      std::size_t db = get32(index + i);
      ASSERT_EQ(typeAt(db), biff8::rtDbCell);
      std::size_t dbSize = get16(&stream[db + 2]);
      std::size_t firstRow = db - get32(&stream[db + 4]);
      ASSERT_EQ(typeAt(firstRow), biff8::rtRow);
      std::size_t pos = firstRow + 20;
      for (std::size_t k = 4; k + 2 <= dbSize; k += 2) {
        pos += get16(&stream[db + 4 + k]);
        std::uint16_t t = typeAt(pos);
        EXPECT_TRUE(t == biff8::rtLabelSst || t == biff8::rtNumber || t == biff8::rtBlank ||
                    t == biff8::rtRk || t == biff8::rtRow || t == biff8::rtDbCell || t == 0x0006)
            << std::hex << t;
      }
    }
  }
}

TEST(TemplateWorkbook, SavedWorkbookIsConsistentAndReadsAgain) {
  TemplateWorkbook book = TemplateWorkbook::fromFile(kTemplate);
  for (int r = 2; r < 200; ++r) {
    book.setText(r, 2, "title " + std::to_string(r));
    book.setDate(r, 9, 40000 + r);
    book.setFontColor(r, 4, 0x8000);
    book.setText(r, 4, "***");
    book.setFontBold(r, 4, true);
  }
  book.autoFitColumns();
  book.select(1, 1);
  Bytes stream = book.workbookStream();
  checkStructure(stream);
  TempTree dir;
  book.save(dir.path() / "out.xls");
  TemplateWorkbook again = TemplateWorkbook::fromFile(dir.path() / "out.xls");
  EXPECT_EQ(again.sheetCount(), 1);
  EXPECT_EQ(again.workbookStream(), stream);  // reading and writing again changes nothing
}

// FILETIME of a time (100 ns since 1601), as a property set stores it after its type word.
Bytes fileTimeBytes(std::time_t t) {
  const std::uint64_t ticks = (std::uint64_t(t) + 11644473600ull) * 10000000ull;
  Bytes b = {0x40, 0, 0, 0};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(ticks >> (8 * i)));
  return b;
}

std::size_t occurrences(const Bytes& haystack, const Bytes& needle) {
  std::size_t n = 0;
  for (auto it = haystack.begin();
       (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end();
       ++it) {
    ++n;
  }
  return n;
}

// The saved workbook's summary information: its times are the workbook's (made, saved), its
// other properties the template's; a stream with a title keeps it when the times are stamped.
TEST(TemplateWorkbook, DocumentTimesAreTheWorkbooksAndTheTitleStays) {
  TempTree dir;
  {
    // Made and saved at the same time.
    const test_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
    TemplateWorkbook book = TemplateWorkbook::fromFile(kTemplate);
    book.save(dir.path() / "out.xls");
  }
  const CompoundFile saved = CompoundFile::read(dir.path() / "out.xls");
  const Bytes* summary = saved.streamData(kSummaryInformationStream);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(occurrences(*summary, fileTimeBytes(1700000000)), 2u);  // created and last saved
  const CompoundFile original = CompoundFile::read(kTemplate);
  const Bytes* before = original.streamData(kSummaryInformationStream);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(summary->size(), before->size());  // both times were there: changed in place

  // A property set of code page 1252 and a title, without times: they are added.
  Bytes set = {0xFE, 0xFF, 0, 0, 0, 0x0A, 2, 0};
  set.resize(24, 0);
  for (std::uint8_t b : {1,    0,    0,    0,    0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                         0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9, 48,   0,    0,    0}) {
    set.push_back(b);
  }
  const Bytes section = {44,   0, 0, 0, 2,    0,    0, 0,  // size, count
                         1,    0, 0, 0, 24,   0,    0, 0, 2,   0,    0,   0,
                         32,   0, 0, 0,                                        // ids, offsets
                         2,    0, 0, 0, 0xE4, 0x04, 0, 0,                      // VT_I2 1252
                         0x1E, 0, 0, 0, 4,    0,    0, 0, 'C', 0xE4, 't', 0};  // VT_LPSTR "Cät"
  set.insert(set.end(), section.begin(), section.end());
  EXPECT_EQ(summaryTitle(set), "C\xC3\xA4t");
  const Bytes stamped = withSummaryTimes(set, 1600000000, 1700000000);
  EXPECT_EQ(summaryTitle(stamped), "C\xC3\xA4t");
  EXPECT_EQ(occurrences(stamped, fileTimeBytes(1600000000)), 1u);
  EXPECT_EQ(occurrences(stamped, fileTimeBytes(1700000000)), 1u);
  // Damaged or missing: a new set with the times alone.
  for (const Bytes& damaged : {Bytes(), Bytes(set.begin(), set.begin() + 60)}) {
    const Bytes fresh = withSummaryTimes(damaged, 1600000000, 1700000000);
    EXPECT_EQ(summaryTitle(fresh), "");
    EXPECT_EQ(occurrences(fresh, fileTimeBytes(1700000000)), 1u);
    EXPECT_EQ(summaryTitle(withSummaryTimes(fresh, 1, 2)), "");
  }
}

// The bytes of the first record of a type in the first sheet, header included.
Bytes sheetRecord(const Bytes& stream, std::uint16_t type, int nth = 0) {
  biff8::RecordReader rd(stream, 0);
  int bofs = 0;
  while (!rd.atEnd()) {
    biff8::RecordView r = rd.next();
    bofs += r.type == biff8::rtBof;
    if (bofs == 2 && r.type == type && nth-- == 0) {
      return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(r.offset),
                   stream.begin() + static_cast<std::ptrdiff_t>(r.offset + 4 + r.data.size()));
    }
  }
  return {};
}

TEST(TemplateWorkbook, CellRecordsAndRowBlockBytes) {
  TemplateWorkbook book = TemplateWorkbook::fromFile(kTemplate);
  book.setText(2, 2, "Title");  // the template's heading: its string is shared
  book.setDate(2, 9, 40000.5);
  book.select(1, 1);
  const Bytes stream = book.workbookStream();
  // B2: LABELSST, the column's format 15, string 1 ("Title" of the headings).
  EXPECT_EQ(
      sheetRecord(stream, biff8::rtLabelSst, 10),
      (Bytes{0xFD, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00}));
  // I2: NUMBER with column I's date-and-time format (XF 21), 40000.5.
  EXPECT_EQ(sheetRecord(stream, biff8::rtNumber),
            (Bytes{0x03, 0x02, 0x0E, 0x00, 0x01, 0x00, 0x08, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x10, 0x88, 0xE3, 0x40}));
  // Row 2's ROW record: columns 1 to 8, the template's default height (256 twips), XF 15.
  EXPECT_EQ(sheetRecord(stream, biff8::rtRow, 1),
            (Bytes{0x08, 0x02, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00, 0x09, 0x00,
                   0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0F, 0x00}));
  // DBCELL: back 212 bytes to the first ROW; row 1's cells 20 bytes after the first ROW's end,
  // row 2's 140 bytes (ten LABELSST) further.
  EXPECT_EQ(sheetRecord(stream, biff8::rtDbCell),
            (Bytes{0xD7, 0x00, 0x08, 0x00, 0xD4, 0x00, 0x00, 0x00, 0x14, 0x00, 0x8C, 0x00}));
  // DIMENSIONS: rows 0 to 1, columns 0 to 9.
  EXPECT_EQ(sheetRecord(stream, biff8::rtDimensions),
            (Bytes{0x00, 0x02, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x0A, 0x00, 0x00, 0x00}));
  // A1 in the top pane, which becomes the active one.
  EXPECT_EQ(sheetRecord(stream, biff8::rtSelection),
            (Bytes{0x1D, 0x00, 0x0F, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sheetRecord(stream, biff8::rtPane).at(12), 3);
}

// A chart embedded in a sheet is a substream inside the sheet's, with DIMENSIONS and cells of its
// own ([MS-XLS] 2.1.7.20.1, SERIESDATA): kept as read, while the sheet's own DIMENSIONS follows
// the cells written.
TEST(TemplateWorkbook, NestedSubstreamIsKeptAsRead) {
  CompoundFile file = CompoundFile::read(kTemplate);
  Bytes stream = *file.streamData("Workbook");
  Bytes chart;
  biff8::appendRecord(chart, biff8::rtBof,
                      Bytes{0x00, 0x06, 0x20, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes chartDimensions{0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  biff8::appendRecord(chart, biff8::rtDimensions, chartDimensions);
  biff8::appendRecord(chart, biff8::rtNumber,
                      Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  biff8::appendRecord(chart, biff8::rtEof, Bytes{});
  // The sheet is the last substream: the chart goes in before its EOF.
  stream.insert(stream.end() - 4, chart.begin(), chart.end());
  file.setStream("Workbook", std::move(stream));
  TemplateWorkbook book = TemplateWorkbook::fromCompoundFile(std::move(file));
  book.setText(300, 3, "far down");
  const Bytes out = book.workbookStream();

  std::vector<Bytes> dimensions;
  biff8::RecordReader rd(out, 0);
  while (!rd.atEnd()) {
    biff8::RecordView r = rd.next();
    if (r.type == biff8::rtDimensions) dimensions.emplace_back(r.data.begin(), r.data.end());
  }
  ASSERT_EQ(dimensions.size(), 2u);
  EXPECT_EQ(get32(dimensions[0].data() + 4), 300u);  // the sheet's: rows up to 300
  EXPECT_EQ(dimensions[1], chartDimensions);
  const std::size_t chartAt = out.size() - 4 - chart.size();
  EXPECT_TRUE(std::equal(chart.begin(), chart.end(), out.begin() + chartAt));
}

std::pair<int, int> fontAndXfCount(const Bytes& stream) {
  std::pair<int, int> n{0, 0};
  biff8::RecordReader rd(stream, 0);
  while (!rd.atEnd()) {
    biff8::RecordView r = rd.next();
    n.first += r.type == biff8::rtFont;
    n.second += r.type == biff8::rtXf;
  }
  return n;
}

// The one decoding of a cell format's XF and FONT records, field by field: every bit the writers
// map (two fonts, two cell formats with opposite settings).
TEST(CellFormats, CellStyleDecodedFromTheRecords) {
  const auto font = [](std::uint16_t height, std::uint16_t options, std::uint16_t colour,
                       std::uint16_t weight, std::uint16_t script, std::uint8_t underline,
                       std::uint8_t family, std::uint8_t charset, const std::string& name) {
    Bytes b(14, 0);
    set16(&b[0], height);
    set16(&b[2], options);
    set16(&b[4], colour);
    set16(&b[6], weight);
    set16(&b[8], script);
    b[10] = underline;
    b[11] = family;
    b[12] = charset;
    b.push_back(static_cast<std::uint8_t>(name.size()));
    b.push_back(0);  // 8-bit characters
    b.insert(b.end(), name.begin(), name.end());
    return b;
  };
  const auto xf = [](std::uint16_t fontIndex, std::uint16_t format, std::uint16_t protection,
                     std::uint8_t align, std::uint8_t rotation, std::uint8_t indent,
                     std::uint32_t lines, std::uint32_t more, std::uint16_t fill) {
    Bytes b(20, 0);
    set16(&b[0], fontIndex);
    set16(&b[2], format);
    set16(&b[4], protection);
    b[6] = align;
    b[7] = rotation;
    b[8] = indent;
    set32(&b[10], lines);
    set32(&b[14], more);
    set16(&b[18], fill);
    return b;
  };
  CellFormats formats;
  formats.addTemplateFont(font(200, 0, 0x7FFF, 400, 0, 0, 0, 0, "Arial"));
  formats.addTemplateFont(font(240, 0x3A, 10, 700, 2, 0x22, 2, 161, "Liberation Sans"));
  formats.addTemplateXf(xf(0, 0, 0x0001, 0x20, 0, 0, 0, 0, 0));
  // Font 1; format 165; unlocked and hidden; right, wrapped, vertically centred; 135 degrees
  // (45 down); indent 3, shrink, right to left; left thin red, right medium green (colour 11),
  // top dashed blue, bottom thick black, both diagonals double in yellow; solid fill, pattern
  // colour magenta, background cyan.
  const std::uint32_t lines = 1u | (2u << 4) | (3u << 8) | (5u << 12) | (10u << 16) | (11u << 23) |
                              (3u << 30);
  const std::uint32_t more = 12u | (8u << 7) | (13u << 14) | (6u << 21) | (1u << 26);
  formats.addTemplateXf(xf(1, 165, 0x0002, 0x1B, 135, 0x93, lines, more, 14u | (15u << 7)));
  formats.indexTemplate();

  const CellStyle plain = formats.cellStyle(0);
  EXPECT_EQ(plain.font.name, "Arial");
  EXPECT_EQ(plain.font.heightTwips, 200);
  EXPECT_FALSE(plain.font.bold() || plain.font.italic || plain.font.colour);
  EXPECT_TRUE(plain.locked);
  EXPECT_FALSE(plain.hidden || plain.wrap || plain.shrink);
  EXPECT_EQ(plain.vertical, 2);
  EXPECT_EQ(plain.left.style + plain.diagonals + plain.pattern, 0);

  const CellStyle c = formats.cellStyle(1);
  EXPECT_EQ(c.font.name, "Liberation Sans");
  EXPECT_EQ(c.font.heightTwips, 240);
  EXPECT_TRUE(c.font.italic && c.font.strikeout && c.font.outline && c.font.shadow && c.font.bold());
  EXPECT_EQ(c.font.colour, std::optional<std::uint32_t>(0xFF0000));
  EXPECT_EQ(c.font.script, 2);
  EXPECT_EQ(c.font.underline, 0x22);
  EXPECT_EQ(c.font.family, 2);
  EXPECT_EQ(c.font.charset, 161);
  EXPECT_EQ(c.numberFormat, 165);
  EXPECT_FALSE(c.locked);
  EXPECT_TRUE(c.hidden && c.wrap && c.shrink);
  EXPECT_EQ(c.horizontal, 3);
  EXPECT_EQ(c.vertical, 1);
  EXPECT_EQ(c.rotation, 135);
  EXPECT_EQ(c.indent, 3);
  EXPECT_EQ(c.readingOrder, 2);
  const auto line = [](const BorderLine& l) {
    return std::to_string(l.style) + " " + (l.colour ? std::to_string(*l.colour) : "auto");
  };
  EXPECT_EQ(line(c.left), "1 " + std::to_string(0xFF0000));
  EXPECT_EQ(line(c.right), "2 " + std::to_string(0x00FF00));
  EXPECT_EQ(line(c.top), "3 " + std::to_string(0x0000FF));
  EXPECT_EQ(line(c.bottom), "5 " + std::to_string(0x000000));
  EXPECT_EQ(line(c.diagonal), "6 " + std::to_string(0xFFFF00));
  EXPECT_EQ(c.diagonals, 3);
  EXPECT_EQ(c.pattern, 1);
  EXPECT_EQ(c.patternColour, std::optional<std::uint32_t>(0xFF00FF));
  EXPECT_EQ(c.backgroundColour, std::optional<std::uint32_t>(0x00FFFF));
  // An index past the cell formats falls back to the first.
  EXPECT_EQ(formats.cellStyle(99).font.name, "Arial");
}

TEST(TemplateWorkbook, FormatsAreSharedNotRepeated) {
  TemplateWorkbook book = TemplateWorkbook::fromFile(kTemplate);
  auto [fonts, xfs] = fontAndXfCount(book.workbookStream());
  for (int r = 2; r < 500; ++r) {
    book.setFontColor(r, 4, 0x8000);
    book.setFontBold(r, 4, true);
    book.setFontColor(r, 5, 0x8000);
  }
  // Green, and green bold: two fonts and two cell formats, however many cells use them.
  EXPECT_EQ(fontAndXfCount(book.workbookStream()), std::make_pair(fonts + 2, xfs + 2));
}

// Column widths as the COLINFO records of the first sheet give them.
std::map<int, int> columnWidths(const Bytes& stream) {
  std::map<int, int> widths;
  biff8::RecordReader rd(stream, 0);
  int bofs = 0;
  while (!rd.atEnd()) {
    biff8::RecordView r = rd.next();
    bofs += r.type == biff8::rtBof;
    if (bofs == 2 && r.type == biff8::rtColInfo) {
      for (int c = get16(r.data.data()); c <= get16(r.data.data() + 2); ++c) {
        widths[c] = get16(r.data.data() + 4);
      }
    }
  }
  return widths;
}

TEST(TemplateWorkbook, AutoFitMeasuresOnlyColumnsWithContent) {
  TemplateWorkbook book = TemplateWorkbook::fromFile(kTemplate);
  std::map<int, int> before = columnWidths(book.workbookStream());
  book.setText(2, 12, "");                  // L: an empty text shows nothing
  book.setFontBold(2, 13, true);            // M: formatted, empty
  book.setText(2, 14, "Wide enough text");  // N
  book.setText(3, 14, "short");
  book.autoFitColumns();
  std::map<int, int> after = columnWidths(book.workbookStream());
  EXPECT_EQ(after[11], before[11]);
  EXPECT_EQ(after[12], before[12]);
  EXPECT_EQ(after[13], columnWidthForText("Wide enough text", false));
  // The bold heading alone, with room for the auto-filter's drop-down button beside it.
  EXPECT_EQ(after[0], columnWidthForPixels(textWidthPixels("x", true) + 18));
  EXPECT_EQ(after[200], before[200]);
}

TEST(TemplateWorkbook, RejectsWhatIsNotABiff8Workbook) {
  TempTree dir;
  auto write = [&](const char* name, const Bytes& bytes) {
    fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  };
  CompoundFile noWorkbook;
  noWorkbook.setStream("Something", Bytes{1, 2, 3});
  CompoundFile biff5;
  biff5.setStream("Book", Bytes(16, 0));
  CompoundFile badBof;
  badBof.setStream("Workbook", Bytes{0x09, 0x08, 0x08, 0x00, 0x00, 0x05, 0x05, 0x00, 0, 0, 0, 0});
  struct Case {
    fs::path path;
    const char* says;
  } const cases[] = {
      {dir.path() / "missing.xlt", "does not exist"},
      {dir.path(), "does not exist or is not a file"},
      {write("text.xlt", Bytes{'h', 'e', 'l', 'l', 'o'}), "no OLE2 compound file"},
      {write("nowb.xlt", noWorkbook.toBytes()), "no Excel workbook stream"},
      {write("biff5.xlt", biff5.toBytes()), "Excel 5.0/95"},
      {write("badbof.xlt", badBof.toBytes()), "BIFF8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      TemplateWorkbook::fromFile(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const ESheetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Damaged templates: every truncation and many single-byte changes of the Workbook stream give
// either a workbook that works or ESheetError, never a crash (the sanitizer build checks that).
TEST(TemplateWorkbook, DamagedStreamsFailCleanly) {
  const CompoundFile original = CompoundFile::read(kTemplate);
  const Bytes stream = *original.streamData("Workbook");
  auto attempt = [&](Bytes damaged) {
    CompoundFile file = original;
    file.setStream("Workbook", std::move(damaged));
    try {
      TemplateWorkbook book = TemplateWorkbook::fromCompoundFile(std::move(file));
      book.setText(2, 2, "text");
      book.setDate(2, 9, 40000);
      book.setFontColor(2, 4, 0x8000);
      book.setFontBold(2, 4, true);
      book.autoFitColumns();
      book.select(1, 1);
      (void)book.workbookStream();
    } catch (const ESheetError&) {
    }
  };
  for (std::size_t cut = 0; cut < stream.size(); cut += 7) {
    attempt(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
  for (std::size_t at = 0; at < stream.size(); at += 4) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      Bytes damaged = stream;
      damaged[at] = value;
      attempt(std::move(damaged));
    }
  }
}

// The template's Workbook stream with `extra` more BOUNDSHEET records after its own, each pointing
// where `place` says (given the sheet's new offset); sheetCopy, when set, appends a copy of the
// sheet's substream to the stream (its offset is then the stream's old size plus the records').
Bytes withMoreSheets(int extra, const std::function<std::uint32_t(std::uint32_t sheet)>& place,
                     bool sheetCopy = false) {
  const Bytes stream = *CompoundFile::read(kTemplate).streamData("Workbook");
  biff8::RecordReader rd(stream, 0);
  std::size_t boundSheetEnd = 0, sheetStart = 0;
  Bytes boundSheet;
  for (biff8::RecordView r = rd.next(); r.type != biff8::rtEof; r = rd.next()) {
    if (r.type == biff8::rtBoundSheet) {
      boundSheet.assign(r.data.begin(), r.data.end());
      boundSheetEnd = r.offset + 4 + r.data.size();
      sheetStart = get32(r.data.data());
    }
  }
  const std::uint32_t added = static_cast<std::uint32_t>(extra * (4 + boundSheet.size()));
  const std::uint32_t sheet = static_cast<std::uint32_t>(sheetStart) + added;
  Bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(boundSheetEnd));
  set32(out.data() + boundSheetEnd - boundSheet.size(), sheet);
  for (int i = 0; i < extra; ++i) {
    set32(boundSheet.data(),
          sheetCopy ? static_cast<std::uint32_t>(stream.size()) + added : place(sheet));
    biff8::appendRecord(out, biff8::rtBoundSheet, boundSheet);
  }
  out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(boundSheetEnd), stream.end());
  if (sheetCopy) out.insert(out.end(), stream.begin() + sheetStart, stream.end());
  return out;
}

// Sheets of a damaged workbook that share or overlap their places are refused, so that no sheet
// is read more than once (thousands of records pointing at one sheet cost quadratic time); sheets
// side by side read as before.
TEST(TemplateWorkbook, SheetsThatShareTheirPlaceAreRefused) {
  auto read = [](Bytes stream) {
    CompoundFile file = CompoundFile::read(kTemplate);
    file.setStream("Workbook", std::move(stream));
    return TemplateWorkbook::fromCompoundFile(std::move(file));
  };
  const struct {
    const char* name;
    Bytes stream;
    const char* says;
  } cases[] = {
      {"same place", withMoreSheets(1, [](std::uint32_t s) { return s; }), "same place"},
      {"5,000 at one place", withMoreSheets(5000, [](std::uint32_t s) { return s; }), "same place"},
      {"inside the sheet", withMoreSheets(1, [](std::uint32_t s) { return s + 20; }),
       "a sheet has no end"},
      {"in the globals", withMoreSheets(1, [](std::uint32_t) { return 0; }),
       "inside the workbook's global records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read(c.stream);
      ADD_FAILURE() << "accepted";
    } catch (const ESheetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read(withMoreSheets(1, nullptr, true)).sheetCount(), 2);
}

// ---- the application ----

class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    m_app = MakeEmbeddedSpreadsheet(m_presenter);
    m_app->Connect();
    m_app->WorkbooksAdd(kTemplate.string(), xlWorkbookNormal);
  }
  SaveAsArgs argsFor(const fs::path& p) {
    SaveAsArgs a;
    a.FileName = p.string();
    return a;
  }
  Recorder m_presenter;
  std::unique_ptr<SpreadsheetApplication> m_app;
  TempTree m_dir;
};

TEST_F(Application, CellsBeyondTheSheetFail) {
  const std::pair<int, int> cells[] = {{65537, 2}, {2, 257}, {0, 1}, {1, 0}, {-5, 3}};
  for (auto [r, c] : cells) {
    EXPECT_THROW(m_app->CellsItem(r, c, CellValue{std::string("x")}), ESheetError) << r << "," << c;
    EXPECT_THROW(m_app->CellsItem(r, c), ESheetError);
  }
  EXPECT_NO_THROW(m_app->CellsItem(65536, 256, CellValue{std::string("last cell")}));
  EXPECT_NO_THROW(m_app->CellsItem(65536, 256)->font().setBold(true));
  EXPECT_THROW(m_app->CellsItem(2, 2, CellValue{std::string(32768, 'a')}), ESheetError);
}

TEST_F(Application, SaveAsRefusesAndLeavesNothing) {
  fs::path existing = m_dir.path() / "existing.xls";
  std::ofstream(existing) << "old content";
  fs::create_directory(m_dir.path() / "folder.xls");
  SaveAsArgs otherFormat = argsFor(m_dir.path() / "a.xlsx");
  otherFormat.FileFormat = 51;
  SaveAsArgs password = argsFor(m_dir.path() / "p.xls");
  password.Password = "secret";
  const SaveAsArgs refused[] = {
      argsFor(m_dir.path() / "no such folder" / "c.xls"),
      argsFor(m_dir.path() / "folder.xls"),
      otherFormat,
      password,
      argsFor(""),
  };
  for (const SaveAsArgs& a : refused) {
    EXPECT_THROW(m_app->ActiveWorkbookSaveAs(a), ESheetError) << a.FileName;
  }
  if (::geteuid() != 0) {  // root may write anywhere
    fs::path locked = m_dir.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(m_app->ActiveWorkbookSaveAs(argsFor(locked / "c.xls")), ESheetError);
    fs::permissions(locked, fs::perms::owner_all);
  }
  // Nothing new in the folder, no temporary file left, the folder path still a folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"existing.xls", "folder.xls"};
  if (::geteuid() != 0) expected.push_back("locked");
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(fs::is_directory(m_dir.path() / "folder.xls"));

  // Saving at the exact path given, without adding an extension, replacing a file.
  m_app->ActiveWorkbookSaveAs(argsFor(m_dir.path() / "existing.xls"));
  m_app->ActiveWorkbookSaveAs(argsFor(m_dir.path() / "Collection"));
  EXPECT_TRUE(fs::exists(m_dir.path() / "Collection"));
  EXPECT_NO_THROW(TemplateWorkbook::fromFile(m_dir.path() / "existing.xls"));
}

TEST_F(Application, ConnectionAndPresentation) {
  // Not connected: every operation refuses.
  auto app = MakeEmbeddedSpreadsheet(m_presenter);
  EXPECT_FALSE(app->connected());
  EXPECT_THROW(app->WorkbooksAdd(kTemplate.string(), xlWorkbookNormal), ESheetError);
  EXPECT_THROW(app->setVisible(true), ESheetError);
  app->Connect();
  EXPECT_THROW(app->CellsItem(2, 2, CellValue{std::string("x")}), ESheetError);  // no workbook
  EXPECT_THROW(app->WorkbooksAdd((m_dir.path() / "none.xlt").string(), xlWorkbookNormal),
               ESheetError);
  EXPECT_THROW(app->ColumnsAutoFit(), ESheetError);

  // The fixture's application: one saved workbook is shown as its file.
  fs::path saved = m_dir.path() / "Collection.xls";
  m_app->CellsItem(2, 2, CellValue{std::string("x")});
  m_app->ActiveWorkbookSaveAs(argsFor(saved));
  m_app->setVisible(true);
  EXPECT_EQ(m_presenter.shown, std::vector<std::string>{saved.string()});
  auto range = m_app->CellsItem(2, 4);
  m_app->Disconnect();
  EXPECT_FALSE(m_app->connected());
  range->font().setBold(true);  // a cell object outlives the connection
  m_app->Connect();             // a new instance: no workbooks
  m_app->setVisible(true);
  EXPECT_EQ(m_presenter.shown.size(), 1u);

  // A workbook that no program could open is told; the next showing asks again.
  m_app->WorkbooksAdd(kTemplate.string(), xlWorkbookNormal);
  m_presenter.opens = false;
  m_app->setVisible(false);
  m_app->setVisible(true);
  EXPECT_EQ(m_presenter.shown.size(), 2u);
  EXPECT_FALSE(m_app->presented());
  m_presenter.opens = true;
  m_app->setVisible(false);
  m_app->setVisible(true);
  EXPECT_TRUE(m_app->presented());
}

}  // namespace
}  // namespace sheet
