#include "sheet/streamed_workbook.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "common/temporary_file.h"
#include "common/utf8.h"
#include "sheet/atomic_save.h"
#include "sheet/csv_writer.h"
#include "sheet/numeric_locale.h"
#include "sheet/ods_writer.h"
#include "sheet/spreadsheet.h"
#include "sheet/xlsx_writer.h"

namespace sheet {

using namespace biff8;

namespace {

// The number of UTF-16 code units of a UTF-8 text, the unit a cell's length is counted in.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  common::forEachCodePoint(utf8, [&](char32_t c) { units += c >= 0x10000 ? 2 : 1; });
  return units;
}

// XLUnicodeString ([MS-XLS] 2.5.294) at `at`: count (2), high-byte flag (1), characters.
std::string unicodeStringAt(std::span<const std::uint8_t> d, std::size_t at) {
  if (at + 3 > d.size()) return {};
  const std::size_t count = get16(&d[at]);
  const bool wide = d[at + 2] & 1;
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t p = at + 3 + i * (wide ? 2 : 1);
    if (p + (wide ? 2 : 1) > d.size()) break;
    text.push_back(wide ? get16(&d[p]) : d[p]);
  }
  return utf16ToUtf8(text);
}

// The value a template's kept cell shows (its records as read: a formula with what follows it, a
// boolean or error, an inline text). A formula keeps only its last value: an .xlsx written here
// carries no formulas.
void keptValue(const std::vector<std::uint8_t>& records, StreamedCell& cell) {
  cell.kind = StreamedKind::Blank;
  if (records.size() < 4) return;
  const std::uint16_t type = get16(records.data());
  const std::size_t length = std::min<std::size_t>(get16(records.data() + 2), records.size() - 4);
  const std::span<const std::uint8_t> body(records.data() + 4, length);
  switch (type) {
    case rtFormula: {
      if (body.size() < 14) return;
      if (get16(&body[12]) != 0xFFFF) {
        std::uint64_t bits = get64(&body[6]);
        std::memcpy(&cell.number, &bits, sizeof cell.number);
        cell.kind = StreamedKind::Number;
        return;
      }
      switch (body[6]) {
        case 0: {  // a text, in the STRING record that follows
          const std::size_t next = 4 + length;
          if (next + 4 <= records.size() && get16(&records[next]) == rtString) {
            const std::size_t size =
                std::min<std::size_t>(get16(&records[next + 2]), records.size() - next - 4);
            cell.text = unicodeStringAt({records.data() + next + 4, size}, 0);
            cell.kind = StreamedKind::Text;
          }
          return;
        }
        case 1:
          cell.kind = StreamedKind::Boolean;
          cell.number = body[8] != 0;
          return;
        case 2:
          cell.kind = StreamedKind::Error;
          cell.number = body[8];
          return;
        case 3:
          cell.kind = StreamedKind::Text;
          cell.text.clear();
          return;
        default:
          return;
      }
    }
    case rtBoolErr:
      if (body.size() < 8) return;
      cell.kind = body[7] ? StreamedKind::Error : StreamedKind::Boolean;
      cell.number = body[6];
      return;
    case rtLabel:
    case rtRString:
      cell.kind = StreamedKind::Text;
      cell.text = unicodeStringAt(body, 6);
      return;
    default:
      return;
  }
}

// The auto-filter of a sheet as saved: the template's area, grown down to the last row with
// cells when it ends above it, and right to the last heading of its first row.
CellArea grownFilter(CellArea area, std::optional<std::uint32_t> lastRow,
                     std::optional<std::uint16_t> lastHeading) {
  if (lastRow && *lastRow > area.lastRow) area.lastRow = *lastRow;
  if (lastHeading && *lastHeading > area.lastCol) area.lastCol = *lastHeading;
  return area;
}

}  // namespace

