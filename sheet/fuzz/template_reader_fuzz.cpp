// libFuzzer target: any bytes as the Workbook stream of a template. What reads is filled the way a
// run fills it (a text, a date, a coloured bold rating, AutoFit, a selection) and written; the
// written stream must read again, and writing that gives the same bytes.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sheet/compound_file.h"
#include "sheet/spreadsheet.h"
#include "sheet/template_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sheet::CompoundFile file;
  file.setStream("Workbook", std::vector<std::uint8_t>(data, data + size));
  std::vector<std::uint8_t> written;
  try {
    sheet::TemplateWorkbook book = sheet::TemplateWorkbook::fromCompoundFile(file);
    book.setText(2, 2, "Blue in Green \xE2\x82\xAC");
    book.setDate(2, 9, 40000.5);
    book.setFontColor(2, 4, 0x8000);
    book.setText(2, 4, "****");
    book.setFontBold(2, 4, true);
    book.autoFitColumns();
    book.select(1, 1);
    written = book.workbookStream();
  } catch (const sheet::ESheetError&) {
    return 0;
  }
  sheet::CompoundFile again;
  again.setStream("Workbook", written);
  if (sheet::TemplateWorkbook::fromCompoundFile(std::move(again)).workbookStream() != written) {
    std::abort();
  }
  return 0;
}
