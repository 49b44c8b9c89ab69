/*
 * Turns a BIFF8 workbook stream into a TemplateModel. GlobalsReader copies the global records from
 * BOF to EOF and collects the fonts, cell formats, palette, shared strings and number formats into
 * the model, leaving Rebuilt placeholders where those are to be written again. It then hands each
 * sheet's byte range to a SheetReader. SheetReader copies that sheet's records the same way,
 * moving cells, ROW records and COLINFO records into the sheet's cell table, row records and
 * columns, and marking their places with placeholders. The free functions that follow read the
 * finished model: a cell's default format, the span of rows, a sheet's auto-filter area and its
 * name.
 */
#include "sheet/template_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "sheet/spreadsheet.h"

namespace sheet {

using namespace biff8;

namespace {

constexpr std::uint16_t rtFilePass = 0x002F;
constexpr std::uint16_t rtStyleExt = 0x0892;

// Record types that hold one cell, or a run of cells in one row, each starting with its row and
// column.
bool isCellRecord(std::uint16_t t) {
  switch (t) {
    case rtBlank:
    case rtNumber:
    case rtLabelSst:
    case rtLabel:
    case rtRString:
    case rtBoolErr:
    case rtRk:
    case rtMulRk:
    case rtMulBlank:
    case rtFormula:
      return true;
    default:
      return false;
  }
}

// Records that go with the FORMULA record just before them; read() appends them to that cell's
// kept bytes instead of copying them as sheet records.
bool followsFormula(std::uint16_t t) {
  return t == rtString || t == rtShrFmla || t == rtArray || t == rtTable;
}

// Copies the body out of the stream into a Record that owns its bytes.
Record copyOf(const RecordView& r) { return {r.type, Bytes(r.data.begin(), r.data.end())}; }

// The index of the first placeholder equal to place, or -1 when there is none.
std::ptrdiff_t findPlace(const std::vector<KeptRecord>& records, Rebuilt place) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Rebuilt* p = std::get_if<Rebuilt>(&records[i]);
    if (p != nullptr && *p == place) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// The workbook globals: from BOF to EOF, then each sheet its BOUNDSHEET record points to.
class GlobalsReader {
 public:
  GlobalsReader(TemplateModel& model, std::span<const std::uint8_t> stream)
      : m_model(model), m_stream(stream), m_rd(stream, 0) {}
  void read();

 private:
  void readBof();
  // Reads one record; false after EOF.
  bool readRecord();
  void readPalette(std::span<const std::uint8_t> body);
  void readFormat(std::span<const std::uint8_t> body);
  // The shared strings and palette a template may lack get their places all the same.
  void placeMissing();

  TemplateModel& m_model;
  std::span<const std::uint8_t> m_stream;
  RecordReader m_rd;
  // Each sheet's stream offset, in BOUNDSHEET order, which is also the order of model.sheets.
  std::vector<std::uint32_t> m_sheetOffsets;
  bool m_sstSeen = false;
  bool m_paletteSeen = false;
  std::size_t m_afterLastStyle = 0;  // the place after the last STYLE or STYLEEXT record, or 0
};

// One sheet's substream, from its BOF to its EOF.
class SheetReader {
 public:
  SheetReader(SheetModel& sheet, std::span<const std::uint8_t> stream, std::size_t offset)
      : m_s(sheet), m_rd(stream, offset) {}
  void read();

 private:
  void readCell(const RecordView& r);
  // MULRK and MULBLANK: a run of cells in one row.
  void readCellRun(const RecordView& r);
  void readColumnInfo(const RecordView& r);
  void markCells();
  // A sheet whose records name no cells or columns gets their places beside its DIMENSIONS.
  void placeMissing();

