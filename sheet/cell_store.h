#pragma once
// Internal to sheet/.
// The cells of one sheet: rows by number, each row's cells in column order, each cell with its
// value and its cell format (an index into CellFormats). Rows and columns count from 0 here; the
// spreadsheet operations count from 1 and check the address first (checkCellAddress).

#include <cstdint>
#include <vector>

#include "common/sheet_limits.h"

namespace sheet {

// Limits of the BIFF8 sheet.
using common::kXlsColumns;
using common::kXlsRows;

// Throws ESheetError naming the cell and the sheet's size (rows x columns).
[[noreturn]] void throwOutsideSheet(std::int32_t row, std::int32_t column,
                                    std::int32_t rows = kXlsRows,
                                    std::int32_t columns = kXlsColumns);
// Throws ESheetError naming the cell when row or column (from 1) lies outside the sheet.
inline void checkCellAddress(std::int32_t row, std::int32_t column) {
  if (row < 1 || row > kXlsRows || column < 1 || column > kXlsColumns) {
    throwOutsideSheet(row, column);
  }
}

// Blank: a format and no value. Sst: a text of the shared string table. Number and Rk: a number
// (Rk in the compact form of the RK record, [MS-XLS] 2.5.217). Kept: a cell whose value this
// program does not change (a formula, a boolean or error, an inline text), held as the template's
// records.
enum class CellKind : std::uint8_t { Blank, Sst, Number, Rk, Kept };

struct Cell {
  std::uint16_t col = 0;
  std::uint16_t xf = 0;
  CellKind kind = CellKind::Blank;
  union {
    double num;
    std::uint32_t ref;  // Sst: string index; Rk: the RK value; Kept: CellStore::kept(ref)
  };
  Cell() : num(0) {}
};

// The value of a Number or Rk cell.
double numberValue(const Cell& c);

class CellStore {
 public:
  // The cell at row and column, made with the cell format newXf() when the row has none there yet.
  template <typename NewXf>
  Cell& at(std::uint16_t row, std::uint16_t col, NewXf newXf) {
    if (m_rows.size() <= row) m_rows.resize(std::size_t(row) + 1);
    std::vector<Cell>& cells = m_rows[row];
    if (cells.capacity() == 0) cells.reserve(12);
    // Rows are mostly written left to right: look from the end.
    auto it = cells.end();
    while (it != cells.begin() && (it - 1)->col >= col) --it;
    if (it != cells.end() && it->col == col) return *it;
    Cell fresh;
    fresh.col = col;
    fresh.xf = newXf();
    return *cells.insert(it, fresh);
  }
  // Puts a cell as read, in place of any cell of the row in the same column.
  void put(std::uint16_t row, const Cell& c);

  // Keeps a cell's records: returns the number a Kept cell refers to.
  std::uint32_t keep(std::vector<std::uint8_t> records);
  // A kept cell's records; the records that follow a formula are appended here as they are read.
  std::vector<std::uint8_t>& kept(std::uint32_t ref) { return m_kept.at(ref); }
  const std::vector<std::uint8_t>& kept(std::uint32_t ref) const { return m_kept.at(ref); }
  std::uint32_t lastKept() const { return static_cast<std::uint32_t>(m_kept.size() - 1); }

  // Rows 0 to rowCount() - 1; a row without cells is empty.
  const std::vector<std::vector<Cell>>& rows() const { return m_rows; }
  std::size_t rowCount() const { return m_rows.size(); }
  bool rowHasCells(std::size_t row) const { return row < m_rows.size() && !m_rows[row].empty(); }
  std::size_t cellCount() const;

 private:
  std::vector<std::vector<Cell>> m_rows;
  std::vector<std::vector<std::uint8_t>> m_kept;
};

}  // namespace sheet
