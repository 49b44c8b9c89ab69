#pragma once
// Internal to marked/.
// What the format readers hand over: row 1's headings first, then for each later row the
// texts of column A and of the path column. The collector keeps the marked rows only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/catalogue_columns.h"
#include "common/sheet_limits.h"
#include "files/file_search.h"
#include "marked/catalogue_reader.h"

namespace marked {

// Workbook limits the readers keep to, whatever a file claims: rows and columns of the largest
// sheet any of the formats allows, and the longest cell text worth keeping (a spreadsheet cell
// holds at most 32,767 characters; UTF-8 needs at most 4 bytes for each).
constexpr auto kLargestSheetRows = static_cast<std::uint32_t>(common::kXlsxRows);
constexpr auto kLargestSheetColumns = static_cast<std::uint32_t>(common::kXlsxColumns);
constexpr std::size_t kMaxCellBytes = common::kMaxCellText * 4;

class MarkCollector {
 public:
  MarkCollector(common::EscapeProbe& abort, std::string shown)
      : m_abort(abort), m_shown(std::move(shown)), m_seen(0, Hash{this}, Equal{this}) {}

  // The catalogue as messages name it.
  const std::string& shown() const { return m_shown; }
  // Asked by the readers as they go (every piece of a part, every so many records): throws
  // common::EAbort when the abort key is down.
  void checkAbort() {
    if (m_abort.pressed()) throw common::EAbort();
  }
  // The refusal of a catalogue that would take more than the reader's working set: what names
  // the limit it met.
  [[noreturn]] void tooLarge(std::string_view what) const;

  // A heading cell of row 1 (column from 1). Every heading comes before the first later row.
  void heading(std::uint32_t column, std::string_view text);
  // The column whose cells are paths, as the headings seen so far decide.
  std::uint32_t pathColumn() const {
    return m_pathColumn ? m_pathColumn : std::uint32_t(common::kColPath);
  }
  // Row 2 or later, with its column-A text and its path text (empty for an empty cell).
  void row(std::uint32_t rowNumber, std::string_view columnA, std::string_view pathText);
  // Whether row() would keep a row with this column-A text: readers that must look a path up
  // elsewhere first ask this.
  static bool wanted(std::string_view columnA) { return IsMark(columnA); }

  MarkedCatalogue take();

 private:
  // The paths kept so far, found by their place in m_result.files (which stays valid as the
  // vector grows, where a pointer into a short string would not).
  struct Hash {
    const MarkCollector* c;
    std::size_t operator()(std::size_t i) const {
      return std::hash<std::string_view>()(c->m_result.files[i].pathText);
    }
  };
  struct Equal {
    const MarkCollector* c;
    bool operator()(std::size_t a, std::size_t b) const {
      return c->m_result.files[a].pathText == c->m_result.files[b].pathText;
    }
  };

  common::EscapeProbe& m_abort;
  std::string m_shown;
  std::uint32_t m_pathColumn = 0;
  MarkedCatalogue m_result;
  std::unordered_set<std::size_t, Hash, Equal> m_seen;
};

// Shared-string indexes (of an .xlsx or .xls string table) whose texts are marks, or headings
// "Path": added in rising order, held as a sorted list. More of them than a sheet has rows serve
// no sheet, so the list refuses to grow beyond that (MarkCollector::tooLarge).
class StringIndexes {
 public:
  StringIndexes(const MarkCollector& owner, const char* what) : m_owner(owner), m_what(what) {}
  void add(std::uint32_t index);
  bool contains(std::uint32_t index) const;

 private:
  const MarkCollector& m_owner;
  const char* m_what;
  std::vector<std::uint32_t> m_indexes;
};

// Fills the collector from an Excel 97-2003 workbook (BIFF8 in a compound file): the whole file,
// read from fd (size bytes, at most kMaxXlsBytes). Throws ECatalogueError naming out.shown().
void ReadXlsCatalogue(int fd, std::uint64_t size, MarkCollector& out);
// The same for a ZIP container: Office Open XML or OpenDocument, told by its parts. Takes fd over.
void ReadZipCatalogue(int fd, std::uint64_t size, MarkCollector& out);
// The same for a CSV file (csv_reader.cpp), read from fd in pieces.
void ReadCsvCatalogue(int fd, MarkCollector& out);

}  // namespace marked
