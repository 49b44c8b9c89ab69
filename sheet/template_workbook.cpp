#include "sheet/template_workbook.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "sheet/font_metrics.h"
#include "sheet/number_format.h"

namespace sheet {

using namespace biff8;

namespace {

// Place holders in the kept record lists: the records behind them are rebuilt when saving.
constexpr std::uint16_t kMarkCells = 0xFFFE;
constexpr std::uint16_t kMarkColInfo = 0xFFFD;
constexpr std::uint16_t kMarkFonts = 0xFFFC;
constexpr std::uint16_t kMarkXfs = 0xFFFB;
constexpr std::uint16_t kMarkPalette = 0xFFFA;
constexpr std::uint16_t kMarkSst = 0xFFF9;

constexpr std::uint16_t rtFilePass = 0x002F;
constexpr std::uint16_t rtStyleExt = 0x0892;
constexpr std::uint16_t kDefaultCellXf = 15;
// The built-in number format "m/d/yyyy h:mm".
constexpr std::uint16_t kBuiltinDateTime = 22;
constexpr std::size_t kMaxTextLength = 32767;
// Excel's limits on distinct fonts and cell formats in one workbook.
constexpr std::size_t kMaxFonts = 510;
constexpr std::size_t kMaxXfs = 4050;

struct Record {
  std::uint16_t type = 0;
  Bytes data;
};

enum class CellKind : std::uint8_t { Blank, Sst, Number, Rk, Raw };

struct Cell {
  std::uint16_t col = 0;
  std::uint16_t xf = 0;
  CellKind kind = CellKind::Blank;
  union {
    double num;
    std::uint32_t ref;  // Sst: string index; Rk: the RK value; Raw: index into Sheet::raw
  };
  Cell() : num(0) {}
};

struct Column {
  bool present = false;
  std::uint16_t width = 0;
  std::uint16_t xf = kDefaultCellXf;
  std::uint16_t flags = 0;
  bool operator==(const Column&) const = default;
};

struct Sheet {
  std::vector<Record> records;  // everything but cells, rows, INDEX, DBCELL and COLINFO
  bool worksheet = false;       // has a cell table (DIMENSIONS)
  std::vector<std::vector<Cell>> rows;
  std::map<std::uint16_t, std::array<std::uint8_t, 16>> rowRecords;
  std::vector<Bytes> raw;  // kept cell records (formulas with their follow-up records, ...)
  std::array<Column, kMaxColumns> columns{};
  std::uint16_t defaultRowHeight = 255;
};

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

bool followsFormula(std::uint16_t t) {
  return t == rtString || t == rtShrFmla || t == rtArray || t == rtTable;
}

double rkToDouble(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

// A row is written when it has cells or a ROW record of its own; rowSpan is one past the last.
std::size_t rowSpan(const Sheet& s) {
  return std::max<std::size_t>(
      s.rows.size(), s.rowRecords.empty() ? 0 : std::size_t(s.rowRecords.rbegin()->first) + 1);
}

bool hasRow(const Sheet& s, std::size_t r) {
  return (r < s.rows.size() && !s.rows[r].empty()) || s.rowRecords.count(r);
}

}  // namespace

void throwOutsideSheet(std::int32_t row, std::int32_t column) {
  throw ESheetError("Cell (row " + std::to_string(row) + ", column " + std::to_string(column) +
                    ") lies outside the sheet: a worksheet has 65,536 rows and 256 columns");
}

struct TemplateWorkbook::Impl {
  CompoundFile file;
  std::vector<Record> globals;
  std::vector<std::size_t> boundSheetAt;  // indices into globals
  std::vector<Sheet> sheets;
  std::vector<Bytes> fonts;  // FONT bodies in record order (font index 4 does not exist)
  std::vector<Bytes> xfs;
  std::map<std::uint16_t, std::string> formats;
  std::array<std::uint32_t, 56> palette = kDefaultPalette;
  bool paletteInTemplate = false;
  bool paletteChanged = false;
  std::array<bool, 64> colourUsed{};
  SharedStrings sst;
  int active = 0;

  std::unordered_map<std::string, std::uint16_t> fontIndex;
  std::unordered_map<std::string, std::uint16_t> xfIndex;
  std::unordered_map<std::uint64_t, std::uint16_t> derived;
  std::unordered_map<std::int32_t, std::uint16_t> colourIndex;
  std::u16string scratch;
  // Widths of shared strings in the default font height, regular and bold (negative: unknown).
  mutable std::vector<std::array<float, 2>> sstWidths;

  void parseGlobals(std::span<const std::uint8_t> stream);
  void parseSheet(std::span<const std::uint8_t> stream, std::size_t offset);

  Sheet& activeSheet() { return sheets.at(active); }
  Cell& cell(std::int32_t row, std::int32_t column);
  std::uint16_t defaultXf(const Sheet& s, std::uint16_t row, std::uint16_t col) const;

  const Bytes& font(std::uint16_t index) const {
    std::size_t i = index < 4 ? index : index - 1;
    return fonts.at(i < fonts.size() ? i : 0);
  }
  std::uint16_t fontOfXf(std::uint16_t xf) const {
    return get16(xfs.at(xf < xfs.size() ? xf : 0).data());
  }
  std::uint16_t formatOfXf(std::uint16_t xf) const {
    return get16(xfs.at(xf < xfs.size() ? xf : 0).data() + 2);
  }
  bool isDateFormat(std::uint16_t fmt) const;
  std::string formatCode(std::uint16_t fmt) const;
  std::uint16_t addFont(const Bytes& body);
  std::uint16_t addXf(const Bytes& body);
  std::uint16_t deriveXf(std::uint16_t base, int op, std::uint32_t param);
  std::uint16_t paletteIndex(std::int32_t color);

