#include "sheet/workbook.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "sheet/spreadsheet.h"
#include "sheet/template_reader.h"
#include "sheet/template_workbook.h"
#include "sheet/xlsx_workbook.h"

namespace sheet {

void checkTextLength(std::int32_t row, std::int32_t column, std::size_t utf16Units) {
  if (utf16Units <= kMaxTextLength) return;
  throw ESheetError("A cell holds at most 32,767 characters; the text for row " +
                    std::to_string(row) + ", column " + std::to_string(column) + " has " +
                    std::to_string(utf16Units));
}

// OLE Automation dates: 0 is 30 December 1899, 2958466 is 1 January 10000.
void checkDate(std::int32_t row, std::int32_t column, double serial) {
  if (std::isfinite(serial) && serial >= 0 && serial < 2958466.0) return;
  throw ESheetError("The date for row " + std::to_string(row) + ", column " +
                    std::to_string(column) + " lies outside the years 1900 to 9999");
}

std::int32_t FileFormatForPath(std::string_view path) {
  constexpr std::string_view kXlsx = ".xlsx";
  if (path.size() < kXlsx.size()) return xlWorkbookNormal;
  const std::string_view end = path.substr(path.size() - kXlsx.size());
  const bool xlsx = std::equal(end.begin(), end.end(), kXlsx.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return xlsx ? xlOpenXMLWorkbook : xlWorkbookNormal;
}

SheetSize SheetSizeOf(std::int32_t fileFormat) {
  switch (fileFormat) {
    case xlWorkbookNormal:
      return {kMaxRows, kMaxColumns};
    case xlOpenXMLWorkbook:
      return {1048576, 16384};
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
    default:
      throw ESheetError("Unknown workbook format " + std::to_string(fileFormat));
  }
}

std::unique_ptr<Workbook> makeWorkbook(const std::filesystem::path& templatePath,
                                       std::int32_t fileFormat) {
  SheetSizeOf(fileFormat);  // refuses an unknown format before the template is read
  TemplateWorkbook book = TemplateWorkbook::fromFile(templatePath);
  if (fileFormat == xlWorkbookNormal) return std::make_unique<TemplateWorkbook>(std::move(book));
  return std::make_unique<XlsxWorkbook>(std::move(book).takeModel());
}

}  // namespace sheet