  SheetModel& m_s;
  RecordReader m_rd;
  // The Cells placeholder is added once, where the first cell or ROW record appears.
  bool m_cellsMarked = false;
  bool m_colInfoMarked = false;
  // Set right after a FORMULA cell, so that its STRING, SHRFMLA, ARRAY or TABLE records join it.
  bool m_lastWasFormula = false;
};

void GlobalsReader::read() {
  readBof();
  while (readRecord()) {
  }
  CellFormats& formats = m_model.formats;
  // New cells fall back to kDefaultCellXf, so that index must name an XF that was read, and there
  // must be at least one font.
  if (formats.fonts().empty() || formats.xfs().size() <= kDefaultCellXf) {
    throw ESheetError("the workbook lacks its fonts or cell formats");
  }
  if (m_sheetOffsets.empty()) throw ESheetError("the workbook has no sheet");
  placeMissing();
  int& active = m_model.active;
  // A WINDOW1 active-sheet index outside the sheet list, or a missing WINDOW1, makes the first
  // sheet active.
  if (active < 0 || active >= static_cast<int>(m_sheetOffsets.size())) active = 0;
  formats.indexTemplate();

  // Each sheet is read from its offset up to the next sheet's (or the stream's end), so no byte is
  // read twice: sheets that share or overlap their places, as only damage makes them, are refused
  // rather than read again and again.
  const std::size_t globalsEnd = m_rd.position();
  std::vector<std::uint32_t> starts = m_sheetOffsets;
  std::sort(starts.begin(), starts.end());
  if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) {
    throw ESheetError("two sheets start at the same place in the workbook");
  }
  if (starts.front() < globalsEnd) {
    throw ESheetError("a sheet starts inside the workbook's global records");
  }
  if (starts.back() >= m_stream.size()) {
    throw ESheetError("a sheet lies past the end of the workbook");
  }
  for (std::uint32_t offset : m_sheetOffsets) {
    // The next higher start bounds this sheet: with sheets at 2000 and 5000 in a 9000-byte stream,
    // the first is read within 2000 to 5000 and the second within 5000 to 9000.
    const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    const std::size_t end = next == starts.end() ? m_stream.size() : *next;
    // The reader is given only the stream up to end; sheets are appended in BOUNDSHEET order, so a
    // sheet's index matches its BOUNDSHEET's position.
    SheetReader(m_model.sheets.emplace_back(), m_stream.first(end), offset).read();
  }
}

void GlobalsReader::readBof() {
  // Anything but a BOF of at least 4 bytes with the expected version and type words is refused; an
  // accepted BOF becomes the first global record.
  RecordView bof = m_rd.next();
  if (bof.type != rtBof || bof.data.size() < 4 || get16(bof.data.data()) != 0x0600 ||
      get16(bof.data.data() + 2) != 0x0005) {
    throw ESheetError("the workbook is not in the Excel 97-2003 (BIFF8) format");
  }
  m_model.globals.push_back(copyOf(bof));
}

bool GlobalsReader::readRecord() {
  std::vector<KeptRecord>& globals = m_model.globals;
  CellFormats& formats = m_model.formats;
  if (m_rd.atEnd()) throw ESheetError("the workbook's global records have no end");
  RecordView r = m_rd.next();
  // Cases that return early are not copied into globals: fonts, XFs, palette and shared strings go
  // to the model and leave a placeholder, while TEMPLATE and EXTSST are dropped.
  switch (r.type) {
    case rtFilePass:
      throw ESheetError("the workbook is password-protected");
    case rtTemplate:  // the new workbook is not a template any more
    case rtExtSst:    // rebuilt with the shared strings
      return true;
    case rtFont:
      if (r.data.size() < 16) throw ESheetError("damaged FONT record");
      // The placeholder is added only at the first FONT, so all fonts are written back where that
      // first one stood; XFs are handled the same way.
      if (formats.fonts().empty()) globals.emplace_back(Rebuilt::Fonts);
      formats.addTemplateFont(Bytes(r.data.begin(), r.data.end()));
      return true;
    case rtXf:
      if (r.data.size() < 20) throw ESheetError("damaged XF record");
      if (formats.xfs().empty()) globals.emplace_back(Rebuilt::Xfs);
      formats.addTemplateXf(Bytes(r.data.begin(), r.data.end()));
      return true;
    case rtPalette:
      readPalette(r.data);
      globals.emplace_back(Rebuilt::Palette);
      return true;
    case rtSst: {
      std::vector<std::span<const std::uint8_t>> bodies{r.data};
      while (m_rd.peekType() == rtContinue) bodies.push_back(m_rd.next().data);
      m_model.sst.load(bodies);
      globals.emplace_back(Rebuilt::SharedStrings);
      m_sstSeen = true;
      return true;
    }
    case rtFormat:
      readFormat(r.data);
      break;
    case rtBoundSheet:
      if (r.data.size() < 8) throw ESheetError("damaged BOUNDSHEET record");
      m_sheetOffsets.push_back(get32(r.data.data()));
      break;
    case rtWindow1:
      // The active sheet's index is the 16-bit word at byte 10.
      if (r.data.size() >= 12) m_model.active = get16(r.data.data() + 10);
      break;
    default:
      break;
  }
  // The record is about to get the index globals.size(), so the value stored is the place right
  // after it.
  if (r.type == rtStyle || r.type == rtStyleExt) m_afterLastStyle = globals.size() + 1;
  globals.push_back(copyOf(r));
  // EOF is copied like any other record and then ends the loop.
  return r.type != rtEof;
}

// PALETTE ([MS-XLS] 2.4.188): a count, then 4 bytes per colour (red, green, blue, unused).
void GlobalsReader::readPalette(std::span<const std::uint8_t> body) {
  // Starting from the current palette keeps the values of entries that a short record does not
  // cover. Each entry is packed as red, green, blue from high to low: bytes 12 34 56 00 give
  // 0x123456.
  std::array<std::uint32_t, 56> palette = m_model.formats.palette();
  std::size_t n = body.size() >= 2 ? get16(body.data()) : 0;
  for (std::size_t i = 0; i < n && i < 56 && 2 + 4 * i + 3 <= body.size(); ++i) {
    const std::uint8_t* p = &body[2 + 4 * i];
    palette[i] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  m_model.formats.setTemplatePalette(palette);
  m_paletteSeen = true;
}

// FORMAT ([MS-XLS] 2.4.126): the number format's index and its code as an XLUnicodeString.
void GlobalsReader::readFormat(std::span<const std::uint8_t> body) {
  // Bit 0 of the flag byte selects 2-byte characters; a body shorter than its count of characters
  // gives a shorter code instead of an error.
  if (body.size() < 5) return;
  std::uint16_t ifmt = get16(body.data());
  std::size_t cch = get16(body.data() + 2);
  bool wide = body[4] & 1;
  std::u16string code;
  for (std::size_t i = 0; i < cch; ++i) {
    std::size_t at = 5 + i * (wide ? 2 : 1);
    if (at + (wide ? 2 : 1) > body.size()) break;
    code.push_back(wide ? get16(&body[at]) : body[at]);
  }
  m_model.formats.setFormatCode(ifmt, utf16ToUtf8(code));
}

void GlobalsReader::placeMissing() {
  std::vector<KeptRecord>& globals = m_model.globals;
  // The shared strings go just before the final EOF.
  if (!m_sstSeen) globals.insert(globals.end() - 1, Rebuilt::SharedStrings);
  if (!m_paletteSeen) {
    // Where Excel writes it: after the styles, else after the cell formats.
    std::size_t at = m_afterLastStyle
                         ? m_afterLastStyle
                         : static_cast<std::size_t>(findPlace(globals, Rebuilt::Xfs)) + 1;
    globals.insert(globals.begin() + static_cast<std::ptrdiff_t>(at), Rebuilt::Palette);
  }
}

void SheetReader::read() {
  RecordView bof = m_rd.next();
  if (bof.type != rtBof) throw ESheetError("a sheet does not start with a BOF record");
  m_s.records.push_back(copyOf(bof));
  // depth counts nested BOF and EOF pairs, such as an embedded chart's substream; records inside a
  // nested substream are copied as they are and never read as cells.
  int depth = 1;
  while (depth > 0) {
    if (m_rd.atEnd()) throw ESheetError("a sheet has no end");
    RecordView r = m_rd.next();
    if (r.type == rtBof) ++depth;
    if (r.type == rtEof) --depth;
    if (depth > 1) {
      m_s.records.push_back(copyOf(r));
      continue;
    }
    // STRING, SHRFMLA, ARRAY and TABLE records belong to the formula cell kept just before.
    if (m_lastWasFormula && followsFormula(r.type)) {
      appendRecord(m_s.cells.kept(m_s.cells.lastKept()), r.type, r.data);
      continue;
    }
    // Any other record ends the records that belong to a formula.
    m_lastWasFormula = false;
    // Cell records under 6 bytes fall through to the switch and are copied as plain records.
    if (isCellRecord(r.type) && r.data.size() >= 6) {
      markCells();
      readCell(r);
      continue;
    }
    const std::uint8_t* d = r.data.data();
    switch (r.type) {
      case rtIndex:
      case rtDbCell:
        continue;  // rebuilt when saving
      case rtRow:
        if (r.data.size() >= 16) {
          markCells();
          // The first 16 bytes are kept by row number; a later ROW record for the same row
          // replaces the earlier one.
          std::copy(d, d + 16, m_s.rowRecords[get16(d)].begin());
        }
        continue;
      case rtColInfo:
        readColumnInfo(r);
        continue;
      case rtDimensions:
        // A DIMENSIONS record marks the sheet as a worksheet; the record itself is rebuilt when
        // saving.
        m_s.worksheet = true;
        m_s.records.emplace_back(Rebuilt::Dimensions);
        continue;
      case rtDefaultRowHeight:
        // The default row height is the word at byte 2.
        if (r.data.size() >= 4) m_s.defaultRowHeight = get16(d + 2);
        break;
      default:
        break;
    }
    m_s.records.push_back(copyOf(r));
  }
  placeMissing();
}

void SheetReader::markCells() {
  if (m_cellsMarked) return;
  m_s.records.emplace_back(Rebuilt::Cells);
  m_cellsMarked = true;
}

void SheetReader::readCell(const RecordView& r) {
  const std::uint8_t* d = r.data.data();
  const std::size_t n = r.data.size();
  std::uint16_t row = get16(d);
  std::uint16_t col = get16(d + 2);
  if (col >= kXlsColumns) return;  // not addressable in BIFF8; dropped
  if (r.type == rtMulRk || r.type == rtMulBlank) {
    readCellRun(r);
    return;
  }
  Cell c;
  c.col = col;
  c.xf = get16(d + 4);
  if (r.type == rtBlank) {
    c.kind = CellKind::Blank;
  } else if (r.type == rtLabelSst && n >= 10) {
    c.kind = CellKind::Sst;
    c.ref = get32(d + 6);
  } else if (r.type == rtNumber && n >= 14) {
    c.kind = CellKind::Number;
    std::uint64_t bits = get64(d + 6);
    std::memcpy(&c.num, &bits, sizeof c.num);
  } else if (r.type == rtRk && n >= 10) {
    c.kind = CellKind::Rk;
    c.ref = get32(d + 6);
  } else {
    Bytes kept;
    appendRecord(kept, r.type, r.data);
    c.kind = CellKind::Kept;
    c.ref = m_s.cells.keep(std::move(kept));
    m_lastWasFormula = r.type == rtFormula;
  }
  m_s.cells.put(row, c);
}

void SheetReader::readCellRun(const RecordView& r) {
  const std::uint8_t* d = r.data.data();
  const std::size_t n = r.data.size();
  std::uint16_t row = get16(d);
  std::uint16_t col = get16(d + 2);
  std::size_t width = r.type == rtMulRk ? 6 : 2;
  // Each entry must fit, along with the run's trailing 2-byte word: a 22-byte MULRK gives 2 cells,
  // since a third would need 24 bytes.
  for (std::size_t i = 0; 4 + (i + 1) * width + 2 <= n && col + i < kXlsColumns; ++i) {
    const std::uint8_t* p = d + 4 + i * width;
    Cell c;
    c.col = static_cast<std::uint16_t>(col + i);
    c.xf = get16(p);
    if (r.type == rtMulRk) {
      c.kind = CellKind::Rk;
      c.ref = get32(p + 2);
    }
    m_s.cells.put(row, c);
  }
}

void SheetReader::readColumnInfo(const RecordView& r) {
  // The placeholder goes where the first COLINFO stands, even when that record is too short to
  // read.
  if (!m_colInfoMarked) {
    m_s.records.emplace_back(Rebuilt::ColumnInfo);
    m_colInfoMarked = true;
  }
  if (r.data.size() < 10) return;
  const std::uint8_t* d = r.data.data();
  std::uint16_t first = get16(d), last = get16(d + 2);
  // The range is inclusive and clipped to kXlsColumns; a first column past the last one gives no
  // columns.
  for (std::uint32_t c = first; c <= last && c < kXlsColumns; ++c) {
    m_s.columns[c] = Column{true, get16(d + 4), get16(d + 6), get16(d + 8)};
  }
}

// Only worksheets get these places. Cells is inserted first, after DIMENSIONS, so the dimensions
// index still holds when ColumnInfo is inserted before it; in the other order Cells would land
// before DIMENSIONS.
void SheetReader::placeMissing() {
  if (!m_s.worksheet) return;
  std::vector<KeptRecord>& records = m_s.records;
  const std::ptrdiff_t dimensions = findPlace(records, Rebuilt::Dimensions);
  if (!m_cellsMarked) records.insert(records.begin() + dimensions + 1, Rebuilt::Cells);
  if (!m_colInfoMarked) records.insert(records.begin() + dimensions, Rebuilt::ColumnInfo);
}

}  // namespace

// The index of the first copied record of this type, or -1 when there is none.
std::ptrdiff_t findRecord(const std::vector<KeptRecord>& records, std::uint16_t type) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record* r = std::get_if<Record>(&records[i]);
    if (r != nullptr && r->type == type) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::uint16_t SheetModel::defaultXf(std::uint16_t row, std::uint16_t col) const {
  auto it = rowRecords.find(row);
  // When the flag bit at byte 12 of the row's record is set, the row's format is the low 12 bits
  // of the word at byte 14.
  if (it != rowRecords.end() && (it->second[12] & 0x80)) {
    return get16(it->second.data() + 14) & 0x0FFF;
  }
  if (columns[col].present) return columns[col].xf;
  return kDefaultCellXf;
}

// Covers both cells and row records: with 10 rows of cells and a ROW record for row 19, the span
// is 20.
std::size_t SheetModel::rowSpan() const {
  return std::max<std::size_t>(
      cells.rowCount(), rowRecords.empty() ? 0 : std::size_t(rowRecords.rbegin()->first) + 1);
}

TemplateModel readTemplate(std::span<const std::uint8_t> workbookStream) {
  TemplateModel model;
  GlobalsReader(model, workbookStream).read();
  return model;
}

// Returns the offset of the formula's first token in a NAME body; for a name of one 1-byte
// character that offset is 16.
std::optional<std::size_t> filterReferenceAt(std::span<const std::uint8_t> d, int sheet) {
  // Built-in (fBuiltin 0x0020), a one-character name, scoped to the sheet (itab counts from 1).
  if (d.size() < 15 || !(get16(d.data()) & 0x0020) || d[3] != 1 ||
      get16(d.data() + 8) != sheet + 1) {
    return std::nullopt;
  }
  const bool wide = d[14] & 1;
  const std::size_t nameEnd = 15 + (wide ? 2 : 1);
  const std::uint16_t cce = get16(d.data() + 4);
  const bool isFilter = nameEnd <= d.size() && d[15] == 0x0D;  // 0x0D: _FilterDatabase
  // The formula is one area reference (PtgArea3d, in any of its three classes).
  if (!isFilter || cce < 11 || nameEnd + 11 > d.size() ||
      (d[nameEnd] != 0x3B && d[nameEnd] != 0x5B && d[nameEnd] != 0x7B)) {
    return std::nullopt;
  }
  return nameEnd;
}

// Only the first matching NAME is used. Rows are read at offsets 3 and 5 from the token and
// columns at 7 and 9, masked to their low 14 bits; a reversed area gives nothing.
std::optional<CellArea> filterAreaOf(const TemplateModel& model, int sheet) {
  for (const KeptRecord& item : model.globals) {
    const Record* r = std::get_if<Record>(&item);
    if (r == nullptr || r->type != rtName) continue;
    if (std::optional<std::size_t> at = filterReferenceAt(r->data, sheet)) {
      const std::uint8_t* p = r->data.data() + *at;
      CellArea area;
      area.firstRow = get16(p + 3);
      area.lastRow = get16(p + 5);
      area.firstCol = get16(p + 7) & 0x3FFF;
      area.lastCol = get16(p + 9) & 0x3FFF;
      if (area.lastRow < area.firstRow || area.lastCol < area.firstCol) return std::nullopt;
      return area;
    }
  }
  return std::nullopt;
}

// BOUNDSHEET: stream position (4), visibility (1), sheet type (1), then the name as a
// ShortXLUnicodeString: count (1), high-byte flag (1), characters.
std::string sheetNameOf(const TemplateModel& model, int sheet) {
  // seen counts only BOUNDSHEET records, so it matches the sheet's index; a sheet past the last
  // one, or a truncated name, gives an empty string.
  int seen = 0;
  for (const KeptRecord& item : model.globals) {
    const Record* r = std::get_if<Record>(&item);
    if (r == nullptr || r->type != rtBoundSheet || seen++ != sheet) continue;
    const Bytes& d = r->data;
    if (d.size() < 8) return {};
    const std::size_t count = d[6];
    const bool wide = d[7] & 1;
    std::u16string name;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = 8 + i * (wide ? 2 : 1);
      if (at + (wide ? 2 : 1) > d.size()) return {};
      name.push_back(wide ? get16(&d[at]) : d[at]);
    }
    return utf16ToUtf8(name);
  }
  return {};
}

}  // namespace sheet