  void writeGlobals(Bytes& out, std::vector<std::size_t>& boundSheetPatch) const;
  void writeSheet(Bytes& out, const Sheet& s) const;
  void writeCells(Bytes& out, const Sheet& s, std::size_t& rowBlockStart,
                  std::vector<std::uint32_t>& dbcells) const;
  double cellPixels(const Cell& c, int defaultHeight) const;
};

// ---- reading ----

TemplateWorkbook::TemplateWorkbook(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TemplateWorkbook::TemplateWorkbook(TemplateWorkbook&&) noexcept = default;
TemplateWorkbook& TemplateWorkbook::operator=(TemplateWorkbook&&) noexcept = default;
TemplateWorkbook::~TemplateWorkbook() = default;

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
    if (impl->file.streamData("Book") != nullptr) {
      throw ESheetError("it holds an Excel 5.0/95 workbook, not an Excel 97-2003 (BIFF8) one");
    }
    throw ESheetError("it holds no Excel workbook stream");
  }
  impl->parseGlobals(*stream);
  return TemplateWorkbook(std::move(impl));
}

void TemplateWorkbook::Impl::parseGlobals(std::span<const std::uint8_t> stream) {
  RecordReader rd(stream, 0);
  RecordView bof = rd.next();
  if (bof.type != rtBof || bof.data.size() < 4 || get16(bof.data.data()) != 0x0600 ||
      get16(bof.data.data() + 2) != 0x0005) {
    throw ESheetError("the workbook is not in the Excel 97-2003 (BIFF8) format");
  }
  globals.push_back({bof.type, Bytes(bof.data.begin(), bof.data.end())});
  std::vector<std::uint32_t> sheetOffsets;
  bool sstSeen = false;
  std::size_t lastStyle = 0;
  while (true) {
    if (rd.atEnd()) throw ESheetError("the workbook's global records have no end");
    RecordView r = rd.next();
    Bytes body(r.data.begin(), r.data.end());
    switch (r.type) {
      case rtFilePass:
        throw ESheetError("the workbook is password-protected");
      case rtTemplate:  // the new workbook is not a template any more
      case rtExtSst:    // rebuilt with the shared strings
        continue;
      case rtFont:
        if (body.size() < 16) throw ESheetError("damaged FONT record");
        if (fonts.empty()) globals.push_back({kMarkFonts, {}});
        fonts.push_back(std::move(body));
        continue;
      case rtXf:
        if (body.size() < 20) throw ESheetError("damaged XF record");
        if (xfs.empty()) globals.push_back({kMarkXfs, {}});
        xfs.push_back(std::move(body));
        continue;
      case rtPalette: {
        std::size_t n = body.size() >= 2 ? get16(body.data()) : 0;
        for (std::size_t i = 0; i < n && i < 56 && 2 + 4 * i + 3 <= body.size(); ++i) {
          const std::uint8_t* p = &body[2 + 4 * i];
          palette[i] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
        paletteInTemplate = true;
        globals.push_back({kMarkPalette, {}});
        continue;
      }
      case rtSst: {
        std::vector<std::span<const std::uint8_t>> bodies{r.data};
        while (rd.peekType() == rtContinue) bodies.push_back(rd.next().data);
        sst.load(bodies);
        globals.push_back({kMarkSst, {}});
        sstSeen = true;
        continue;
      }
      case rtFormat:
        if (body.size() >= 5) {
          std::uint16_t ifmt = get16(body.data());
          std::size_t cch = get16(body.data() + 2);
          bool wide = body[4] & 1;
          std::u16string code;
          for (std::size_t i = 0; i < cch; ++i) {
            std::size_t at = 5 + i * (wide ? 2 : 1);
            if (at + (wide ? 2 : 1) > body.size()) break;
            code.push_back(wide ? get16(&body[at]) : body[at]);
          }
          formats[ifmt] = utf16ToUtf8(code);
        }
        break;
      case rtBoundSheet:
        if (body.size() < 8) throw ESheetError("damaged BOUNDSHEET record");
        sheetOffsets.push_back(get32(body.data()));
        boundSheetAt.push_back(globals.size());
        break;
      case rtWindow1:
        if (body.size() >= 12) active = get16(body.data() + 10);
        break;
      default:
        break;
    }
    if (r.type == rtStyle || r.type == rtStyleExt) lastStyle = globals.size() + 1;
    globals.push_back({r.type, std::move(body)});
    if (r.type == rtEof) break;
  }
  if (fonts.empty() || xfs.size() <= kDefaultCellXf) {
    throw ESheetError("the workbook lacks its fonts or cell formats");
  }
  if (sheetOffsets.empty()) throw ESheetError("the workbook has no sheet");
  if (!sstSeen) globals.insert(globals.end() - 1, {kMarkSst, {}});
  if (!paletteInTemplate) {
    auto xfMark = std::find_if(globals.begin(), globals.end(),
                               [](const Record& r) { return r.type == kMarkXfs; });
    std::size_t at = lastStyle ? lastStyle : std::size_t(xfMark - globals.begin()) + 1;
    globals.insert(globals.begin() + at, {kMarkPalette, {}});
    for (std::size_t& b : boundSheetAt) {
      if (b >= at) ++b;
    }
  }
  if (active < 0 || active >= static_cast<int>(sheetOffsets.size())) active = 0;

  // Lookup tables for the fonts and cell formats made later, and the palette entries in use.
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    std::uint16_t index = static_cast<std::uint16_t>(i < 4 ? i : i + 1);
    fontIndex.emplace(std::string(fonts[i].begin(), fonts[i].end()), index);
    std::uint16_t icv = get16(fonts[i].data() + 4);
    if (icv < 64) colourUsed[icv] = true;
  }
  for (std::size_t i = 0; i < xfs.size(); ++i) {
    xfIndex.emplace(std::string(xfs[i].begin(), xfs[i].end()), static_cast<std::uint16_t>(i));
    const std::uint8_t* x = xfs[i].data();
    std::uint32_t borders = get32(x + 10);
    std::uint32_t more = get32(x + 14);
    std::uint16_t fill = get16(x + 18);
    for (std::uint32_t icv :
         {(borders >> 16) & 0x7Fu, (borders >> 23) & 0x7Fu, more & 0x7Fu, (more >> 7) & 0x7Fu,
          (more >> 14) & 0x7Fu, fill & 0x7Fu, (fill >> 7) & 0x7Fu}) {
      if (icv < 64) colourUsed[icv] = true;
    }
  }

  for (std::uint32_t offset : sheetOffsets) {
    if (offset >= stream.size()) throw ESheetError("a sheet lies past the end of the workbook");
    parseSheet(stream, offset);
  }
}

void TemplateWorkbook::Impl::parseSheet(std::span<const std::uint8_t> stream, std::size_t offset) {
  Sheet& s = sheets.emplace_back();
  RecordReader rd(stream, offset);
  RecordView bof = rd.next();
  if (bof.type != rtBof) throw ESheetError("a sheet does not start with a BOF record");
  s.records.push_back({bof.type, Bytes(bof.data.begin(), bof.data.end())});
  int depth = 1;
  bool cellsMarked = false;
  bool colInfoMarked = false;
  bool lastWasFormula = false;
  auto markCells = [&] {
    if (!cellsMarked) {
      s.records.push_back({kMarkCells, {}});
      cellsMarked = true;
    }
  };
  auto addCell = [&](std::uint16_t row, Cell c) {
    if (s.rows.size() <= row) s.rows.resize(row + 1);
    std::vector<Cell>& cells = s.rows[row];
    auto it = std::lower_bound(cells.begin(), cells.end(), c.col,
                               [](const Cell& a, std::uint16_t col) { return a.col < col; });
    if (it != cells.end() && it->col == c.col) {
      *it = c;
    } else {
      cells.insert(it, c);
    }
  };
  while (depth > 0) {
    if (rd.atEnd()) throw ESheetError("a sheet has no end");
    RecordView r = rd.next();
    const std::uint8_t* d = r.data.data();
    const std::size_t n = r.data.size();
    if (r.type == rtBof) ++depth;
    if (r.type == rtEof) --depth;
    if (depth > 1 || (depth == 1 && r.type == rtBof)) {
      s.records.push_back({r.type, Bytes(r.data.begin(), r.data.end())});
      continue;
    }
    // STRING, SHRFMLA, ARRAY and TABLE records belong to the formula cell kept just before.
    if (lastWasFormula && followsFormula(r.type)) {
      appendRecord(s.raw.back(), r.type, r.data);
      continue;
    }
    lastWasFormula = false;
    if (isCellRecord(r.type) && n >= 6) {
      markCells();
      std::uint16_t row = get16(d);
      std::uint16_t col = get16(d + 2);
      if (col >= kMaxColumns) continue;  // not addressable in BIFF8; dropped
      Cell c;
      c.col = col;
      c.xf = get16(d + 4);
      if (r.type == rtMulRk || r.type == rtMulBlank) {
        std::size_t width = r.type == rtMulRk ? 6 : 2;
        for (std::size_t i = 0; 4 + (i + 1) * width + 2 <= n && col + i < kMaxColumns; ++i) {
          const std::uint8_t* p = d + 4 + i * width;
          Cell m;
          m.col = static_cast<std::uint16_t>(col + i);
          m.xf = get16(p);
          if (r.type == rtMulRk) {
            m.kind = CellKind::Rk;
            m.ref = get32(p + 2);
          }
          addCell(row, m);
        }
        continue;
      }
      if (r.type == rtBlank) {
        c.kind = CellKind::Blank;
      } else if (r.type == rtLabelSst && n >= 10) {
        c.kind = CellKind::Sst;
        c.ref = get32(d + 6);
      } else if (r.type == rtNumber && n >= 14) {
        c.kind = CellKind::Number;
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | d[6 + i];
        std::memcpy(&c.num, &bits, sizeof c.num);
      } else if (r.type == rtRk && n >= 10) {
        c.kind = CellKind::Rk;
        c.ref = get32(d + 6);
      } else {
        c.kind = CellKind::Raw;
        c.ref = static_cast<std::uint32_t>(s.raw.size());
        Bytes& raw = s.raw.emplace_back();
        appendRecord(raw, r.type, r.data);
        lastWasFormula = r.type == rtFormula;
      }
      addCell(row, c);
      continue;
    }
    switch (r.type) {
      case rtIndex:
      case rtDbCell:
        continue;  // rebuilt when saving
      case rtRow:
        if (n >= 16) {
          markCells();
          std::array<std::uint8_t, 16> body;
          std::copy(d, d + 16, body.begin());
          s.rowRecords[get16(d)] = body;
        }
        continue;
      case rtColInfo:
        if (!colInfoMarked) {
          s.records.push_back({kMarkColInfo, {}});
          colInfoMarked = true;
        }
        if (n >= 10) {
          std::uint16_t first = get16(d), last = get16(d + 2);
          for (std::uint32_t c = first; c <= last && c < kMaxColumns; ++c) {
            s.columns[c] = Column{true, get16(d + 4), get16(d + 6), get16(d + 8)};
          }
        }
        continue;
      case rtDimensions:
        s.worksheet = true;
        break;
      case rtDefaultRowHeight:
        if (n >= 4) s.defaultRowHeight = get16(d + 2);
        break;
      default:
        break;
    }
    s.records.push_back({r.type, Bytes(r.data.begin(), r.data.end())});
  }
}

// ---- cells and formats ----

int TemplateWorkbook::sheetCount() const { return static_cast<int>(m_impl->sheets.size()); }
int TemplateWorkbook::activeSheet() const { return m_impl->active; }

std::uint16_t TemplateWorkbook::Impl::defaultXf(const Sheet& s, std::uint16_t row,
                                                std::uint16_t col) const {
  auto it = s.rowRecords.find(row);
  if (it != s.rowRecords.end() && (it->second[12] & 0x80)) {
    return get16(it->second.data() + 14) & 0x0FFF;
  }
  if (s.columns[col].present) return s.columns[col].xf;
  return kDefaultCellXf;
}

Cell& TemplateWorkbook::Impl::cell(std::int32_t row, std::int32_t column) {
  checkCellAddress(row, column);
  Sheet& s = activeSheet();
  if (!s.worksheet) throw ESheetError("The active sheet is not a worksheet");
  auto r = static_cast<std::uint16_t>(row - 1);
  auto c = static_cast<std::uint16_t>(column - 1);
  if (s.rows.size() <= r) s.rows.resize(std::size_t(r) + 1);
  std::vector<Cell>& cells = s.rows[r];
  if (cells.capacity() == 0) cells.reserve(12);
  // Rows are mostly written left to right: look from the end.
  auto it = cells.end();
  while (it != cells.begin() && (it - 1)->col >= c) --it;
  if (it != cells.end() && it->col == c) return *it;
  Cell fresh;
  fresh.col = c;
  fresh.xf = defaultXf(s, r, c);
  return *cells.insert(it, fresh);
}

std::string TemplateWorkbook::Impl::formatCode(std::uint16_t fmt) const {
  auto it = formats.find(fmt);
  if (it != formats.end()) return it->second;
  return builtinFormatCode(fmt);
}

bool TemplateWorkbook::Impl::isDateFormat(std::uint16_t fmt) const {
  if ((fmt >= 14 && fmt <= 22) || (fmt >= 45 && fmt <= 47)) return true;
  auto it = formats.find(fmt);
  return it != formats.end() && isDateFormatCode(it->second);
}

std::uint16_t TemplateWorkbook::Impl::addFont(const Bytes& body) {
  std::string key(body.begin(), body.end());
  auto it = fontIndex.find(key);
  if (it != fontIndex.end()) return it->second;
  if (fonts.size() >= kMaxFonts) throw ESheetError("Too many different fonts in the workbook");
  std::size_t i = fonts.size();
  fonts.push_back(body);
  auto index = static_cast<std::uint16_t>(i < 4 ? i : i + 1);
  fontIndex.emplace(std::move(key), index);
  return index;
}

std::uint16_t TemplateWorkbook::Impl::addXf(const Bytes& body) {
  std::string key(body.begin(), body.end());
  auto it = xfIndex.find(key);
  if (it != xfIndex.end()) return it->second;
  if (xfs.size() >= kMaxXfs) throw ESheetError("Too many different cell formats in the workbook");
  xfs.push_back(body);
  auto index = static_cast<std::uint16_t>(xfs.size() - 1);
  xfIndex.emplace(std::move(key), index);
  return index;
}

// A cell format like `base` with one thing changed: op 0 = font colour (palette index),
// 1 = bold face (0/1), 2 = number format. Results are cached, so repeated calls cost a lookup.
std::uint16_t TemplateWorkbook::Impl::deriveXf(std::uint16_t base, int op, std::uint32_t param) {
  if (base >= xfs.size()) base = kDefaultCellXf;
  std::uint64_t key = (std::uint64_t(base) << 32) | (std::uint64_t(op) << 24) | param;
  auto hit = derived.find(key);
  if (hit != derived.end()) return hit->second;
  Bytes x = xfs[base];
  std::uint16_t flags = get16(x.data() + 4);
  if (flags & 0x0004) {
    // A style: the cell format takes it as its parent.
    set16(x.data() + 4, static_cast<std::uint16_t>((base << 4) | (flags & 0x0003)));
  }
  if (op == 2) {
    set16(x.data() + 2, static_cast<std::uint16_t>(param));
    x[9] |= 0x04;  // fAtrNum: the number format is this cell's own
  } else {
    Bytes f = font(get16(x.data()));
    if (op == 0) {
      set16(f.data() + 4, static_cast<std::uint16_t>(param));
    } else {
      set16(f.data() + 6, param ? 700 : 400);
      // Bit 0 of the option flags is Excel 2's bold bit; readers of old files still look at it.
      set16(f.data() + 2, static_cast<std::uint16_t>((get16(f.data() + 2) & ~1u) | (param & 1)));
    }
    set16(x.data(), addFont(f));
    x[9] |= 0x08;  // fAtrFnt
  }
  std::uint16_t result = addXf(x);
  derived.emplace(key, result);
  return result;
}

// The palette entry showing exactly this colour: an existing one, else a free entry (used by no
// font or cell format) is set to it; only when all are taken, the nearest colour.
std::uint16_t TemplateWorkbook::Impl::paletteIndex(std::int32_t color) {
  auto hit = colourIndex.find(color);
  if (hit != colourIndex.end()) return hit->second;
  std::uint32_t rgb = (std::uint32_t(color & 0xFF) << 16) | (color & 0xFF00) |
                      ((std::uint32_t(color) >> 16) & 0xFF);
  std::uint16_t index = 0;
  auto exact = std::find(palette.begin(), palette.end(), rgb);
  if (exact != palette.end()) {
    index = static_cast<std::uint16_t>(8 + (exact - palette.begin()));
  } else {
    int freeEntry = -1;
    for (int i = 55; i >= 0 && freeEntry < 0; --i) {
      if (!colourUsed[8 + i]) freeEntry = i;
    }
    if (freeEntry >= 0) {
      palette[freeEntry] = rgb;
      colourUsed[8 + freeEntry] = true;
      paletteChanged = true;
      index = static_cast<std::uint16_t>(8 + freeEntry);
    } else {
      long best = -1;
      for (std::size_t i = 0; i < palette.size(); ++i) {
        long dr = long(palette[i] >> 16) - long(rgb >> 16);
        long dg = long((palette[i] >> 8) & 0xFF) - long((rgb >> 8) & 0xFF);
        long db = long(palette[i] & 0xFF) - long(rgb & 0xFF);
        long dist = dr * dr + dg * dg + db * db;
        if (best < 0 || dist < best) {
          best = dist;
          index = static_cast<std::uint16_t>(8 + i);
        }
      }
    }
  }
  colourUsed[index] = true;
  colourIndex.emplace(color, index);
  return index;
}

void TemplateWorkbook::setText(std::int32_t row, std::int32_t column, std::string_view utf8) {
  Impl& m = *m_impl;
  Cell& c = m.cell(row, column);
  // Plain ASCII, the common text, is one character per byte and goes into the table as it is.
  if (utf8.size() <= kMaxTextLength &&
      std::all_of(utf8.begin(), utf8.end(), [](char ch) { return (ch & 0x80) == 0; })) {
    c.kind = CellKind::Sst;
    c.ref = m.sst.addAscii(utf8);
    return;
  }
  utf8ToUtf16(utf8, m.scratch);
  if (m.scratch.size() > kMaxTextLength) {
    throw ESheetError("A cell holds at most 32,767 characters; the text for row " +
                      std::to_string(row) + ", column " + std::to_string(column) + " has " +
                      std::to_string(m.scratch.size()));
  }
  c.kind = CellKind::Sst;
  c.ref = m.sst.add(m.scratch);
}

void TemplateWorkbook::setDate(std::int32_t row, std::int32_t column, double serial) {
  Impl& m = *m_impl;
  if (!std::isfinite(serial) || serial < 0 || serial >= 2958466.0) {
    throw ESheetError("The date for row " + std::to_string(row) + ", column " +
                      std::to_string(column) + " lies outside the years 1900 to 9999");
  }
  Cell& c = m.cell(row, column);
  if (!m.isDateFormat(m.formatOfXf(c.xf))) c.xf = m.deriveXf(c.xf, 2, kBuiltinDateTime);
  c.kind = CellKind::Number;
  c.num = serial;
}

void TemplateWorkbook::setFontColor(std::int32_t row, std::int32_t column, std::int32_t color) {
  Impl& m = *m_impl;
  Cell& c = m.cell(row, column);
  c.xf = m.deriveXf(c.xf, 0, m.paletteIndex(color & 0xFFFFFF));
}

void TemplateWorkbook::setFontBold(std::int32_t row, std::int32_t column, bool bold) {
  Impl& m = *m_impl;
  Cell& c = m.cell(row, column);
  c.xf = m.deriveXf(c.xf, 1, bold ? 1 : 0);
}

// ---- panes and selection ----

namespace {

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
  w.u8(static_cast<std::uint8_t>(col));
  w.u8(static_cast<std::uint8_t>(col));
  return b;
}

std::ptrdiff_t findRecord(const std::vector<Record>& records, std::uint16_t type) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].type == type) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

