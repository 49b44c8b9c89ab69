// The marked rows of an Excel 97-2003 workbook: the "Workbook" stream of a compound file, read as
// the Excel binary file format [MS-XLS] describes its BIFF8 records. Only text matters here: the
// shared string table (SST and its CONTINUE records), text cells (LABEL, LABELSST, RSTRING) and
// the text results of formulas (FORMULA followed by STRING).

#include <map>
#include <span>

#include "common/utf8.h"
#include "marked/mark_collector.h"
#include "sheet/biff8_records.h"
#include "sheet/compound_file.h"
#include "sheet/spreadsheet.h"

namespace marked {

namespace {

using namespace sheet::biff8;

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint32_t kBiff8Rows = 65536;
constexpr std::uint32_t kBiff8Columns = 256;

// Damage found inside the stream; the reader turns it into the catalogue's message.
struct Damaged {
  const char* what;
};

std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  if (at + 2 > d.size()) throw Damaged{"a record is shorter than its contents"};
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return le16(d, at) | (std::uint32_t(le16(d, at + 2)) << 16);
}

// A record body with its CONTINUE records read as one sequence of bytes, except inside the
// characters of a string: there each CONTINUE begins with a fresh option byte whose bit 0 says
// whether the characters go on as 8-bit ("compressed") or 16-bit units ([MS-XLS] 2.1.4).
class Pieces {
 public:
  explicit Pieces(std::vector<std::span<const std::uint8_t>> parts) : m_parts(std::move(parts)) {}

  bool atEnd() {
    settle();
    return m_part >= m_parts.size();
  }
  std::uint8_t u8() {
    settle();
    if (m_part >= m_parts.size()) throw Damaged{"a string runs past its records"};
    return m_parts[m_part][m_pos++];
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return u16() | (std::uint32_t(u16()) << 16); }
  void skip(std::uint64_t n) {
    while (n > 0) {
      settle();
      if (m_part >= m_parts.size()) throw Damaged{"a string runs past its records"};
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, m_parts[m_part].size() - m_pos));
      m_pos += step;
      n -= step;
    }
  }

  // An XLUnicodeString's characters, or an XLUnicodeRichExtendedString's with its formatting
  // runs and phonetic block skipped: cch, the option byte, then what the option bits announce.
  std::string string(std::uint16_t cch) {
    const std::uint8_t options = u8();
    const std::uint16_t runs = (options & 0x08) ? u16() : 0;
    const std::uint32_t extended = (options & 0x04) ? u32() : 0;
    std::string text = characters(cch, (options & 0x01) != 0);
    skip(std::uint64_t(runs) * 4 + extended);
    return text;
  }

 private:
  // Moves past exhausted parts.
  void settle() {
    while (m_part < m_parts.size() && m_pos >= m_parts[m_part].size()) {
      ++m_part;
      m_pos = 0;
    }
  }

  std::string characters(std::uint16_t cch, bool wide) {
    std::u16string units;
    units.reserve(cch);
    while (units.size() < cch) {
      if (m_part < m_parts.size() && m_pos >= m_parts[m_part].size()) {
        settle();
        if (m_part >= m_parts.size()) break;
        wide = (m_parts[m_part][m_pos++] & 0x01) != 0;  // the continuation's option byte
        continue;
      }
      if (m_part >= m_parts.size()) break;
      if (wide) {
        const std::uint8_t lo = m_parts[m_part][m_pos++];
        units.push_back(static_cast<char16_t>(lo | (u8() << 8)));
      } else {
        units.push_back(m_parts[m_part][m_pos++]);
      }
    }
    if (units.size() < cch) throw Damaged{"a string runs past its records"};
    std::string out;
    out.reserve(units.size());
    common::forEachCodePoint(std::u16string_view(units),
                             [&out](char32_t c) { common::appendUtf8(out, c); });
    return out;
  }

  std::vector<std::span<const std::uint8_t>> m_parts;
  std::size_t m_part = 0;
  std::size_t m_pos = 0;
};

// The record's body and the bodies of the CONTINUE records right after it.
Pieces withContinues(const RecordView& first, RecordReader& records) {
  std::vector<std::span<const std::uint8_t>> parts{first.data};
  while (records.peekType() == rtContinue) parts.push_back(records.next().data);
  return Pieces(std::move(parts));
}

// What the globals part of the stream says: the shared strings and where the first worksheet
// begins.
struct Globals {
  std::vector<std::string> strings;
  std::size_t firstWorksheet = 0;
  bool hasWorksheet = false;
};

Globals readGlobals(std::span<const std::uint8_t> stream, const std::string& shown) {
  RecordReader records(stream, 0);
  const RecordView bof = records.next();
  if (bof.type != rtBof) throw Damaged{"the workbook stream does not begin with BOF"};
  const std::uint16_t version = le16(bof.data, 0);
  if (version == kBiff5)
    throw ECatalogueError("The catalogue " + shown +
                          " is an Excel 5.0/95 workbook; save it as Excel 97-2003 (.xls), .xlsx "
                          "or .ods and try again.");
  if (version != kBiff8) throw Damaged{"the workbook is not of Excel 97 or later"};

  Globals g;
  while (!records.atEnd()) {
    const RecordView r = records.next();
    switch (r.type) {
      case rtEof:
        return g;
      case rtFilePass:
        throw ECatalogueError("The catalogue " + shown +
                              " is protected with a password; save it without one and try again.");
      case rtBoundSheet:
        // lbPlyPos, hsState, dt: dt 0 is a worksheet (others: macro sheet, chart, module).
        if (!g.hasWorksheet && r.data.size() >= 6 && r.data[5] == 0) {
          g.firstWorksheet = le32(r.data, 0);
          g.hasWorksheet = true;
        }
        break;
      case rtSst: {
        Pieces sst = withContinues(r, records);
        sst.u32();  // cstTotal: references, not strings
        const std::uint32_t unique = sst.u32();
        g.strings.reserve(std::min<std::size_t>(unique, r.data.size()));
        for (std::uint32_t i = 0; i < unique && !sst.atEnd(); ++i)
          g.strings.push_back(sst.string(sst.u16()));
        break;
      }
      default:
        break;
    }
  }
  throw Damaged{"the workbook's global records have no end"};
}

