/*
 * Opens a BIFF8 template, applies the spreadsheet operations to the active sheet of the model read
 * from its Workbook stream, and writes the model back into the same compound file on save. Every
 * cell setter goes through Impl::cell, which checks the 1-based address, refuses sheets without a
 * cell table and gets the cell from the store, giving it its row or column default format if it is
 * new. Format changes replace the cell's XF index with one derived from it in the shared
 * CellFormats. Pane and selection changes edit the sheet's kept records in place. AutoFit measures
 * text and number cells and stores the widths as COLINFO entries.
 */
#include "sheet/template_workbook.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <utility>

#include "sheet/atomic_save.h"
#include "sheet/biff8_writer.h"
#include "sheet/column_fit.h"
#include "sheet/font_metrics.h"
#include "sheet/summary_information.h"
#include "sheet/template_reader.h"

namespace sheet {

using namespace biff8;

// Keeps the compound file for its other streams, the model, and caches reused across calls;
// scratch is one reusable UTF-16 buffer for text conversion and measuring.
struct TemplateWorkbook::Impl {
  CompoundFile file;
  TemplateModel model;
  std::u16string scratch;
  // Widths of shared strings in the default font height, regular and bold (negative: unknown).
  std::vector<std::array<float, 2>> sstWidths;
  NumberWidths numberWidths;  // AutoFit's, for its one sheet: emptied when it begins
  // The plain text last put into each column and its table entry: rows of one folder share their
  // artist, album, year and genre, and the table's index, large by then, is not asked again.
  struct LastText {
    std::string text;
    std::uint32_t ref = 0;
    bool known = false;
  };
  // One entry per column, indexed by column minus 1; its refs point into model.sst, so takeModel
  // resets them when the table leaves.
  std::vector<LastText> lastText = std::vector<LastText>(kXlsColumns);
  // Taken once, when the workbook is made; every save passes it to withSummaryTimes together with
  // the time of that save.
  std::time_t created = documentTime();  // the document's creation time

  // at() throws std::out_of_range if active is not a valid sheet index.
  SheetModel& activeSheet() { return model.sheets.at(model.active); }
  Cell& cell(std::int32_t row, std::int32_t column);
  double cellPixels(const Cell& c, int defaultHeight);
};

// ---- reading ----

TemplateWorkbook::TemplateWorkbook(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TemplateWorkbook::TemplateWorkbook(TemplateWorkbook&&) noexcept = default;
TemplateWorkbook& TemplateWorkbook::operator=(TemplateWorkbook&&) noexcept = default;
TemplateWorkbook::~TemplateWorkbook() = default;

// The error_code overload does not throw, so an unreadable path is reported as missing. Each
// failure below is rethrown with the path in front of the inner message.
TemplateWorkbook TemplateWorkbook::fromFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw ESheetError("The template " + path.string() + " does not exist or is not a file");
  }
  CompoundFile file;
  try {
    file = CompoundFile::read(path);
  } catch (const ECompoundFileError& e) {
    throw ESheetError("The template " + path.string() +
                      " is not an Excel 97-2003 file (no OLE2 compound file): " + e.what());
  }
  try {
    return fromCompoundFile(std::move(file));
  } catch (const ESheetError& e) {
    throw ESheetError("The template " + path.string() + " cannot be used: " + e.what());
  }
}

TemplateWorkbook TemplateWorkbook::fromCompoundFile(CompoundFile file) {
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file);
  const Bytes* stream = impl->file.streamData("Workbook");
  if (stream == nullptr) {
    // Without a Workbook stream, a Book stream marks the older BIFF5 format, which gets its own
    // message.
    if (impl->file.streamData("Book") != nullptr) {
      throw ESheetError("it holds an Excel 5.0/95 workbook, not an Excel 97-2003 (BIFF8) one");
    }
    throw ESheetError("it holds no Excel workbook stream");
  }
  impl->model = readTemplate(*stream);
  // The title stays empty when the summary stream is absent.
  if (const Bytes* summary = impl->file.streamData(kSummaryInformationStream)) {
    impl->model.title = summaryTitle(*summary);
  }
  return TemplateWorkbook(std::move(impl));
}

int TemplateWorkbook::sheetCount() const { return static_cast<int>(m_impl->model.sheets.size()); }
int TemplateWorkbook::activeSheet() const { return m_impl->model.active; }

TemplateModel TemplateWorkbook::takeModel() && {
  // Rvalue-qualified: the model is moved out, so the per-column refs into its table are cleared.
  m_impl->lastText.assign(kXlsColumns, {});
  return std::move(m_impl->model);
}