void TemplateWorkbook::select(std::int32_t row, std::int32_t column) {
  Impl& m = *m_impl;
  checkCellAddress(row, column);
  std::vector<Record>& recs = m.activeSheet().records;
  auto r = static_cast<std::uint16_t>(row - 1);
  auto c = static_cast<std::uint16_t>(column - 1);
  // The pane that shows the cell ([MS-XLS] PANE: 3 top left, 1 top right, 2 bottom left,
  // 0 bottom right) becomes the active one.
  std::uint8_t pane = 3;
  std::ptrdiff_t paneAt = findRecord(recs, rtPane);
  if (paneAt >= 0 && recs[paneAt].data.size() >= 9) {
    Bytes& p = recs[paneAt].data;
    std::uint16_t x = get16(p.data()), y = get16(p.data() + 2);
    bool top = y == 0 || r < y;
    bool left = x == 0 || c < x;
    pane = top ? (left ? 3 : 1) : (left ? 2 : 0);
    p[8] = pane;
  }
  std::ptrdiff_t at = -1;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].type == rtSelection && !recs[i].data.empty() && recs[i].data[0] == pane) {
      at = static_cast<std::ptrdiff_t>(i);
      break;
    }
  }
  if (at >= 0) {
    recs[at].data = selectionBody(pane, r, c);
    return;
  }
  std::ptrdiff_t after = paneAt >= 0 ? paneAt : findRecord(recs, rtWindow2);
  if (after < 0) after = static_cast<std::ptrdiff_t>(recs.size()) - 2;
  while (after + 1 < static_cast<std::ptrdiff_t>(recs.size()) &&
         recs[after + 1].type == rtSelection) {
    ++after;
  }
  recs.insert(recs.begin() + after + 1, Record{rtSelection, selectionBody(pane, r, c)});
}