StreamedWorkbook::StreamedWorkbook(TemplateModel model, std::int32_t fileFormat)
    : m_model(std::move(model)),
      m_format(fileFormat),
      m_created(documentTime()),
      m_spool(common::TemporaryFolderBase()),
      m_fit(std::size_t(kXlsxLastColumn) + 1, filterAreaOf(m_model, m_model.active)) {
  if (std::optional<CellArea> filter = filterAreaOf(m_model, m_model.active)) {
    m_filterTop = filter->firstRow;
  }
}

std::int32_t StreamedWorkbook::fileFormat() const { return m_format; }

void StreamedWorkbook::checkCell(std::int32_t row, std::int32_t column) const {
  const SheetSize size = SheetSizeOf(m_format);
  if (row < 1 || row > size.rows || column < 1 || column > size.columns) {
    throwOutsideSheet(row, column, size.rows, size.columns);
  }
}

// ---- the row being written ----

StreamedCell& StreamedWorkbook::cell(std::int32_t row, std::int32_t column) {
  checkCell(row, column);
  if (!activeSheet().worksheet) throw ESheetError("The active sheet is not a worksheet");
  const auto r = static_cast<std::uint32_t>(row - 1);
  const auto c = static_cast<std::uint16_t>(column - 1);
  moveTo(r);
  std::vector<StreamedCell>& cells = m_row.cells;
  // Rows are mostly written left to right: look from the end.
  auto it = cells.end();
  while (it != cells.begin() && (it - 1)->col >= c) --it;
  if (it != cells.end() && it->col == c) return *it;
  StreamedCell fresh;
  fresh.col = c;
  fresh.xf = newCellXf(r, c);
  if (m_filterTop && r == *m_filterTop && (!m_lastHeading || c > *m_lastHeading)) m_lastHeading = c;
  return *cells.insert(it, std::move(fresh));
}

void StreamedWorkbook::moveTo(std::uint32_t row) {
  if (m_writing) {
    if (row == m_row.row) return;
    if (row < m_row.row) {
      throw ESheetError("Row " + std::to_string(row + 1) + " cannot be written after row " +
                        std::to_string(m_row.row + 1) + ": the rows of this " +
                        FileFormatName(m_format) + " are written from the top down");
    }
    spool(m_row);
  }
  const SheetModel& s = activeSheet();
  const std::size_t above = std::min<std::size_t>(row, s.cells.rowCount());
  for (; m_templateRows < above; ++m_templateRows) {
    if (s.cells.rowHasCells(m_templateRows)) spool(templateRow(s, m_templateRows));
  }
  if (m_templateRows <= row && s.cells.rowHasCells(row)) {
    m_row = templateRow(s, row);
  } else {
    m_row.row = row;
    m_row.cells.clear();
  }
  m_templateRows = std::max<std::size_t>(m_templateRows, std::size_t(row) + 1);
  m_writing = true;
}

void StreamedWorkbook::spool(const StreamedRow& row) {
  if (row.cells.empty()) return;
  measure(row, m_fit);
  for (auto c = row.cells.rbegin(); c != row.cells.rend(); ++c) {
    if (c->kind != StreamedKind::Blank) {
      m_valueColumns = std::max<std::uint32_t>(m_valueColumns, std::uint32_t(c->col) + 1);
      break;
    }
  }
  m_spool.append(row);
}

StreamedRow StreamedWorkbook::templateRow(const SheetModel& sheet, std::size_t row) const {
  StreamedRow out;
  out.row = static_cast<std::uint32_t>(row);
  if (row >= sheet.cells.rowCount()) return out;
  for (const Cell& c : sheet.cells.rows()[row]) {
    StreamedCell& x = out.cells.emplace_back();
    x.col = c.col;
    x.xf = c.xf;
    switch (c.kind) {
      case CellKind::Blank:
        break;
      case CellKind::Sst:
        if (c.ref < m_model.sst.count()) {
          std::u16string text;
          m_model.sst.text16(c.ref, text);
          x.text = utf16ToUtf8(text);
        }
        x.kind = StreamedKind::Text;
        break;
      case CellKind::Number:
      case CellKind::Rk:
        x.kind = StreamedKind::Number;
        x.number = numberValue(c);
        break;
      case CellKind::Kept:
        keptValue(sheet.cells.kept(c.ref), x);
        break;
    }
  }
  return out;
}