// ---- cells ----

Cell& TemplateWorkbook::Impl::cell(std::int32_t row, std::int32_t column) {
  // Converts to the store's 0-based indexes, e.g. row 1, column 3 becomes r 0, c 2; defaultXf
  // supplies the format a new cell starts with.
  checkCellAddress(row, column);
  SheetModel& s = activeSheet();
  if (!s.worksheet) throw ESheetError("The active sheet is not a worksheet");
  auto r = static_cast<std::uint16_t>(row - 1);
  auto c = static_cast<std::uint16_t>(column - 1);
  return s.cells.at(r, c, [&] { return s.defaultXf(r, c); });
}

void TemplateWorkbook::setText(std::int32_t row, std::int32_t column, std::string_view utf8) {
  Impl& m = *m_impl;
  Cell& c = m.cell(row, column);
  // Plain ASCII, the common text, is one character per byte and goes into the table as it is.
  if (utf8.size() <= kMaxCellText &&
      std::all_of(utf8.begin(), utf8.end(), [](char ch) { return (ch & 0x80) == 0; })) {
    // A column fed the same text row after row reuses its ref, e.g. "Rock" in column 5 for rows 2
    // to 100 is added to the table once.
    Impl::LastText& last = m.lastText[static_cast<std::size_t>(column - 1)];
    if (!last.known || last.text != utf8) {
      last.ref = m.model.sst.addAscii(utf8);
      last.text.assign(utf8);
      last.known = true;
    }
    c.kind = CellKind::Sst;
    c.ref = last.ref;
    return;
  }
  // Non-ASCII text, and ASCII longer than kMaxCellText, land here; the length is checked in UTF-16
  // units, and lastText is not touched.
  utf8ToUtf16(utf8, m.scratch);
  checkTextLength(row, column, m.scratch.size());
  c.kind = CellKind::Sst;
  c.ref = m.model.sst.add(m.scratch);
}

void TemplateWorkbook::setDate(std::int32_t row, std::int32_t column, double serial) {
  Impl& m = *m_impl;
  // Checked before the cell is fetched, so a rejected date creates no cell.
  checkDate(row, column, serial);
  Cell& c = m.cell(row, column);
  // The cell keeps its other formatting; forDate returns an XF derived from its current one.
  c.xf = m.model.formats.forDate(c.xf);
  c.kind = CellKind::Number;
  c.num = serial;
}

void TemplateWorkbook::setNumber(std::int32_t row, std::int32_t column, double value) {
  Impl& m = *m_impl;
  checkNumber(row, column, value);
  Cell& c = m.cell(row, column);
  c.kind = CellKind::Number;
  c.num = value;
}

void TemplateWorkbook::setNumberFormat(std::int32_t row, std::int32_t column,
                                       const std::string& code) {
  Impl& m = *m_impl;
  Cell& c = m.cell(row, column);
  CellFormats& formats = m.model.formats;
  // withNumberFormat gives an XF like the current one but with the format index of this code.
  c.xf = formats.withNumberFormat(c.xf, formats.numberFormatIndex(code));
}

void TemplateWorkbook::setFontColor(std::int32_t row, std::int32_t column, std::int32_t color) {
  Impl& m = *m_impl;
  Cell& c = m.cell(row, column);
  CellFormats& formats = m.model.formats;
  // The top byte is dropped; with red + 256 * green + 65536 * blue, 0x0000FF is pure red, mapped
  // to a palette index.
  c.xf = formats.withFontColour(c.xf, formats.paletteIndex(color & 0xFFFFFF));
}

void TemplateWorkbook::setFontBold(std::int32_t row, std::int32_t column, bool bold) {
  Impl& m = *m_impl;
  Cell& c = m.cell(row, column);
  c.xf = m.model.formats.withBold(c.xf, bold);
}

// ---- panes and selection ----

namespace {

// SELECTION ([MS-XLS] 2.4.248): one cell, active and the whole selection.
Bytes selectionBody(std::uint8_t pane, std::uint16_t row, std::uint16_t col) {
  Bytes b;
  ByteWriter w(b);
  w.u8(pane);
  w.u16(row);
  w.u16(col);
  w.u16(0);  // the active cell is in the first range
  w.u16(1);
  w.u16(row);
  w.u16(row);
  // The range's columns are single bytes in this structure, unlike the active cell's.
  w.u8(static_cast<std::uint8_t>(col));
  w.u8(static_cast<std::uint8_t>(col));
  return b;
}

Record* recordAt(std::vector<KeptRecord>& records, std::ptrdiff_t i) {
  // Null both for -1 and for a Rebuilt place.
  return i < 0 ? nullptr : std::get_if<Record>(&records[static_cast<std::size_t>(i)]);
}

bool isSelection(const KeptRecord& item) {
  const Record* r = std::get_if<Record>(&item);
  return r != nullptr && r->type == rtSelection;
}

}  // namespace