void TemplateWorkbook::freezeRows(std::int32_t rows) {
  Impl& m = *m_impl;
  std::vector<Record>& recs = m.activeSheet().records;
  std::ptrdiff_t w2 = findRecord(recs, rtWindow2);
  if (w2 < 0 || recs[w2].data.size() < 2) throw ESheetError("The sheet has no window settings");
  std::uint16_t flags = get16(recs[w2].data.data());
  set16(recs[w2].data.data(), flags | 0x0008 | 0x0100);  // fFrozen, fFrozenNoSplit
  recs.erase(
      std::remove_if(recs.begin(), recs.end(),
                     [](const Record& r) { return r.type == rtPane || r.type == rtSelection; }),
      recs.end());
  w2 = findRecord(recs, rtWindow2);
  Bytes pane;
  ByteWriter w(pane);
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(rows));
  w.u16(static_cast<std::uint16_t>(rows));
  w.u16(0);
  w.u8(2);
  w.u8(0);
  std::vector<Record> added{{rtPane, pane},
                            {rtSelection, selectionBody(3, 0, 0)},
                            {rtSelection, selectionBody(2, static_cast<std::uint16_t>(rows), 0)}};
  recs.insert(recs.begin() + w2 + 1, added.begin(), added.end());
}

// ---- AutoFit ----

