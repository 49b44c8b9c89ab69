#pragma once
// Internal to sheet/.
// One workbook of the embedded spreadsheet application, made from a template for the format it
// will be saved in: the cell operations on its active sheet, AutoFit, the selection and the save.
// Rows and columns count from 1. TemplateWorkbook (template_workbook.h) keeps a BIFF8 workbook
// whole in memory; StreamedWorkbook (streamed_workbook.h) streams the rows of an .xlsx, .ods or
// .csv workbook. Which of them a format gets is decided above this file (embedded_spreadsheet.cpp),
// so that the base knows none of its kinds.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/sheet_limits.h"

namespace sheet {

using common::kMaxCellText;

// The rules every workbook applies to a value before it takes it: throw ESheetError naming the
// cell for a text of more than kMaxCellText units, or a date outside the years 1900 to 9999.
void checkTextLength(std::int32_t row, std::int32_t column, std::size_t utf16Units);
void checkDate(std::int32_t row, std::int32_t column, double serial);

// The document properties a saved workbook carries: the template's title, and the times the
// workbook was made and saved (seconds since 1970).
struct DocumentProperties {
  std::string title;
  std::time_t created = 0;
  std::time_t saved = 0;
};

// The time a workbook's document properties take as now: $SOURCE_DATE_EPOCH when it is set to a
// number of seconds (the reproducible-builds convention, so that the same run gives the same
// bytes), else the clock's.
std::time_t documentTime();

// A number for a cell: finite, else ESheetError naming the cell.
void checkNumber(std::int32_t row, std::int32_t column, double value);

class Workbook {
 public:
  virtual ~Workbook() = default;

  // One of the formats of spreadsheet.h.
  virtual std::int32_t fileFormat() const = 0;
  // Throws ESheetError naming the cell when it lies outside the format's sheet.
  virtual void checkCell(std::int32_t row, std::int32_t column) const = 0;

  // Cell operations on the active sheet, as SpreadsheetApplication describes them. Texts longer
  // than 32,767 characters throw ESheetError, except in a .csv workbook (which has no cells).
  virtual void setText(std::int32_t row, std::int32_t column, std::string_view utf8) = 0;
  virtual void setDate(std::int32_t row, std::int32_t column, double serial) = 0;
  // A number in the cell's own number format.
  virtual void setNumber(std::int32_t row, std::int32_t column, double value) = 0;
  // The cell's number format: an Excel format code such as "[h]:mm:ss" or "0.0 \"MB\"".
  virtual void setNumberFormat(std::int32_t row, std::int32_t column, const std::string& code) = 0;
  // Colour integer red + 256 * green + 65536 * blue.
  virtual void setFontColor(std::int32_t row, std::int32_t column, std::int32_t color) = 0;
  virtual void setFontBold(std::int32_t row, std::int32_t column, bool bold) = 0;
  virtual void select(std::int32_t row, std::int32_t column) = 0;
  // interrupted, when given, is asked now and then; true stops with EInterrupted and the column
  // widths as they were.
  virtual void autoFitColumns(const std::function<bool()>& interrupted = {}) = 0;

  // Saves the workbook at exactly this path through a temporary file in the same folder
  // (atomic_save.h); on failure the path is left as it was and ESheetError ("PATH: reason") is
  // thrown. interrupted, when given, is asked while the file is written and just before it takes
  // the path's place; true stops with EInterrupted. The workbook stays as it was and may be
  // changed and saved again.
  virtual void save(const std::filesystem::path& path,
                    const std::function<bool()>& interrupted = {}) const = 0;
};

}  // namespace sheet