// Calls visit(row, column, text) (both from 0) for every text cell of the worksheet whose BOF is
// at `start`, in the order of the records.
template <typename Visit>
void forEachText(std::span<const std::uint8_t> stream, std::size_t start, const Globals& g,
                 Visit&& visit) {
  if (start >= stream.size()) throw Damaged{"the first worksheet lies past the stream's end"};
  RecordReader records(stream, start);
  if (records.next().type != rtBof) throw Damaged{"the first worksheet does not begin with BOF"};
  int depth = 1;  // charts embedded in the sheet bring BOF ... EOF blocks of their own
  bool formulaPending = false;
  std::uint32_t formulaRow = 0, formulaColumn = 0;
  auto emit = [&](std::uint32_t row, std::uint32_t column, std::string_view text) {
    if (row < kBiff8Rows && column < kBiff8Columns) visit(row, column, text);
  };
  while (!records.atEnd()) {
    const RecordView r = records.next();
    if (r.type == rtBof) {
      ++depth;
      continue;
    }
    if (r.type == rtEof) {
      if (--depth == 0) return;
      continue;
    }
    if (depth != 1) continue;
    switch (r.type) {
      case rtLabel:
      case rtRString: {
        formulaPending = false;
        Pieces text = withContinues(r, records);
        text.skip(6);
        const std::uint32_t row = le16(r.data, 0), column = le16(r.data, 2);
        emit(row, column, text.string(text.u16()));
        break;
      }
      case rtLabelSst: {
        formulaPending = false;
        const std::uint32_t index = le32(r.data, 6);
        if (index >= g.strings.size()) throw Damaged{"a cell refers past the shared strings"};
        emit(le16(r.data, 0), le16(r.data, 2), g.strings[index]);
        break;
      }
      case rtFormula: {
        // FormulaValue: 0xFFFF in its last two bytes marks a non-number; its first byte 0 a
        // string (in the STRING record that follows), 3 an empty string.
        formulaPending = false;
        if (r.data.size() < 14 || r.data[12] != 0xFF || r.data[13] != 0xFF) break;
        if (r.data[6] == 0) {
          formulaPending = true;
          formulaRow = le16(r.data, 0);
          formulaColumn = le16(r.data, 2);
        } else if (r.data[6] == 3) {
          emit(le16(r.data, 0), le16(r.data, 2), "");
        }
        break;
      }
      case rtString: {
        if (!formulaPending) break;
        formulaPending = false;
        Pieces text = withContinues(r, records);
        emit(formulaRow, formulaColumn, text.string(text.u16()));
        break;
      }
      default:
        break;
    }
  }
  throw Damaged{"the first worksheet has no end"};
}

}  // namespace

void ReadXlsCatalogue(std::vector<std::uint8_t> bytes, const std::string& shown,
                      MarkCollector& out) {
  std::vector<std::uint8_t> stream;
  try {
    sheet::CompoundFile file = sheet::CompoundFile::read(bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    std::vector<std::uint8_t>* workbook = file.streamData("Workbook");
    if (workbook == nullptr) {
      if (file.streamData("Book") != nullptr)
        throw ECatalogueError("The catalogue " + shown +
                              " is an Excel 5.0/95 workbook; save it as Excel 97-2003 (.xls), "
                              ".xlsx or .ods and try again.");
      throw ECatalogueError("The catalogue " + shown +
                            " is not a workbook: its compound file holds no workbook stream.");
    }
    stream = std::move(*workbook);
  } catch (const sheet::ECompoundFileError& e) {
    throw ECatalogueError("The catalogue " + shown + " is damaged: " + e.what());
  }

  try {
    const Globals g = readGlobals(stream, shown);
    if (!g.hasWorksheet) throw ECatalogueError("The catalogue " + shown + " has no worksheet.");
    forEachText(stream, g.firstWorksheet, g,
                [&](std::uint32_t row, std::uint32_t column, std::string_view text) {
                  if (row == 0) out.heading(column + 1, text);
                });
    // Cells of one row may come in any order: column A and the path are paired up afterwards.
    struct RowTexts {
      bool marked = false;
      std::string path;
    };
    std::map<std::uint32_t, RowTexts> rows;
    const std::uint32_t pathColumn = out.pathColumn() - 1;
    forEachText(stream, g.firstWorksheet, g,
                [&](std::uint32_t row, std::uint32_t column, std::string_view text) {
                  if (row == 0) return;
                  if (column == 0 && MarkCollector::wanted(text)) rows[row].marked = true;
                  if (column == pathColumn) rows[row].path.assign(text);
                });
    for (const auto& [row, texts] : rows)
      if (texts.marked) out.row(row + 1, "x", texts.path);
  } catch (const Damaged& d) {
    throw ECatalogueError("The catalogue " + shown + " is damaged: " + d.what + ".");
  } catch (const sheet::ESheetError& e) {
    // The record walk's own damage: a record header or body running past the stream's end.
    throw ECatalogueError("The catalogue " + shown + " is damaged: " + e.what() + ".");
  }
}

}  // namespace marked
