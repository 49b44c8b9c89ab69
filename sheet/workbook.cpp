#include "sheet/workbook.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "sheet/spreadsheet.h"
#include "sheet/template_reader.h"
#include "sheet/template_workbook.h"
#include "sheet/xlsx_workbook.h"

namespace sheet {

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