void TemplateWorkbook::select(std::int32_t row, std::int32_t column) {
  Impl& m = *m_impl;
  checkCellAddress(row, column);
  std::vector<KeptRecord>& recs = m.activeSheet().records;
  auto r = static_cast<std::uint16_t>(row - 1);
  auto c = static_cast<std::uint16_t>(column - 1);
  // The pane that shows the cell ([MS-XLS] PANE: 3 top left, 1 top right, 2 bottom left,
  // 0 bottom right) becomes the active one.
  std::uint8_t pane = 3;
  // PANE needs 9 bytes: horizontal split at 0, vertical split at 2, active pane at 8. After
  // freezeRows(1) (x 0, y 1), selecting row 3 gives r 2, top false, left true, so pane 2.
  std::ptrdiff_t paneAt = findRecord(recs, rtPane);
  if (Record* p = recordAt(recs, paneAt); p != nullptr && p->data.size() >= 9) {
    std::uint16_t x = get16(p->data.data()), y = get16(p->data.data() + 2);
    bool top = y == 0 || r < y;
    bool left = x == 0 || c < x;
    pane = top ? (left ? 3 : 1) : (left ? 2 : 0);
    p->data[8] = pane;
  }
  // A SELECTION already kept for this pane is rewritten; otherwise one is inserted.
  for (KeptRecord& item : recs) {
    Record* s = std::get_if<Record>(&item);
    if (s != nullptr && s->type == rtSelection && !s->data.empty() && s->data[0] == pane) {
      s->data = selectionBody(pane, r, c);
      return;
    }
  }
  // New SELECTION goes after PANE, else after WINDOW2, else before the last two records, then past
  // any selections already there so it follows them.
  std::ptrdiff_t after = paneAt >= 0 ? paneAt : findRecord(recs, rtWindow2);
  if (after < 0) after = static_cast<std::ptrdiff_t>(recs.size()) - 2;
  while (after + 1 < static_cast<std::ptrdiff_t>(recs.size()) && isSelection(recs[after + 1])) {
    ++after;
  }
  recs.insert(recs.begin() + after + 1, Record{rtSelection, selectionBody(pane, r, c)});
}

void TemplateWorkbook::freezeRows(std::int32_t rows) {
  Impl& m = *m_impl;
  std::vector<KeptRecord>& recs = m.activeSheet().records;
  Record* window2 = recordAt(recs, findRecord(recs, rtWindow2));
  if (window2 == nullptr || window2->data.size() < 2) {
    throw ESheetError("The sheet has no window settings");
  }
  std::uint16_t flags = get16(window2->data.data());
  set16(window2->data.data(), flags | 0x0008 | 0x0100);  // fFrozen, fFrozenNoSplit
  // Every old PANE and SELECTION goes, so no earlier split remains; WINDOW2 is found again because
  // erasing shifted its index.
  recs.erase(std::remove_if(recs.begin(), recs.end(),
                            [](const KeptRecord& item) {
                              const Record* r = std::get_if<Record>(&item);
                              return r != nullptr && (r->type == rtPane || r->type == rtSelection);
                            }),
             recs.end());
  std::ptrdiff_t w2 = findRecord(recs, rtWindow2);
  Bytes pane;
  ByteWriter w(pane);
  // Vertical split 0, horizontal split after `rows` rows, the bottom pane starting at row `rows`,
  // column 0, active pane 2 (bottom left), then one reserved byte.
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(rows));
  w.u16(static_cast<std::uint16_t>(rows));
  w.u16(0);
  w.u8(2);
  w.u8(0);
  // One selection per pane: A1 in the top one, and the first unfrozen row in the bottom one, e.g.
  // rows 1 selects row index 1, the sheet's row 2.
  std::vector<KeptRecord> added{
      Record{rtPane, pane}, Record{rtSelection, selectionBody(3, 0, 0)},
      Record{rtSelection, selectionBody(2, static_cast<std::uint16_t>(rows), 0)}};
  recs.insert(recs.begin() + w2 + 1, added.begin(), added.end());
}

