#include "sheet/biff8_writer.h"
#include "sheet/unicode.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace sheet {

using namespace biff8;

namespace {

// Rows are written in blocks of 32 ([MS-XLS] 2.1.7.20.6): the block's ROW records, its cells,
// and a DBCELL pointing back to them. A block holds the rows of one group of 32 that are written.
constexpr std::size_t kRowsPerBlock = 32;
using RowBlock = std::vector<std::size_t>;

std::vector<RowBlock> rowBlocks(const SheetModel& s) {
  std::vector<RowBlock> blocks;
  const std::size_t rowCount = s.rowSpan();
  for (std::size_t first = 0; first < rowCount; first += kRowsPerBlock) {
    RowBlock block;
    for (std::size_t r = first; r < std::min(rowCount, first + kRowsPerBlock); ++r) {
      if (s.hasRow(r)) block.push_back(r);
    }
    if (!block.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

// The rows and columns with cells, as DIMENSIONS and INDEX give them: first and one past the last.
struct CellExtent {
  std::uint32_t rwMic = 0, rwMac = 0;
  std::uint16_t colMic = 0, colMac = 0;
};

CellExtent cellExtent(const CellStore& cells) {
  CellExtent e;
  bool any = false;
  e.colMic = 0xFFFF;
  for (std::size_t r = 0; r < cells.rowCount(); ++r) {
    const std::vector<Cell>& row = cells.rows()[r];
    if (row.empty()) continue;
    if (!any) e.rwMic = static_cast<std::uint32_t>(r);
    any = true;
    e.rwMac = static_cast<std::uint32_t>(r + 1);
    e.colMic = std::min(e.colMic, row.front().col);
    e.colMac = std::max<std::uint16_t>(e.colMac, row.back().col + 1);
  }
  if (!any) e.colMic = 0;
  return e;
}

// The last row of a sheet that has cells (0 when none has).
std::uint16_t lastRowWithCells(const CellStore& cells) {
  for (std::size_t r = cells.rowCount(); r-- > 0;) {
    if (cells.rowHasCells(r)) return static_cast<std::uint16_t>(r);
  }
  return 0;
}

// ---- workbook globals ----

void writePalette(Bytes& out, const CellFormats& formats) {
  if (!formats.writesPalette()) return;
  Bytes b;
  ByteWriter w(b);
  w.u16(56);
  for (std::uint32_t rgb : formats.palette()) {
    w.u32(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
  }
  appendRecord(out, rtPalette, b);
}

// The auto-filter's NAME of sheet `sheet` (from 0) whose area ends above lastRow, with its area
// grown to lastRow; nothing for any other NAME record.
std::optional<Bytes> grownFilterRange(const Bytes& d, int sheet, std::uint16_t lastRow,
                                      std::uint16_t lastHeading) {
  const std::optional<std::size_t> at = filterReferenceAt(d, sheet);
  if (!at) return std::nullopt;
  const std::uint16_t colLast = get16(&d[*at + 9]);
  const bool rowsGrow = get16(&d[*at + 5]) < lastRow;
  const bool columnsGrow = (colLast & 0x3FFF) < lastHeading;
  if (!rowsGrow && !columnsGrow) return std::nullopt;
  Bytes copy = d;
  if (rowsGrow) set16(&copy[*at + 5], lastRow);
  // The column's low 14 bits; the top two are the relative-reference flags.
  if (columnsGrow) set16(&copy[*at + 9], static_cast<std::uint16_t>((colLast & 0xC000) | lastHeading));
  return copy;
}

// The last column with a cell in the first row of the filter: the filter covers every heading.
std::uint16_t lastHeadingColumn(const TemplateModel& m) {
  const std::optional<CellArea> filter = filterAreaOf(m, m.active);
  const CellStore& cells = m.sheets[m.active].cells;
  if (!filter || filter->firstRow >= cells.rowCount()) return 0;
  std::uint16_t last = 0;
  for (const Cell& c : cells.rows()[filter->firstRow]) last = std::max(last, c.col);
  return last;
}

// FORMAT ([MS-XLS] 2.4.126): the index, then the code as an XLUnicodeString of 16-bit units.
Bytes formatBody(std::uint16_t index, const std::string& code) {
  std::u16string units;
  utf8ToUtf16(code, units);
  Bytes b;
  ByteWriter w(b);
  w.u16(index);
  w.u16(static_cast<std::uint16_t>(units.size()));
  w.u8(1);
  for (char16_t u : units) w.u16(u);
  return b;
}

// Writes the globals; `boundSheetOffsets` receives the stream positions of the BOUNDSHEET
// records' sheet offsets, for the sheets' positions once known.
void writeGlobals(Bytes& out, const TemplateModel& m, std::vector<std::size_t>& boundSheetOffsets) {
  std::uint32_t sstRefs = 0;
  for (const SheetModel& s : m.sheets) {
    for (const std::vector<Cell>& row : s.cells.rows()) {
      for (const Cell& c : row) sstRefs += c.kind == CellKind::Sst;
    }
  }
  const std::uint16_t lastRow = lastRowWithCells(m.sheets[m.active].cells);
  const std::uint16_t lastHeading = lastHeadingColumn(m);
  for (const KeptRecord& item : m.globals) {
    if (const Rebuilt* place = std::get_if<Rebuilt>(&item)) {
      switch (*place) {
        case Rebuilt::Fonts:
          for (const Bytes& f : m.formats.fonts()) appendRecord(out, rtFont, f);
          break;
        case Rebuilt::Xfs:
          // The number formats cells took since the template: FORMAT records come before the XFs.
          for (const auto& [index, code] : m.formats.addedFormats()) {
            appendRecord(out, rtFormat, formatBody(index, code));
          }
          for (const Bytes& x : m.formats.xfs()) appendRecord(out, rtXf, x);
          break;
        case Rebuilt::Palette:
          writePalette(out, m.formats);
          break;
        case Rebuilt::SharedStrings:
          m.sst.write(out, out.size(), sstRefs);
          break;
        default:  // sheet places do not stand among the globals
          break;
      }
      continue;
    }
    const Record& r = std::get<Record>(item);
    if (r.type == rtBoundSheet) boundSheetOffsets.push_back(out.size() + 4);
    std::optional<Bytes> grown;
    if (r.type == rtName) grown = grownFilterRange(r.data, m.active, lastRow, lastHeading);
    appendRecord(out, r.type, grown ? *grown : r.data);
  }
}

// ---- sheets ----

// COLINFO records, one for each run of equal columns with an entry.
void writeColumnInfo(Bytes& out, const std::array<Column, kXlsColumns>& columns) {
  for (int c = 0; c < kXlsColumns;) {
    int e = c;
    while (e + 1 < kXlsColumns && columns[e + 1] == columns[c]) ++e;
    if (columns[c].present) {
      Bytes b;
      ByteWriter w(b);
      w.u16(static_cast<std::uint16_t>(c));
      w.u16(static_cast<std::uint16_t>(e));
      w.u16(columns[c].width);
      w.u16(columns[c].xf);
      w.u16(columns[c].flags);
      w.u16(0);
      appendRecord(out, rtColInfo, b);
    }
    c = e + 1;
  }
}

void writeDimensions(Bytes& out, const CellExtent& e) {
  Bytes b;
  ByteWriter w(b);
  w.u32(e.rwMic);
  w.u32(e.rwMac);
  w.u16(e.colMic);
  w.u16(e.colMac);
  w.u16(0);
  appendRecord(out, rtDimensions, b);
}

// The template's ROW record for the row, else one of default height and format, with the row's
// number and its first and one-past-last columns with cells.
void writeRowRecord(Bytes& out, const SheetModel& s, std::size_t r) {
  std::array<std::uint8_t, 16> body{};
  auto it = s.rowRecords.find(static_cast<std::uint16_t>(r));
  if (it != s.rowRecords.end()) {
    body = it->second;
  } else {
    set16(&body[6], s.defaultRowHeight);
    set16(&body[12], 0x0100);
    set16(&body[14], kDefaultCellXf);
  }
  set16(&body[0], static_cast<std::uint16_t>(r));
  if (s.cells.rowHasCells(r)) {
    const std::vector<Cell>& cells = s.cells.rows()[r];
    set16(&body[2], cells.front().col);
    set16(&body[4], static_cast<std::uint16_t>(cells.back().col + 1));
  }
  appendRecord(out, rtRow, body);
}

// Appends a record header and room for a body of `size` bytes; returns the record's position.
std::size_t appendRecordRoom(Bytes& out, std::uint16_t type, std::uint16_t size) {
  const std::size_t at = out.size();
  out.resize(at + 4 + size);
  set16(&out[at], type);
  set16(&out[at + 2], size);
  return at;
}

// One cell record, written straight into the stream as this is the loop of a large save; every
// cell record starts with the row, column and cell format.
void writeCell(Bytes& out, const CellStore& cells, std::uint16_t row, const Cell& c) {
  const std::size_t at = out.size();
  switch (c.kind) {
    case CellKind::Blank:
      appendRecordRoom(out, rtBlank, 6);
      break;
    case CellKind::Sst:
      set32(&out[appendRecordRoom(out, rtLabelSst, 10) + 10], c.ref);
      break;
    case CellKind::Rk:
      set32(&out[appendRecordRoom(out, rtRk, 10) + 10], c.ref);
      break;
    case CellKind::Number: {
      std::uint64_t bits;
      std::memcpy(&bits, &c.num, sizeof bits);
      set64(&out[appendRecordRoom(out, rtNumber, 14) + 10], bits);
      break;
    }
    case CellKind::Kept: {
      const Bytes& kept = cells.kept(c.ref);
      out.insert(out.end(), kept.begin(), kept.end());
      break;
    }
  }
  set16(&out[at + 4], row);
  set16(&out[at + 6], c.col);
  set16(&out[at + 8], c.xf);
}

// One row block; returns the stream position of its DBCELL.
std::uint32_t writeRowBlock(Bytes& out, const SheetModel& s, const RowBlock& block) {
  const std::size_t firstRow = out.size();
  for (std::size_t r : block) writeRowRecord(out, s, r);
  std::vector<std::size_t> firstCell;
  firstCell.reserve(block.size());
  for (std::size_t r : block) {
    firstCell.push_back(out.size());
    if (r >= s.cells.rowCount()) continue;
    for (const Cell& c : s.cells.rows()[r])
      writeCell(out, s.cells, static_cast<std::uint16_t>(r), c);
  }
  // DBCELL ([MS-XLS] 2.4.78): back to the block's first ROW, then from each row's first cell to
  // the next's, the first counted from the end of the first ROW record.
  const std::size_t dbcell = out.size();
  Bytes body;
  ByteWriter w(body);
  w.u32(static_cast<std::uint32_t>(dbcell - firstRow));
  std::size_t from = firstRow + 20;
  for (std::size_t pos : firstCell) {
    w.u16(static_cast<std::uint16_t>(pos - from));
    from = pos;
  }
  appendRecord(out, rtDbCell, body);
  return static_cast<std::uint32_t>(dbcell);
}

// INDEX ([MS-XLS] 2.4.144) with room for the positions of DEFCOLWIDTH and of each block's DBCELL,
// filled in by fillIndex once written; returns its position.
std::size_t writeIndex(Bytes& out, const CellExtent& e, std::size_t blocks) {
  const std::size_t at = out.size();
  Bytes index(16 + 4 * blocks, 0);
  set32(&index[4], e.rwMic);
  set32(&index[8], e.rwMac);
  appendRecord(out, rtIndex, index);
  return at;
}

void fillIndex(Bytes& out, std::size_t indexAt, std::uint32_t defColWidthAt,
               const std::vector<std::uint32_t>& dbcells) {
  std::uint8_t* index = &out[indexAt + 4];
  set32(index + 12, defColWidthAt);
  for (std::size_t b = 0; b < dbcells.size(); ++b) set32(index + 16 + 4 * b, dbcells[b]);
}

constexpr std::uint16_t kAutoFilterInfo = 0x009D;

// filterColumns: the columns the sheet's auto-filter spans (0: leave the template's count).
void writeSheet(Bytes& out, const SheetModel& s, std::uint16_t filterColumns) {
  const std::vector<RowBlock> blocks = rowBlocks(s);
  const CellExtent extent = cellExtent(s.cells);
  appendRecord(out, rtBof, std::get<Record>(s.records[0]).data);
  const std::size_t indexAt = s.worksheet ? writeIndex(out, extent, blocks.size()) : 0;
  std::uint32_t defColWidthAt = 0;
  std::vector<std::uint32_t> dbcells;
  for (std::size_t i = 1; i < s.records.size(); ++i) {
    if (const Record* r = std::get_if<Record>(&s.records[i])) {
      if (r->type == rtDefColWidth) defColWidthAt = static_cast<std::uint32_t>(out.size());
      if (r->type == kAutoFilterInfo && r->data.size() == 2 && filterColumns > get16(r->data.data())) {
        // AUTOFILTERINFO ([MS-XLS] 2.4.29): the filter's number of columns, grown as its NAME.
        Bytes grown(2);
        set16(grown.data(), filterColumns);
        appendRecord(out, r->type, grown);
        continue;
      }
      appendRecord(out, r->type, r->data);
      continue;
    }
    switch (std::get<Rebuilt>(s.records[i])) {
      case Rebuilt::ColumnInfo:
        writeColumnInfo(out, s.columns);
        break;
      case Rebuilt::Dimensions:
        writeDimensions(out, extent);
        break;
      case Rebuilt::Cells:
        for (const RowBlock& block : blocks) dbcells.push_back(writeRowBlock(out, s, block));
        break;
      default:  // global places do not stand in a sheet
        break;
    }
  }
  if (s.worksheet) fillIndex(out, indexAt, defColWidthAt, dbcells);
}

}  // namespace

Bytes writeWorkbookStream(const TemplateModel& m) {
  Bytes out;
  std::size_t cells = 0;
  for (const SheetModel& s : m.sheets) cells += s.cells.cellCount();
  // Room for the whole stream at once: the shared strings come first and are the larger part of
  // a catalogue, so a stream grown as it goes would be copied over several times.
  out.reserve(64 * 1024 + cells * 16 + m.sst.sizeHint());
  std::vector<std::size_t> boundSheetOffsets;
  writeGlobals(out, m, boundSheetOffsets);
  for (std::size_t i = 0; i < m.sheets.size(); ++i) {
    if (i < boundSheetOffsets.size()) {
      set32(&out[boundSheetOffsets[i]], static_cast<std::uint32_t>(out.size()));
    }
    std::uint16_t filterColumns = 0;
    if (int(i) == m.active) {
      if (const std::optional<CellArea> f = filterAreaOf(m, m.active)) {
        filterColumns = static_cast<std::uint16_t>(std::max(f->lastCol, lastHeadingColumn(m)) -
                                                   f->firstCol + 1);
      }
    }
    writeSheet(out, m.sheets[i], filterColumns);
  }
  return out;
}

}  // namespace sheet