double TemplateWorkbook::Impl::cellPixels(const Cell& c, int defaultHeight) const {
  const Bytes& f = font(fontOfXf(c.xf));
  int height = get16(f.data());
  bool bold = get16(f.data() + 6) >= 600;
  double scale = height > 0 ? double(height) / defaultHeight : 1.0;
  switch (c.kind) {
    case CellKind::Sst: {
      if (c.ref >= sst.count()) return 0;
      if (sstWidths.size() < sst.count()) sstWidths.resize(sst.count(), {-1.0f, -1.0f});
      float& w = sstWidths[c.ref][bold ? 1 : 0];
      if (w < 0) {
        std::u16string text;
        sst.text16(c.ref, text);
        w = static_cast<float>(textWidthPixels(std::u16string_view(text), bold, defaultHeight));
      }
      return w * scale;
    }
    case CellKind::Number:
    case CellKind::Rk: {
      double v = c.kind == CellKind::Number ? c.num : rkToDouble(c.ref);
      std::uint16_t fmt = formatOfXf(c.xf);
      std::string text =
          isDateFormat(fmt) ? formatDateTime(v, formatCode(fmt)) : formatGeneralNumber(v);
      return textWidthPixels(text, bold, height);
    }
    default:
      return 0;
  }
}

void TemplateWorkbook::autoFitColumns() {
  Impl& m = *m_impl;
  Sheet& s = m.activeSheet();
  const int defaultHeight = get16(m.fonts[0].data());
  std::array<double, kMaxColumns> widest{};
  std::array<bool, kMaxColumns> used{};
  for (const std::vector<Cell>& row : s.rows) {
    for (const Cell& c : row) {
      if (c.kind == CellKind::Blank || c.kind == CellKind::Raw) continue;
      // An empty text shows nothing, like an empty cell.
      if (c.kind == CellKind::Sst && (c.ref >= m.sst.count() || m.sst.empty(c.ref))) continue;
      used[c.col] = true;
      widest[c.col] = std::max(widest[c.col], m.cellPixels(c, defaultHeight));
    }
  }
  for (int c = 0; c < kMaxColumns; ++c) {
    if (!used[c]) continue;  // an empty column keeps its width
    Column& col = s.columns[c];
    if (!col.present) col = Column{true, 0, kDefaultCellXf, 0};
    col.width = columnWidthForPixels(widest[c], defaultHeight);
    col.flags = static_cast<std::uint16_t>(col.flags | 0x0002 | 0x0004);  // fUserSet, fBestFit
  }
}