// As the .xls AutoFit: texts and numbers count, an empty text, booleans and errors do not.
void StreamedWorkbook::measure(const StreamedRow& row, ColumnFit& fit) const {
  const CellFormats& formats = m_model.formats;
  for (const StreamedCell& c : row.cells) {
    if (c.kind == StreamedKind::Text && !c.text.empty()) {
      fit.add(row.row, c.col, textPixelsInFont(formats, c.xf, c.text));
    } else if (c.kind == StreamedKind::Number) {
      fit.add(row.row, c.col, numberPixels(formats, c.xf, c.number));
    }
  }
}

// Columns past the template's last one (the .xls sheet's 256) take its entry, so that the sheet
// goes on as it looks.
std::uint16_t StreamedWorkbook::newCellXf(std::uint32_t row, std::uint32_t col) const {
  const SheetModel& s = activeSheet();
  const auto biffCol = static_cast<std::uint16_t>(std::min<std::uint32_t>(col, kXlsColumns - 1));
  if (row <= 0xFFFF) return s.defaultXf(static_cast<std::uint16_t>(row), biffCol);
  return s.columns[biffCol].present ? s.columns[biffCol].xf : kDefaultCellXf;
}

// ---- cell operations ----

void StreamedWorkbook::setText(std::int32_t row, std::int32_t column, std::string_view utf8) {
  // A .csv file is text: no cell limit applies, and a long path is kept whole there.
  if (utf8.size() > kMaxCellText && m_format != xlCSVUTF8) {
    checkTextLength(row, column, utf16Length(utf8));
  }
  StreamedCell& c = cell(row, column);
  c.kind = StreamedKind::Text;
  c.text.assign(utf8);
}

void StreamedWorkbook::setDate(std::int32_t row, std::int32_t column, double serial) {
  checkDate(row, column, serial);
  StreamedCell& c = cell(row, column);
  c.xf = m_model.formats.forDate(c.xf);
  c.kind = StreamedKind::Number;
  c.number = serial;
}

void StreamedWorkbook::setNumber(std::int32_t row, std::int32_t column, double value) {
  checkNumber(row, column, value);
  StreamedCell& c = cell(row, column);
  c.kind = StreamedKind::Number;
  c.number = value;
}

void StreamedWorkbook::setNumberFormat(std::int32_t row, std::int32_t column,
                                       const std::string& code) {
  StreamedCell& c = cell(row, column);
  CellFormats& formats = m_model.formats;
  c.xf = formats.withNumberFormat(c.xf, formats.numberFormatIndex(code));
}

void StreamedWorkbook::setFontColor(std::int32_t row, std::int32_t column, std::int32_t color) {
  StreamedCell& c = cell(row, column);
  CellFormats& formats = m_model.formats;
  c.xf = formats.withFontColour(c.xf, formats.paletteIndex(color & 0xFFFFFF));
}

void StreamedWorkbook::setFontBold(std::int32_t row, std::int32_t column, bool bold) {
  StreamedCell& c = cell(row, column);
  c.xf = m_model.formats.withBold(c.xf, bold);
}

void StreamedWorkbook::select(std::int32_t row, std::int32_t column) {
  checkCell(row, column);
  m_selection.emplace(static_cast<std::uint32_t>(row - 1), static_cast<std::uint16_t>(column - 1));
}

