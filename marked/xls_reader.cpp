// The marked rows of an Excel 97-2003 workbook: the "Workbook" stream of a compound file, read as
// the Excel binary file format [MS-XLS] describes its BIFF8 records. Only text matters here: the
// shared string table (SST and its CONTINUE records), text cells (LABEL, LABELSST, RSTRING) and
// the text results of formulas (FORMULA followed by STRING).

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <span>

#include "common/sheet_limits.h"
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
// The sheet's size (common/sheet_limits.h), unsigned as the records' row and column fields are.
constexpr auto kBiff8Rows = static_cast<std::uint32_t>(common::kXlsRows);
constexpr auto kBiff8Columns = static_cast<std::uint32_t>(common::kXlsColumns);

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

// What the globals part of the stream says: where the shared string table and the first
// worksheet begin.
struct Globals {
  std::size_t sst = 0;  // the SST record's position in the stream
  bool hasSst = false;
  std::size_t firstWorksheet = 0;
  bool hasWorksheet = false;
};

// Records between two looks at the abort key.
constexpr unsigned kRecordsPerCheck = 4096;

Globals readGlobals(std::span<const std::uint8_t> stream, MarkCollector& out) {
  RecordReader records(stream, 0);
  const RecordView bof = records.next();
  if (bof.type != rtBof) throw Damaged{"the workbook stream does not begin with BOF"};
  const std::uint16_t version = le16(bof.data, 0);
  if (version == kBiff5)
    throw ECatalogueError("The catalogue " + out.shown() +
                          " is an Excel 5.0/95 workbook; save it as Excel 97-2003 (.xls), .xlsx "
                          "or .ods and try again.");
  if (version != kBiff8) throw Damaged{"the workbook is not of Excel 97 or later"};

  Globals g;
  for (unsigned n = 1; !records.atEnd(); ++n) {
    if (n % kRecordsPerCheck == 0) out.checkAbort();
    const std::size_t at = records.position();
    const RecordView r = records.next();
    switch (r.type) {
      case rtEof:
        return g;
      case rtFilePass:
        throw ECatalogueError("The catalogue " + out.shown() +
                              " is protected with a password; save it without one and try again.");
      case rtBoundSheet:
        // lbPlyPos, hsState, dt: dt 0 is a worksheet (others: macro sheet, chart, module).
        if (!g.hasWorksheet && r.data.size() >= 6 && r.data[5] == 0) {
          g.firstWorksheet = le32(r.data, 0);
          g.hasWorksheet = true;
        }
        break;
      case rtSst:
        if (!g.hasSst) {
          g.sst = at;
          g.hasSst = true;
        }
        break;
      default:
        break;
    }
  }
  throw Damaged{"the workbook's global records have no end"};
}

// Calls visit(index, text) for the shared strings in table order until it answers false, and
// returns how many strings it met. The table is walked again for each question rather than held:
// one string may be as long as a cell, and thousands of cells may point at it.
template <typename Visit>
std::uint32_t forEachSharedString(std::span<const std::uint8_t> stream, const Globals& g,
                                  MarkCollector& out, Visit&& visit) {
  if (!g.hasSst) return 0;
  RecordReader records(stream, g.sst);
  Pieces sst = withContinues(records.next(), records);
  sst.u32();  // cstTotal: references, not strings
  const std::uint32_t unique = sst.u32();
  std::uint32_t i = 0;
  for (; i < unique && !sst.atEnd(); ++i) {
    if ((i + 1) % kRecordsPerCheck == 0) out.checkAbort();
    if (!visit(i, sst.string(sst.u16()))) return i + 1;
  }
  return i;
}

// A text cell of the worksheet: its text, or its index into the shared strings.
struct CellText {
  std::uint32_t row = 0, column = 0;  // both from 0
  bool shared = false;
  std::uint32_t index = 0;
  std::string_view text;
};

// Calls visit(cell) for every text cell of the worksheet whose BOF is at `start`, in the order
// of the records. sharedStrings: how many the table holds.
template <typename Visit>
void forEachText(std::span<const std::uint8_t> stream, std::size_t start,
                 std::uint32_t sharedStrings, MarkCollector& out, Visit&& visit) {
  if (start >= stream.size()) throw Damaged{"the first worksheet lies past the stream's end"};
  RecordReader records(stream, start);
  if (records.next().type != rtBof) throw Damaged{"the first worksheet does not begin with BOF"};
  int depth = 1;  // charts embedded in the sheet bring BOF ... EOF blocks of their own
  bool formulaPending = false;
  std::uint32_t formulaRow = 0, formulaColumn = 0;
  std::string text;
  auto emit = [&](std::uint32_t row, std::uint32_t column, std::string_view t) {
    if (row < kBiff8Rows && column < kBiff8Columns) visit(CellText{row, column, false, 0, t});
  };
  for (unsigned n = 1; !records.atEnd(); ++n) {
    if (n % kRecordsPerCheck == 0) out.checkAbort();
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
        Pieces pieces = withContinues(r, records);
        pieces.skip(6);
        const std::uint32_t row = le16(r.data, 0), column = le16(r.data, 2);
        text = pieces.string(pieces.u16());
        emit(row, column, text);
        break;
      }
      case rtLabelSst: {
        formulaPending = false;
        const std::uint32_t row = le16(r.data, 0), column = le16(r.data, 2);
        const std::uint32_t index = le32(r.data, 6);
        if (index >= sharedStrings) throw Damaged{"a cell refers past the shared strings"};
        if (row < kBiff8Rows && column < kBiff8Columns)
          visit(CellText{row, column, true, index, {}});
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
        Pieces pieces = withContinues(r, records);
        text = pieces.string(pieces.u16());
        emit(formulaRow, formulaColumn, text);
        break;
      }
      default:
        break;
    }
  }
  throw Damaged{"the first worksheet has no end"};
}