// ---- writing ----

void TemplateWorkbook::Impl::writeGlobals(Bytes& out, std::vector<std::size_t>& patch) const {
  std::uint32_t refs = 0;
  for (const Sheet& s : sheets) {
    for (const auto& row : s.rows) {
      for (const Cell& c : row) refs += c.kind == CellKind::Sst;
    }
  }
  // The auto-filter's range on the active sheet grows to its last row with cells.
  std::uint16_t lastRow = 0;
  const Sheet& as = sheets[active];
  for (std::size_t r = as.rows.size(); r-- > 0;) {
    if (!as.rows[r].empty()) {
      lastRow = static_cast<std::uint16_t>(r);
      break;
    }
  }
  for (const Record& r : globals) {
    switch (r.type) {
      case kMarkFonts:
        for (const Bytes& f : fonts) appendRecord(out, rtFont, f);
        break;
      case kMarkXfs:
        for (const Bytes& x : xfs) appendRecord(out, rtXf, x);
        break;
      case kMarkPalette:
        if (paletteInTemplate || paletteChanged) {
          Bytes b;
          ByteWriter w(b);
          w.u16(56);
          for (std::uint32_t rgb : palette)
            w.u32(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
          appendRecord(out, rtPalette, b);
        }
        break;
      case kMarkSst:
        sst.write(out, out.size(), refs);
        break;
      case rtBoundSheet:
        patch.push_back(out.size() + 4);
        appendRecord(out, r.type, r.data);
        break;
      case rtName: {
        const Bytes& d = r.data;
        if (d.size() >= 15 && (get16(d.data()) & 0x0020) && d[3] == 1 &&
            get16(d.data() + 8) == active + 1) {
          bool wide = d[14] & 1;
          std::size_t nameEnd = 15 + (wide ? 2 : 1);
          std::uint16_t cce = get16(d.data() + 4);
          bool isFilter = nameEnd <= d.size() && d[15] == 0x0D;
          if (isFilter && cce >= 11 && nameEnd + 11 <= d.size() &&
              (d[nameEnd] == 0x3B || d[nameEnd] == 0x5B || d[nameEnd] == 0x7B) &&
              get16(&d[nameEnd + 5]) < lastRow) {
            Bytes copy = d;
            set16(&copy[nameEnd + 5], lastRow);
            appendRecord(out, r.type, copy);
            break;
          }
        }
        appendRecord(out, r.type, r.data);
        break;
      }
      default:
        appendRecord(out, r.type, r.data);
        break;
    }
  }
}

void TemplateWorkbook::Impl::writeCells(Bytes& out, const Sheet& s, std::size_t& rowBlockStart,
                                        std::vector<std::uint32_t>& dbcells) const {
  // Rows in blocks of 32 ([MS-XLS] 2.1.7.20.6): the block's ROW records, its cells, a DBCELL.
  const std::size_t rowCount = rowSpan(s);
  std::vector<std::size_t> blockRows;
  std::vector<std::size_t> firstCell;
  for (std::size_t block = 0; block * 32 < rowCount; ++block) {
    blockRows.clear();
    for (std::size_t r = block * 32; r < std::min(rowCount, block * 32 + 32); ++r) {
      if (hasRow(s, r)) blockRows.push_back(r);
    }
    if (blockRows.empty()) continue;
    const std::size_t firstRow = out.size();
    if (rowBlockStart == 0) rowBlockStart = firstRow;
    for (std::size_t r : blockRows) {
      const std::vector<Cell>* cells = r < s.rows.size() ? &s.rows[r] : nullptr;
      std::uint16_t colMic = 0, colMac = 0;
      if (cells && !cells->empty()) {
        colMic = cells->front().col;
        colMac = static_cast<std::uint16_t>(cells->back().col + 1);
      }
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
      if (cells && !cells->empty()) {
        set16(&body[2], colMic);
        set16(&body[4], colMac);
      }
      appendRecord(out, rtRow, body);
    }
    firstCell.clear();
    for (std::size_t r : blockRows) {
      firstCell.push_back(out.size());
      if (r >= s.rows.size()) continue;
      const auto row = static_cast<std::uint16_t>(r);
      for (const Cell& c : s.rows[r]) {
        std::size_t at = out.size();
        switch (c.kind) {
          case CellKind::Blank:
            out.resize(at + 10);
            set16(&out[at], rtBlank);
            set16(&out[at + 2], 6);
            break;
          case CellKind::Sst:
            out.resize(at + 14);
            set16(&out[at], rtLabelSst);
            set16(&out[at + 2], 10);
            set32(&out[at + 10], c.ref);
            break;
          case CellKind::Rk:
            out.resize(at + 14);
            set16(&out[at], rtRk);
            set16(&out[at + 2], 10);
            set32(&out[at + 10], c.ref);
            break;
          case CellKind::Number: {
            out.resize(at + 18);
            set16(&out[at], rtNumber);
            set16(&out[at + 2], 14);
            std::uint64_t bits;
            std::memcpy(&bits, &c.num, sizeof bits);
            set32(&out[at + 10], static_cast<std::uint32_t>(bits));
            set32(&out[at + 14], static_cast<std::uint32_t>(bits >> 32));
            break;
          }
          case CellKind::Raw: {
            const Bytes& raw = s.raw[c.ref];
            out.insert(out.end(), raw.begin(), raw.end());
            break;
          }
        }
        set16(&out[at + 4], row);
        set16(&out[at + 6], c.col);
        set16(&out[at + 8], c.xf);
      }
    }
    const std::size_t dbcell = out.size();
    Bytes body;
    ByteWriter w(body);
    w.u32(static_cast<std::uint32_t>(dbcell - firstRow));
    std::size_t from = firstRow + 20;  // the end of the first ROW record
    for (std::size_t pos : firstCell) {
      w.u16(static_cast<std::uint16_t>(pos - from));
      from = pos;
    }
    appendRecord(out, rtDbCell, body);
    dbcells.push_back(static_cast<std::uint32_t>(dbcell));
  }
}

void TemplateWorkbook::Impl::writeSheet(Bytes& out, const Sheet& s) const {
  // BOF, then (for worksheets) INDEX, whose positions are filled in at the end.
  appendRecord(out, s.records[0].type, s.records[0].data);
  std::size_t indexAt = 0;
  std::size_t blocks = 0;
  std::uint32_t rwMic = 0, rwMac = 0;
  std::uint16_t colMic = 0xFFFF, colMac = 0;
  if (s.worksheet) {
    const std::size_t rowCount = rowSpan(s);
    for (std::size_t b = 0; b * 32 < rowCount; ++b) {
      for (std::size_t r = b * 32; r < std::min(rowCount, b * 32 + 32); ++r) {
        if (hasRow(s, r)) {
          ++blocks;
          break;
        }
      }
    }
    bool any = false;
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
      if (s.rows[r].empty()) continue;
      if (!any) rwMic = static_cast<std::uint32_t>(r);
      any = true;
      rwMac = static_cast<std::uint32_t>(r + 1);
      colMic = std::min(colMic, s.rows[r].front().col);
      colMac = std::max<std::uint16_t>(colMac, s.rows[r].back().col + 1);
    }
    if (!any) colMic = 0;
    indexAt = out.size();
    Bytes index(16 + 4 * blocks, 0);
    set32(&index[4], rwMic);
    set32(&index[8], rwMac);
    appendRecord(out, rtIndex, index);
  }
  std::uint32_t defColWidthAt = 0;
  std::size_t rowBlockStart = 0;
  std::vector<std::uint32_t> dbcells;
  bool colInfoMarked = std::any_of(s.records.begin(), s.records.end(),
                                   [](const Record& r) { return r.type == kMarkColInfo; });
  bool cellsMarked = std::any_of(s.records.begin(), s.records.end(),
                                 [](const Record& r) { return r.type == kMarkCells; });
  auto writeColInfo = [&] {
    for (int c = 0; c < kMaxColumns;) {
      int e = c;
      while (e + 1 < kMaxColumns && s.columns[e + 1] == s.columns[c]) ++e;
      if (s.columns[c].present) {
        Bytes b;
        ByteWriter w(b);
        w.u16(static_cast<std::uint16_t>(c));
        w.u16(static_cast<std::uint16_t>(e));
        w.u16(s.columns[c].width);
        w.u16(s.columns[c].xf);
        w.u16(s.columns[c].flags);
        w.u16(0);
        appendRecord(out, rtColInfo, b);
      }
      c = e + 1;
    }
  };
  for (std::size_t i = 1; i < s.records.size(); ++i) {
    const Record& r = s.records[i];
    switch (r.type) {
      case kMarkColInfo:
        writeColInfo();
        break;
      case kMarkCells:
        writeCells(out, s, rowBlockStart, dbcells);
        break;
      case rtDefColWidth:
        defColWidthAt = static_cast<std::uint32_t>(out.size());
        appendRecord(out, r.type, r.data);
        break;
      case rtDimensions: {
        if (!colInfoMarked) writeColInfo();
        Bytes b;
        ByteWriter w(b);
        w.u32(rwMic);
        w.u32(rwMac);
        w.u16(colMic);
        w.u16(colMac);
        w.u16(0);
        appendRecord(out, rtDimensions, b);
        if (!cellsMarked) writeCells(out, s, rowBlockStart, dbcells);
        break;
      }
      default:
        appendRecord(out, r.type, r.data);
        break;
    }
  }
  if (s.worksheet) {
    std::uint8_t* index = &out[indexAt + 4];
    set32(index + 12, defColWidthAt);
    for (std::size_t b = 0; b < dbcells.size() && b < blocks; ++b) {
      set32(index + 16 + 4 * b, dbcells[b]);
    }
  }
}