// The widest values among the spooled rows are known already; the row being written and the
// template's rows below it are measured now, which takes no time worth interrupting.
void StreamedWorkbook::autoFitColumns(const std::function<bool()>&) {
  ColumnFit fit = m_fit;
  if (m_writing) measure(m_row, fit);
  const SheetModel& s = activeSheet();
  for (std::size_t r = m_templateRows; r < s.cells.rowCount(); ++r) {
    if (s.cells.rowHasCells(r)) measure(templateRow(s, r), fit);
  }
  SheetModel& sheet = activeSheet();
  fit.forEachWidth(m_model.formats.defaultFontHeight(), [&](std::size_t c, std::uint16_t width) {
    Column& col = c < kXlsColumns ? sheet.columns[c] : m_wideColumns[static_cast<std::uint16_t>(c)];
    if (!col.present) {
      const Column& last = sheet.columns[kXlsColumns - 1];
      col = c >= kXlsColumns && last.present ? last : Column{true, 0, kDefaultCellXf, 0};
    }
    col.width = width;
    col.flags = static_cast<std::uint16_t>(col.flags | 0x0002 | 0x0004);  // fUserSet, fBestFit
  });
}

// ---- saving ----

std::uint32_t StreamedWorkbook::valueColumns() const {
  std::uint32_t columns = m_valueColumns;
  auto add = [&columns](const StreamedRow& row) {
    for (const StreamedCell& c : row.cells) {
      if (c.kind != StreamedKind::Blank) columns = std::max<std::uint32_t>(columns, c.col + 1u);
    }
  };
  if (m_writing) add(m_row);
  const SheetModel& s = activeSheet();
  for (std::size_t r = m_templateRows; r < s.cells.rowCount(); ++r) {
    if (s.cells.rowHasCells(r)) add(templateRow(s, r));
  }
  return columns;
}

void StreamedWorkbook::save(const std::filesystem::path& path,
                        const std::function<bool()>& interrupted) const {
  auto writeSheets = [&](auto& writer) {
    for (int i = 0; i < static_cast<int>(m_model.sheets.size()); ++i) {
      if (interrupted && interrupted()) {
        throw ESaveInterrupted(path.string() + ": save interrupted");
      }
      writeSheet(writer, i);
    }
    writer.close();
  };
  const DocumentProperties properties{m_model.title, m_created, documentTime()};
  const CNumbersOnThisThread pointForDecimals;  // libxlsxwriter formats with printf
  try {
    saveAtomically(
        path,
        [&](int fd, const std::filesystem::path& temporaryPath) {
          if (m_format == xlOpenDocumentSpreadsheet) {
            OdsWriter writer(fd, common::TemporaryFolderBase(), m_model.formats, properties);
            writeSheets(writer);
          } else if (m_format == xlCSVUTF8) {
            // A CSV file holds one sheet: the one the catalogue is written to.
            CsvWriter writer(fd, m_model.formats, valueColumns());
            if (interrupted && interrupted()) {
              throw ESaveInterrupted(path.string() + ": save interrupted");
            }
            writeSheet(writer, m_model.active);
            writer.close();
          } else {
            // libxlsxwriter opens the file by name when it writes it: the descriptor's name in
            // /proc stays the file's wherever its folder is moved meanwhile.
            const std::filesystem::path byDescriptor = "/proc/self/fd/" + std::to_string(fd);
            std::error_code ec;
            XlsxWriter writer(std::filesystem::exists(byDescriptor, ec) ? byDescriptor
                                                                       : temporaryPath,
                              common::TemporaryFolderBase(), m_model.formats, properties);
            writeSheets(writer);
          }
        },
        interrupted);
  } catch (const ESaveInterrupted& e) {
    throw EInterrupted(e.what());
  } catch (const ESaveError& e) {
    throw ESheetError(e.what());
  }
}

