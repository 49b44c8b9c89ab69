#pragma once
// The spreadsheet application the catalogue is written through, with the operations the run uses
// and nothing more: connect, hide or show, make a workbook from a template, put and get cells of the
// active sheet, a cell's font colour and bold face, select a cell, fit the columns, save the active
// workbook, disconnect. Every operation signals failure by throwing ESheetError.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace sheet {

class ESheetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A date as an OLE Automation date: days since 30 December 1899, the time of day as the fraction.
struct DateValue {
  double serial = 0.0;
};

// A cell value: text (UTF-8, always stored as text, never read as a number or date) or a date.
using CellValue = std::variant<std::string, DateValue>;

class Font {
 public:
  virtual ~Font() = default;
  // Colour integer: red + 256 * green + 65536 * blue.
  virtual void setColor(std::int32_t color) = 0;
  virtual void setBold(bool bold) = 0;
};

// One cell of the active sheet, as Cells.Item (get) returns it.
class Range {
 public:
  virtual ~Range() = default;
  virtual Font& font() = 0;
  virtual void Select() = 0;
};

// The normal workbook format (Excel 97-2003 .xls).
constexpr std::int32_t xlWorkbookNormal = -4143;

// SaveAs's whole argument list, in order, with the values the catalogue passes.
struct SaveAsArgs {
  std::string FileName;
  std::int32_t FileFormat = xlWorkbookNormal;
  std::string Password;
  std::string WriteResPassword;
  bool ReadOnlyRecommended = false;
  bool CreateBackup = false;
  std::int32_t AccessMode = 0;
  bool ConflictResolution = false;
  bool AddToMru = false;
  std::int32_t TextCodepage = xlWorkbookNormal;
  std::int32_t TextVisualLayout = xlWorkbookNormal;
  std::int32_t Local = xlWorkbookNormal;
  std::int32_t lcid = 0;
};

// Hands a workbook file to the person (the desktop opens it with the default spreadsheet program;
// tests record the calls).
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void present(const std::string& workbookPath) = 0;
};

class SpreadsheetApplication {
 public:
  virtual ~SpreadsheetApplication() = default;

  // Starts a new instance unless one is still connected; then nothing happens.
  virtual void Connect() = 0;
  // Releases the connection without closing anything; the workbooks live on.
  virtual void Disconnect() = 0;
  virtual bool connected() const = 0;

  // True hands every workbook of the instance to the person through the presenter.
  virtual void setVisible(bool visible) = 0;

  // Workbooks.Add: a new, unsaved workbook made from the template; it becomes the active one.
  virtual void WorkbooksAdd(const std::string& templatePath) = 0;

  // Cells.Item (put / get) on the active sheet of the active workbook; row and column from 1.
  virtual void CellsItem(std::int32_t row, std::int32_t column, const CellValue& value) = 0;
  virtual std::unique_ptr<Range> CellsItem(std::int32_t row, std::int32_t column) = 0;

  // Columns.AutoFit on the active sheet: every used column gets the width its widest cell needs.
  virtual void ColumnsAutoFit() = 0;

  // ActiveWorkbook.SaveAs.
  virtual void ActiveWorkbookSaveAs(const SaveAsArgs& args) = 0;
};

// The embedded application that reads templates and writes Excel 97-2003 workbooks itself.
std::unique_ptr<SpreadsheetApplication> MakeEmbeddedSpreadsheet(Presenter& presenter);

}  // namespace sheet