biff8::Bytes TemplateWorkbook::workbookStream() const {
  const Impl& m = *m_impl;
  Bytes out;
  std::size_t cells = 0;
  for (const Sheet& s : m.sheets) {
    for (const auto& row : s.rows) cells += row.size();
  }
  out.reserve(64 * 1024 + cells * 16);
  std::vector<std::size_t> patch;
  m.writeGlobals(out, patch);
  for (std::size_t i = 0; i < m.sheets.size(); ++i) {
    if (i < patch.size()) set32(&out[patch[i]], static_cast<std::uint32_t>(out.size()));
    m.writeSheet(out, m.sheets[i]);
  }
  return out;
}

void TemplateWorkbook::save(const std::filesystem::path& path) const {
  Bytes stream = workbookStream();
  Impl& m = *m_impl;
  CfbEntry& entry = m.file.setStream("Workbook", std::move(stream));
  // The stream is rebuilt from the cell table for every save; release it afterwards.
  struct Release {
    CfbEntry& e;
    ~Release() { Bytes().swap(e.data); }
  } release{entry};
  try {
    m.file.saveAtomically(path);
  } catch (const ECompoundFileError& e) {
    throw ESheetError(std::string("Could not save the workbook: ") + e.what());
  }
}

}  // namespace sheet
