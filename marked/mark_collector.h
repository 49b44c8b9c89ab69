#pragma once
// Internal to marked/.
// What the three format readers hand over: row 1's headings first, then for each later row the
// texts of column A and of the path column. The collector keeps the marked rows only.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/catalogue_columns.h"
#include "common/sheet_limits.h"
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
  std::uint32_t m_pathColumn = 0;
  MarkedCatalogue m_result;
  std::unordered_set<std::string> m_seen;
};

// Fills the collector from an Excel 97-2003 workbook (BIFF8 in a compound file) held in memory.
// Throws ECatalogueError with a message that begins with `shown` (the file as messages name it).
void ReadXlsCatalogue(std::vector<std::uint8_t> bytes, const std::string& shown,
                      MarkCollector& out);
// The same for a CSV file (csv_reader.cpp).
void ReadCsvCatalogue(const std::filesystem::path& path, const std::string& shown,
                      MarkCollector& out);
// The same for a ZIP container: Office Open XML or OpenDocument, told by its parts.
void ReadZipCatalogue(const std::filesystem::path& path, const std::string& shown,
                      MarkCollector& out);

}  // namespace marked
