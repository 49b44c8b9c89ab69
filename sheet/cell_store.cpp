/*
 * Decodes the numbers of Number and RK cells, reports addresses outside the sheet, and keeps each
 * row's cells sorted by column, so put can find a column by binary search and replace the cell
 * already there; keep stores a kept cell's records and returns their index as the Kept cell's
 * reference.
 */
#include "sheet/cell_store.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "common/number_text.h"
#include "sheet/spreadsheet.h"

namespace sheet {

void throwOutsideSheet(std::int32_t row, std::int32_t column, std::int32_t rows,
                       std::int32_t columns) {
  std::string message = "Cell (row ";
  message += std::to_string(row);
  message += ", column ";
  message += std::to_string(column);
  message += ") lies outside the sheet: a worksheet has ";
  message += common::groupedDigits(std::uint64_t(rows));
  message += " rows and ";
  message += common::groupedDigits(std::uint64_t(columns));
  message += " columns";
  throw ESheetError(message);
}

double numberValue(const Cell& c) {
  if (c.kind == CellKind::Number) return c.num;
  const std::uint32_t rk = c.ref;
  double v;
  // Bit 1 marks an integer in the upper 30 bits and bit 0 a value to divide by 100: for rk 0x193,
  // 0x193 >> 2 is 100, shown as 1.
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // Otherwise the upper 30 bits, with the flags cleared, are the top of a double whose low 32
    // bits are zero.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

void CellStore::put(std::uint16_t row, const Cell& c) {
  if (m_rows.size() <= row) m_rows.resize(std::size_t(row) + 1);
  std::vector<Cell>& cells = m_rows[row];
  auto it = std::lower_bound(cells.begin(), cells.end(), c.col,
                             [](const Cell& a, std::uint16_t col) { return a.col < col; });
  if (it != cells.end() && it->col == c.col) {
    *it = c;
  } else {
    cells.insert(it, c);
  }
}

std::uint32_t CellStore::keep(std::vector<std::uint8_t> records) {
  m_kept.push_back(std::move(records));
  return static_cast<std::uint32_t>(m_kept.size() - 1);
}

std::size_t CellStore::cellCount() const {
  std::size_t n = 0;
  for (const std::vector<Cell>& row : m_rows) n += row.size();
  return n;
}

}  // namespace sheet
