#pragma once
// What a spreadsheet cell and sheet hold, in one place for the workbook writers (sheet/), the
// catalogue's rows (run/) and the reader of saved catalogues (marked/).

#include <cstddef>
#include <cstdint>

namespace common {

// The longest text a cell holds in every format, in UTF-16 code units.
constexpr std::size_t kMaxCellText = 32767;

// Rows and columns of an Excel 97-2003 (.xls) sheet, and of the larger sheets of an Excel
// (.xlsx) or OpenDocument (.ods) workbook.
constexpr std::int32_t kXlsRows = 65536;
constexpr std::int32_t kXlsColumns = 256;
constexpr std::int32_t kXlsxRows = 1048576;
constexpr std::int32_t kXlsxColumns = 16384;

}  // namespace common
