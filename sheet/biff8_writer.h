#pragma once
// Internal to sheet/.
// Writes a workbook model as a BIFF8 Workbook stream ([MS-XLS]): the kept records as read, and in
// their places the rebuilt ones: fonts, cell formats, palette, shared strings, sheet offsets,
// column widths, dimensions, and the cell table in row blocks with its index. The auto-filter's
// range on the active sheet grows to the last row with cells.

#include "sheet/biff8_records.h"
#include "sheet/template_reader.h"

namespace sheet {

biff8::Bytes writeWorkbookStream(const TemplateModel& model);

}  // namespace sheet
