/*
 * Checks and lookups shared by every kind of workbook. The check functions throw ESheetError
 * naming the row and column of a value a cell cannot take. documentTime gives the time for
 * document properties, taken from SOURCE_DATE_EPOCH when that is usable. FileFormatForPath maps a
 * save path's extension to a format, and SheetSizeOf and FileFormatName then take that format;
 * both throw for a value outside the four formats handled here.
 */
#include "sheet/workbook.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "sheet/spreadsheet.h"

namespace sheet {

// The count is in UTF-16 units, so a character outside the Basic Multilingual Plane uses two of
// the kMaxCellText allowed.
void checkTextLength(std::int32_t row, std::int32_t column, std::size_t utf16Units) {
  if (utf16Units <= kMaxCellText) return;
  throw ESheetError("A cell holds at most 32,767 characters; the text for row " +
                    std::to_string(row) + ", column " + std::to_string(column) + " has " +
                    std::to_string(utf16Units));
}

// OLE Automation dates: 0 is 30 December 1899, 2958466 is 1 January 10000.
void checkDate(std::int32_t row, std::int32_t column, double serial) {
  // NaN and the infinities fail isfinite and throw. The upper bound is exclusive, so a time late
  // on the last day of 9999 still passes.
  if (std::isfinite(serial) && serial >= 0 && serial < 2958466.0) return;
  throw ESheetError("The date for row " + std::to_string(row) + ", column " +
                    std::to_string(column) + " lies outside the years 1900 to 9999");
}

namespace {

// Only a is folded with std::tolower, so lower must already be in lower case. The sizes must also
// match, so ".XLSX" matches ".xlsx" but ".xlsx " does not.
bool equalIgnoringCase(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

}  // namespace

std::time_t documentTime() {
  // A variable that is unset or empty falls through to the clock.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0) {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    // Only a whole non-negative decimal number is taken: for "12s" end stops at 's', and "-5"
    // fails the sign test, so both fall back to the clock.
    if (*end == 0 && seconds >= 0) return static_cast<std::time_t>(seconds);
  }
  return std::time(nullptr);
}

void checkNumber(std::int32_t row, std::int32_t column, double value) {
  // Infinity and NaN throw; any finite value is taken, negative values too.
  if (std::isfinite(value)) return;
  throw ESheetError("The number for row " + std::to_string(row) + ", column " +
                    std::to_string(column) + " is not a finite number");
}

std::int32_t FileFormatForPath(std::string_view path) {
  // Only the last path component counts, so for "a.xlsx/book" the name is "book", which has no
  // extension and gives xlWorkbookNormal.
  const std::string name = std::filesystem::path(path).filename().string();
  // From the last dot of the name, a leading one too (".xlsx" is an .xlsx file).
  const std::size_t dot = name.rfind('.');
  // "list.tar.ODS" gives ".ODS", which then matches .ods.
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  // No extension at all keeps the name as typed and the format the catalogue always had.
  if (extension.empty() || equalIgnoringCase(extension, ".xls")) return xlWorkbookNormal;
  if (equalIgnoringCase(extension, ".xlsx")) return xlOpenXMLWorkbook;
  if (equalIgnoringCase(extension, ".ods")) return xlOpenDocumentSpreadsheet;
  if (equalIgnoringCase(extension, ".csv")) return xlCSVUTF8;
  // Any other extension, ".txt" for example, throws with that extension in the message.
  throw ESheetError(std::string(path) + ": a catalogue is saved as .xls (Excel 97-2003), .xlsx " +
                    "(Excel), .ods (OpenDocument) or .csv (comma-separated text), not as " +
                    extension);
}

SheetSize SheetSizeOf(std::int32_t fileFormat) {
  switch (fileFormat) {
    case xlWorkbookNormal:
      return {common::kXlsRows, common::kXlsColumns};
    case xlOpenXMLWorkbook:
    case xlOpenDocumentSpreadsheet:
      return {common::kXlsxRows, common::kXlsxColumns};
    case xlCSVUTF8:
      // A .csv sheet has no row limit of its own, so its rows reach INT32_MAX, the largest value
      // an int32 row can hold, while its columns keep the .xlsx limit.
      return {INT32_MAX, common::kXlsxColumns};
    default:
      throw ESheetError("Unknown workbook format " + std::to_string(fileFormat));
  }
}

std::string FileFormatName(std::int32_t fileFormat) {
  switch (fileFormat) {
    case xlWorkbookNormal:
      return "Excel 97-2003 workbook (.xls)";
    case xlOpenXMLWorkbook:
      return "Excel workbook (.xlsx)";
    case xlOpenDocumentSpreadsheet:
      return "OpenDocument spreadsheet (.ods)";
    case xlCSVUTF8:
      return "CSV file (.csv)";
    default:
      throw ESheetError("Unknown workbook format " + std::to_string(fileFormat));
  }
}

}  // namespace sheet