// The whole file, read in pieces with the abort key asked between them.
std::vector<std::uint8_t> readWhole(int fd, std::uint64_t size, MarkCollector& out) {
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    out.checkAbort();
    const ssize_t got =
        ::pread(fd, bytes.data() + done, std::min(kPiece, bytes.size() - done), off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw ECatalogueError("The catalogue " + out.shown() +
                            " cannot be read: " + std::strerror(errno));
    if (got == 0) break;  // shorter than it was a moment ago: the reader judges what is there
    done += std::size_t(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

void ReadXlsCatalogue(int fd, std::uint64_t size, MarkCollector& out) {
  const std::string& shown = out.shown();
  std::vector<std::uint8_t> stream;
  try {
    std::vector<std::uint8_t> bytes = readWhole(fd, size, out);
    sheet::CompoundFile file = sheet::CompoundFile::read(bytes);
    bytes = {};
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
    const Globals g = readGlobals(stream, out);
    if (!g.hasWorksheet) throw ECatalogueError("The catalogue " + shown + " has no worksheet.");

    // 1. Which shared strings are marks and headings.
    StringIndexes markIndexes(out, "marks"), headingIndexes(out, "\"Path\" headings");
    const std::uint32_t sharedStrings =
        forEachSharedString(stream, g, out, [&](std::uint32_t i, const std::string& text) {
          if (IsMark(text)) markIndexes.add(i);
          if (IsPathHeading(text)) headingIndexes.add(i);
          return true;
        });
    auto isMark = [&](const CellText& c) {
      return c.shared ? markIndexes.contains(c.index) : MarkCollector::wanted(c.text);
    };

    // 2. The headings and the marked rows (cells of one row may come in any order).
    std::vector<bool> marked(kBiff8Rows);
    forEachText(stream, g.firstWorksheet, sharedStrings, out, [&](const CellText& c) {
      if (c.row == 0) {
        const bool isPath = c.shared ? headingIndexes.contains(c.index) : IsPathHeading(c.text);
        out.heading(c.column + 1, isPath ? "Path" : "");
      } else if (c.column == 0 && isMark(c)) {
        marked[c.row] = true;
      }
    });

    // 3. The paths of the marked rows, the last cell of a row's path column winning.
    struct PathCell {
      bool shared = false;
      std::uint32_t index = 0;
      std::string text;
    };
    std::map<std::uint32_t, PathCell> paths;
    const std::uint32_t pathColumn = out.pathColumn() - 1;
    forEachText(stream, g.firstWorksheet, sharedStrings, out, [&](const CellText& c) {
      if (c.row == 0 || c.column != pathColumn || !marked[c.row]) return;
      paths[c.row] = PathCell{c.shared, c.index, std::string(c.shared ? "" : c.text)};
    });
    std::map<std::uint32_t, std::string> sharedTexts;
    for (const auto& [row, cell] : paths)
      if (cell.shared) sharedTexts.emplace(cell.index, std::string());
    std::size_t left = sharedTexts.size();
    if (left > 0) {
      forEachSharedString(stream, g, out, [&](std::uint32_t i, const std::string& text) {
        const auto found = sharedTexts.find(i);
        if (found != sharedTexts.end()) {
          found->second = text;
          --left;
        }
        return left > 0;
      });
      if (left > 0) throw Damaged{"a cell refers past the shared strings"};
    }
    for (std::uint32_t row = 1; row < kBiff8Rows; ++row) {
      if (!marked[row]) continue;
      const auto cell = paths.find(row);
      if (cell == paths.end()) {
        out.row(row + 1, common::kMarkText, "");
      } else {
        const PathCell& p = cell->second;
        out.row(row + 1, common::kMarkText, p.shared ? sharedTexts[p.index] : p.text);
      }
    }
  } catch (const Damaged& d) {
    throw ECatalogueError("The catalogue " + shown + " is damaged: " + d.what + ".");
  } catch (const sheet::ESheetError& e) {
    // The record walk's own damage: a record header or body running past the stream's end.
    throw ECatalogueError("The catalogue " + shown + " is damaged: " + e.what() + ".");
  }
}

}  // namespace marked