// Sheets without a cell table (charts, macro sheets) are not carried into the .xlsx.
template <SheetWriter Writer>
void StreamedWorkbook::writeSheet(Writer& writer, int index) const {
  const SheetModel& s = m_model.sheets[static_cast<std::size_t>(index)];
  if (!s.worksheet) return;
  const bool active = index == m_model.active;
  writer.addSheet(sheetNameOf(m_model, index));
  writer.setDefaultRowHeight(s.defaultRowHeight);

  // Column entries in runs of equal ones; past the template's last column, its entry goes on.
  auto entry = [&](std::uint32_t c) -> const Column& {
    if (c < kXlsColumns) return s.columns[c];
    if (active) {
      auto wide = m_wideColumns.find(static_cast<std::uint16_t>(c));
      if (wide != m_wideColumns.end()) return wide->second;
    }
    return s.columns[kXlsColumns - 1];
  };
  for (std::uint32_t c = 0; c <= kXlsxLastColumn;) {
    std::uint32_t e = c;
    while (e < kXlsxLastColumn && entry(e + 1) == entry(c)) ++e;
    if (entry(c).present) {
      writer.setColumns(static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(e), entry(c));
    }
    c = e + 1;
  }

  // Rows in order: each one's ROW record first, also for a row without cells.
  auto rowRecord = s.rowRecords.begin();
  std::optional<std::uint32_t> lastRowWithCells;
  auto write = [&](const StreamedRow& row) {
    for (; rowRecord != s.rowRecords.end() && rowRecord->first <= row.row; ++rowRecord) {
      writer.setRow(rowRecord->first, rowRecord->second);
    }
    for (const StreamedCell& c : row.cells) writer.writeCell(row.row, c);
    if (!row.cells.empty()) lastRowWithCells = row.row;
  };
  if (active) {
    RowSpool::Reader spooled(m_spool);
    StreamedRow row;
    while (spooled.next(row)) write(row);
    if (m_writing) write(m_row);
    for (std::size_t r = m_templateRows; r < s.cells.rowCount(); ++r) {
      if (s.cells.rowHasCells(r)) write(templateRow(s, r));
    }
  } else {
    for (std::size_t r = 0; r < s.cells.rowCount(); ++r) {
      if (s.cells.rowHasCells(r)) write(templateRow(s, r));
    }
  }
  for (; rowRecord != s.rowRecords.end(); ++rowRecord) {
    writer.setRow(rowRecord->first, rowRecord->second);
  }

  // WINDOW2 ([MS-XLS] 2.4.346): gridlines shown 0x0002, panes frozen 0x0008. PANE (2.4.189):
  // columns and rows left of and above the split, the first row and column scrolled to, the
  // active pane. SELECTION (2.4.248): its pane, then the active cell.
  const std::ptrdiff_t window2 = findRecord(s.records, rtWindow2);
  const std::ptrdiff_t pane = findRecord(s.records, rtPane);
  std::uint16_t windowFlags = 0x0002;
  if (window2 >= 0) {
    const Bytes& d = std::get<Record>(s.records[std::size_t(window2)]).data;
    if (d.size() >= 2) windowFlags = get16(d.data());
  }
  if (!(windowFlags & 0x0002)) writer.hideGridlines();
  std::uint8_t activePane = 3;
  if (pane >= 0) {
    const Bytes& d = std::get<Record>(s.records[std::size_t(pane)]).data;
    if (d.size() >= 9) {
      activePane = d[8];
      if (windowFlags & 0x0008)
        writer.freezePanes(get16(&d[2]), get16(&d[0]), get16(&d[4]), get16(&d[6]));
    }
  }
  if (active && m_selection) {
    writer.select(m_selection->first, m_selection->second);
  } else {
    for (const KeptRecord& item : s.records) {
      const Record* r = std::get_if<Record>(&item);
      if (r != nullptr && r->type == rtSelection && r->data.size() >= 5 &&
          r->data[0] == activePane) {
        writer.select(get16(&r->data[1]), get16(&r->data[3]));
        break;
      }
    }
  }
  if (std::optional<CellArea> filter = filterAreaOf(m_model, index)) {
    writer.autoFilter(active ? grownFilter(*filter, lastRowWithCells, m_lastHeading) : *filter);
  }
  if (active) writer.activate();
}

}  // namespace sheet
