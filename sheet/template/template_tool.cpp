// Finishes the catalogue template that LibreOffice made: freezes the first row of the active sheet
// (LibreOffice does not export a frozen pane from a document without a window).
//   sheet_template_tool INPUT.xlt OUTPUT.xlt

#include <cstdio>
#include <exception>

#include "sheet/template_workbook.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.xlt OUTPUT.xlt\n", argv[0]);
    return 2;
  }
  try {
    sheet::TemplateWorkbook book = sheet::TemplateWorkbook::fromFile(argv[1]);
    book.freezeRows(1);
    book.save(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
