#pragma once
// Internal to sheet/.
// A workbook whose rows are streamed: an Office Open XML workbook (.xlsx), an OpenDocument
// spreadsheet (.ods) or a CSV file, made from a BIFF8 template. The template's model (template
// _reader.h) gives the sheets, cell formats, column widths, panes, selection and auto-filter; the
// rows written to the active sheet pass, in order, through the one row being written into a spool
// file (row_spool.h), and AutoFit measures each row as it goes there. Memory thus holds one row
// whatever the number of rows, and nothing of the rows is held twice. Saving writes the template's
// sheets with the spooled rows through the format's writer (libxlsxwriter in xlsx_writer.h,
// ods_writer.h, csv_writer.h: the same calls for each); it may be done again.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "sheet/column_fit.h"
#include "sheet/row_spool.h"
#include "sheet/sheet_writer.h"
#include "sheet/template_reader.h"
#include "sheet/workbook.h"

namespace sheet {

class XlsxWriter;

class StreamedWorkbook final : public Workbook {
 public:
  // The workbook of a template's model, to be saved in fileFormat (xlOpenXMLWorkbook,
  // xlOpenDocumentSpreadsheet or xlCSVUTF8); its rows are spooled in the system's temporary
  // folder. Throws ESheetError when the spool cannot be made.
  StreamedWorkbook(TemplateModel model, std::int32_t fileFormat);

  std::int32_t fileFormat() const override;
  void checkCell(std::int32_t row, std::int32_t column) const override;
  // A value or format put into a row above the row being written throws ESheetError: the rows
  // above it are in the spool already.
  void setText(std::int32_t row, std::int32_t column, std::string_view utf8) override;
  void setDate(std::int32_t row, std::int32_t column, double serial) override;
  void setNumber(std::int32_t row, std::int32_t column, double value) override;
  void setFontColor(std::int32_t row, std::int32_t column, std::int32_t color) override;
  void setFontBold(std::int32_t row, std::int32_t column, bool bold) override;
  void select(std::int32_t row, std::int32_t column) override;
  void autoFitColumns(const std::function<bool()>& interrupted = {}) override;
  void save(const std::filesystem::path& path,
            const std::function<bool()>& interrupted = {}) const override;

 private:
  SheetModel& activeSheet() { return m_model.sheets[static_cast<std::size_t>(m_model.active)]; }
  const SheetModel& activeSheet() const {
    return m_model.sheets[static_cast<std::size_t>(m_model.active)];
  }
  StreamedCell& cell(std::int32_t row, std::int32_t column);
  // Makes `row` the row being written, spooling the one before and the template's rows between.
  void moveTo(std::uint32_t row);
  void spool(const StreamedRow& row);
  // A template row of a sheet as it is written.
  StreamedRow templateRow(const SheetModel& sheet, std::size_t row) const;
  void measure(const StreamedRow& row, ColumnFit& fit) const;
  // The cell format of a new cell: its row's, else its column's, else the default.
  std::uint16_t newCellXf(std::uint32_t row, std::uint32_t col) const;
  template <SheetWriter Writer>
  void writeSheet(Writer& writer, int sheet) const;
  // Columns of the active sheet up to the last one with a value (a CSV file's fields per line).
  std::uint32_t valueColumns() const;

  TemplateModel m_model;
  std::int32_t m_format;
  std::time_t m_created;           // when the workbook was made, its document's creation time
  RowSpool m_spool;
  StreamedRow m_row;                   // the row being written
  bool m_writing = false;          // m_row holds a row (rows above it are spooled)
  std::size_t m_templateRows = 0;  // template rows of the active sheet above this are taken
  ColumnFit m_fit;                 // the widest value of each column among the spooled rows
  std::uint32_t m_valueColumns = 0;  // of the spooled rows: one past the last column with a value
  std::map<std::uint16_t, Column> m_wideColumns;  // AutoFit's widths past the template's columns
  std::optional<std::pair<std::uint32_t, std::uint16_t>> m_selection;
};

}  // namespace sheet
