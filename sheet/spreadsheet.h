#pragma once
// The spreadsheet application the catalogue is written through: it holds workbooks made from a
// template, one of them active, and offers the operations the run needs and nothing more. Rows and
// columns count from 1; a cell outside the sheet (SheetSizeOf the workbook's format) is an error.
// Every operation signals failure by throwing ESheetError. Files are written only by
// ActiveWorkbookSaveAs and setVisible(true).

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace sheet {

class ESheetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An operation stopped because the application's interrupt check asked for it (see
// setInterruptCheck); what it would have changed on disk is left as it was.
class EInterrupted : public ESheetError {
 public:
  using ESheetError::ESheetError;
};

// A date as an OLE Automation date: days since 30 December 1899, the time of day as the fraction.
struct DateValue {
  double serial = 0.0;
};

// A cell value: text (UTF-8, always stored as text, never read as a number or date), a date or a
// number.
using CellValue = std::variant<std::string, DateValue, double>;

// The font of one cell: a change applies to that cell only.
class Font {
 public:
  virtual ~Font() = default;
  // Colour integer: red + 256 * green + 65536 * blue (higher bits are ignored).
  virtual void setColor(std::int32_t color) = 0;
  virtual void setBold(bool bold) = 0;
};

// One cell of the active sheet. It keeps its workbook alive; it stays valid after Disconnect().
class Range {
 public:
  virtual ~Range() = default;
  virtual Font& font() = 0;
  // The cell's number format, an Excel format code ("[h]:mm:ss", "0.0 \"MB\"").
  virtual void setNumberFormat(const std::string& code) = 0;
  // Makes the cell the sheet's selection and active cell, in the pane that shows it.
  virtual void Select() = 0;
};

// Workbook formats, by the spreadsheet application's codes: the normal workbook (Excel 97-2003,
// .xls), the Office Open XML workbook (Excel 2007 and later, .xlsx), the OpenDocument
// spreadsheet (.ods) and comma-separated values in UTF-8 (.csv: the active sheet's values only).
constexpr std::int32_t xlWorkbookNormal = -4143;
constexpr std::int32_t xlOpenXMLWorkbook = 51;
constexpr std::int32_t xlOpenDocumentSpreadsheet = 60;
constexpr std::int32_t xlCSVUTF8 = 62;

// The format a workbook saved at path takes, by the file name's extension in any letter case:
// ".xls" or none at all xlWorkbookNormal, ".xlsx", ".ods", ".csv" theirs. Any other extension
// throws ESheetError ("PATH: ..." naming the four).
std::int32_t FileFormatForPath(std::string_view path);

// Rows and columns of a sheet in a format: 65,536 x 256 (.xls), 1,048,576 x 16,384 (.xlsx,
// .ods); a .csv file has no limit but the row numbers' (2,147,483,647).
struct SheetSize {
  std::int32_t rows = 0;
  std::int32_t columns = 0;
};
// Throws ESheetError for a format that is none of the four above.
SheetSize SheetSizeOf(std::int32_t fileFormat);
// The format's name for messages, such as "Excel 97-2003 workbook (.xls)".
std::string FileFormatName(std::int32_t fileFormat);

// Where and how to save the active workbook. FileName and FileFormat matter to the embedded
// application: FileFormat must be the one the workbook was made for and both passwords empty, else
// saving fails; the other fields are accepted as given. The defaults are the values the catalogue
// passes for an .xls output.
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
  // False when the last present() found no program to open the workbook (it stays where it is).
  virtual bool opened() const { return true; }
};

class SpreadsheetApplication {
 public:
  virtual ~SpreadsheetApplication() = default;

  // Starts a new instance with no workbook, unless one is connected; then nothing happens. The
  // operations from setVisible() on fail while no instance is connected.
  virtual void Connect() = 0;
  // Releases the instance without closing or saving anything: workbooks still referred to (by a
  // Range, or handed to the person) live on. Connect() afterwards starts a new, empty instance.
  virtual void Disconnect() = 0;
  virtual bool connected() const = 0;

  // Turning visible hands every workbook of the instance to the person through the presenter: the
  // saved file when it has no later changes, else a copy saved in a folder of its own under the
  // temporary directory (the copy stays: the program that opens it may start later).
  virtual void setVisible(bool visible) = 0;
  // False when a workbook handed to the person at the last setVisible(true) found no program to
  // open it.
  virtual bool presented() const { return true; }

  // Adds a new, unsaved workbook made from the template (an Excel 97-2003 file), to be saved in
  // fileFormat; it becomes the active one. A template that is missing or cannot be read fails with
  // a message naming it. An xlOpenXMLWorkbook workbook keeps only the row being written in memory:
  // its rows are written in order, and a value or format put into a row above that row fails.
  virtual void WorkbooksAdd(const std::string& templatePath, std::int32_t fileFormat) = 0;

  // Puts a value into a cell of the active sheet of the active workbook, keeping the cell's
  // format; a date takes a date format unless the cell has one. A text of more than 32,767
  // characters (in any format but .csv, which holds texts of any length), a date outside the years
  // 1900 to 9999, or a number that is not finite, fails.
  virtual void CellsItem(std::int32_t row, std::int32_t column, const CellValue& value) = 0;
  // The cell of the active sheet of the active workbook, for its font and selection.
  virtual std::unique_ptr<Range> CellsItem(std::int32_t row, std::int32_t column) = 0;

  // Closes the active workbook without saving it (a run that was aborted or failed): it is never
  // handed to the person, and what it kept on disk meanwhile is removed. The workbook made before
  // it, if any, becomes the active one. No Range of it may be in use. Nothing happens without an
  // active workbook.
  virtual void ActiveWorkbookClose() = 0;

  // Every column of the active sheet with a value gets the width its widest value needs (a heading
  // of the auto-filter also the room of its drop-down button); the other columns keep theirs.
  virtual void ColumnsAutoFit() = 0;

  // Saves the active workbook in args.FileFormat at exactly args.FileName, replacing a file there;
  // on failure that path is left as it was, and the message is "FILENAME: reason". A symbolic
  // link at that path stays: the file it points to is replaced.
  virtual void ActiveWorkbookSaveAs(const SaveAsArgs& args) = 0;

  // Asked now and then while ColumnsAutoFit and ActiveWorkbookSaveAs run, and once more just
  // before a saved file takes the place of what was at its path: true stops the operation with
  // EInterrupted, nothing saved. An empty check (the default) never stops anything; the check
  // must be cleared before whatever it refers to goes away.
  virtual void setInterruptCheck(std::function<bool()> interrupted) = 0;
};

// Throws ESheetError ("FILENAME: reason") when a workbook is bound not to save at fileName: an
// extension of no format above, or for what the file system says now (a folder, device, pipe or
// socket of that name, a missing folder, one that may not be written to, a file that may not be
// replaced). Symbolic links count as their targets.
void CheckSavePath(const std::string& fileName);

// The embedded application that reads templates and writes .xls, .xlsx, .ods and .csv files itself.
std::unique_ptr<SpreadsheetApplication> MakeEmbeddedSpreadsheet(Presenter& presenter);

}  // namespace sheet