// ---- AutoFit ----

double TemplateWorkbook::Impl::cellPixels(const Cell& c, int defaultHeight) {
  const CellFormats& formats = model.formats;
  const SharedStrings& sst = model.sst;
  switch (c.kind) {
    case CellKind::Sst: {
      // A ref outside the table measures 0.
      if (c.ref >= sst.count()) return 0;
      // Grown as the table grows; -1 marks a string not yet measured in that face.
      if (sstWidths.size() < sst.count()) sstWidths.resize(sst.count(), {-1.0f, -1.0f});
      const bool bold = formats.faceOfXf(c.xf).bold;
      // Measured once per string and face in the default font height, then scaled to the cell's
      // own font, so sizes share one measurement.
      float& w = sstWidths[c.ref][bold ? 1 : 0];
      if (w < 0) {
        sst.text16(c.ref, scratch);
        w = static_cast<float>(textWidthPixels(std::u16string_view(scratch), bold, defaultHeight));
      }
      return scaledToFont(formats, c.xf, w);
    }
    case CellKind::Number:
    case CellKind::Rk:
      // Numbers are measured as shown with the cell's format.
      return numberWidths(formats, c.xf, numberValue(c));
    default:
      return 0;
  }
}

void TemplateWorkbook::autoFitColumns(const std::function<bool()>& interrupted) {
  Impl& m = *m_impl;
  SheetModel& s = m.activeSheet();
  const SharedStrings& sst = m.model.sst;
  const int defaultHeight = m.model.formats.defaultFontHeight();
  ColumnFit fit(kXlsColumns, filterAreaOf(m.model, m.model.active));
  // Reset for each run, since its widths belong to one sheet.
  m.numberWidths = NumberWidths();
  for (std::size_t r = 0; r < s.cells.rowCount(); ++r) {
    // Polled every 4096 rows; throwing here leaves the columns as they were, since widths are
    // written only after the loop.
    if ((r + 1) % 4096 == 0 && interrupted && interrupted()) {
      throw EInterrupted("Fitting the columns was interrupted");
    }
    for (const Cell& c : s.cells.rows()[r]) {
      // Blank and Kept cells add nothing to a column's width.
      if (c.kind == CellKind::Blank || c.kind == CellKind::Kept) continue;
      // An empty text shows nothing, like an empty cell.
      if (c.kind == CellKind::Sst && (c.ref >= sst.count() || sst.empty(c.ref))) continue;
      fit.add(static_cast<std::uint32_t>(r), c.col, m.cellPixels(c, defaultHeight));
    }
  }
  fit.forEachWidth(defaultHeight, [&](std::size_t c, std::uint16_t width) {
    Column& col = s.columns[c];
    // A column without a COLINFO entry gets one with the default cell format and no flags; an
    // existing one keeps its format and flags.
    if (!col.present) col = Column{true, 0, kDefaultCellXf, 0};
    col.width = width;
    col.flags = static_cast<std::uint16_t>(col.flags | 0x0002 | 0x0004);  // fUserSet, fBestFit
  });
}

// ---- saving ----

biff8::Bytes TemplateWorkbook::workbookStream() const { return writeWorkbookStream(m_impl->model); }

void TemplateWorkbook::save(const std::filesystem::path& path,
                            const std::function<bool()>& interrupted) const {
  // Built before the file is touched, so a failing writer leaves the summary stream as it was.
  Bytes stream = workbookStream();
  Impl& m = *m_impl;
  // The template's properties but for its times, which are this workbook's.
  const Bytes* summary = m.file.streamData(kSummaryInformationStream);
  m.file.setStream(kSummaryInformationStream,
                   withSummaryTimes(summary ? *summary : Bytes(), m.created, documentTime()));
  // Release empties the stream's bytes on leaving, whether saving returns or throws.
  CfbEntry& entry = m.file.setStream("Workbook", std::move(stream));
  // The stream is rebuilt from the cell table for every save; release it afterwards.
  struct Release {
    CfbEntry& e;
    ~Release() { Bytes().swap(e.data); }
  } release{entry};
  try {
    // Save errors are rethrown as the workbook's own exception types.
    m.file.saveAtomically(path, interrupted);
  } catch (const ESaveInterrupted& e) {
    throw EInterrupted(e.what());
  } catch (const ECompoundFileError& e) {
    throw ESheetError(e.what());
  }
}

}  // namespace sheet
