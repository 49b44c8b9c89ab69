// The embedded spreadsheet application: it holds the workbooks itself and writes them as
// Excel 97-2003 (.xls), Excel (.xlsx), OpenDocument (.ods) or CSV (.csv) files.

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/temporary_file.h"
#include "sheet/atomic_save.h"
#include "sheet/spreadsheet.h"
#include "sheet/streamed_workbook.h"
#include "sheet/template_workbook.h"
#include "sheet/workbook.h"

namespace sheet {
namespace {

const char* extensionOf(std::int32_t format) {
  switch (format) {
    case xlOpenXMLWorkbook:
      return ".xlsx";
    case xlOpenDocumentSpreadsheet:
      return ".ods";
    case xlCSVUTF8:
      return ".csv";
    default:
      return ".xls";
  }
}

// A new workbook from the template file, to be saved in fileFormat: the .xls is the template's
// BIFF8 workbook kept whole, the other formats stream their rows. Throws ESheetError with a clear
// message naming the template when it is missing or cannot be used, or for an unknown format.
std::unique_ptr<Workbook> makeWorkbook(const std::filesystem::path& templatePath,
                                       std::int32_t fileFormat) {
  SheetSizeOf(fileFormat);  // refuses an unknown format before the template is read
  TemplateWorkbook book = TemplateWorkbook::fromFile(templatePath);
  if (fileFormat == xlWorkbookNormal) return std::make_unique<TemplateWorkbook>(std::move(book));
  return std::make_unique<StreamedWorkbook>(std::move(book).takeModel(), fileFormat);
}

struct Book {
  std::unique_ptr<Workbook> workbook;
  std::string name;       // "Template1", as a new workbook from Template.xlt is called
  std::string savedPath;  // empty until saved
  bool changedSinceSave = true;
};

// One running application: its workbooks live as long as anything refers to them, also after the
// connection has been released.
struct Instance {
  std::vector<std::unique_ptr<Book>> books;
  Book* active = nullptr;
  bool visible = false;

  Book& activeBook() {
    if (active == nullptr) throw ESheetError("The spreadsheet application has no open workbook");
    return *active;
  }
};

class EmbeddedFont : public Font {
 public:
  EmbeddedFont(std::shared_ptr<Instance> instance, Book* book, std::int32_t row,
               std::int32_t column)
      : m_instance(std::move(instance)), m_book(book), m_row(row), m_column(column) {}
  void setColor(std::int32_t color) override {
    m_book->workbook->setFontColor(m_row, m_column, color);
    m_book->changedSinceSave = true;
  }
  void setBold(bool bold) override {
    m_book->workbook->setFontBold(m_row, m_column, bold);
    m_book->changedSinceSave = true;
  }

 private:
  std::shared_ptr<Instance> m_instance;  // keeps the workbook alive
  Book* m_book;
  std::int32_t m_row;
  std::int32_t m_column;
};

class EmbeddedRange : public Range {
 public:
  EmbeddedRange(std::shared_ptr<Instance> instance, Book* book, std::int32_t row,
                std::int32_t column)
      : m_font(std::move(instance), book, row, column),
        m_book(book),
        m_row(row),
        m_column(column) {}
  Font& font() override { return m_font; }
  void setNumberFormat(const std::string& code) override {
    m_book->workbook->setNumberFormat(m_row, m_column, code);
    m_book->changedSinceSave = true;
  }
  void Select() override {
    m_book->workbook->select(m_row, m_column);
    m_book->changedSinceSave = true;
  }

 private:
  EmbeddedFont m_font;  // also keeps the workbook alive
  Book* m_book;
  std::int32_t m_row;
  std::int32_t m_column;
};

class EmbeddedSpreadsheet : public SpreadsheetApplication {
 public:
  explicit EmbeddedSpreadsheet(Presenter& presenter) : m_presenter(presenter) {}

  void Connect() override {
    if (!m_instance) m_instance = std::make_shared<Instance>();
  }
  void Disconnect() override { m_instance.reset(); }
  bool connected() const override { return m_instance != nullptr; }

  void setVisible(bool visible) override {
    Instance& app = instance();
    if (visible && !app.visible) {
      m_presented = true;
      for (const auto& book : app.books) {
        m_presenter.present(fileToShow(*book));
        m_presented = m_presented && m_presenter.opened();
      }
    }
    app.visible = visible;
  }
  bool presented() const override { return m_presented; }

  void WorkbooksAdd(const std::string& templatePath, std::int32_t fileFormat) override {
    Instance& app = instance();
    auto book = std::make_unique<Book>(Book{makeWorkbook(templatePath, fileFormat), "", "", true});
    std::filesystem::path stem = std::filesystem::path(templatePath).stem();
    book->name =
        (stem.empty() ? std::string("Book") : stem.string()) + std::to_string(++m_newBooks);
    app.books.push_back(std::move(book));
    app.active = app.books.back().get();
  }

  void CellsItem(std::int32_t row, std::int32_t column, const CellValue& value) override {
    Book& book = instance().activeBook();
    if (const auto* text = std::get_if<std::string>(&value)) {
      book.workbook->setText(row, column, *text);
    } else if (const auto* date = std::get_if<DateValue>(&value)) {
      book.workbook->setDate(row, column, date->serial);
    } else {
      book.workbook->setNumber(row, column, std::get<double>(value));
    }
    book.changedSinceSave = true;
  }

  void ActiveWorkbookClose() override {
    Instance& app = instance();
    if (app.active == nullptr) return;
    // Its rows spooled to temporary files go with the workbook.
    std::erase_if(app.books,
                  [&app](const std::unique_ptr<Book>& b) { return b.get() == app.active; });
    app.active = app.books.empty() ? nullptr : app.books.back().get();
  }

  void setInterruptCheck(std::function<bool()> interrupted) override {
    m_interrupted = std::move(interrupted);
  }

  std::unique_ptr<Range> CellsItem(std::int32_t row, std::int32_t column) override {
    Book& book = instance().activeBook();
    book.workbook->checkCell(row, column);
    return std::make_unique<EmbeddedRange>(m_instance, &book, row, column);
  }

  void ColumnsAutoFit() override {
    Book& book = instance().activeBook();
    book.workbook->autoFitColumns(m_interrupted);
    book.changedSinceSave = true;
  }

  void ActiveWorkbookSaveAs(const SaveAsArgs& args) override {
    Book& book = instance().activeBook();
    const std::int32_t format = book.workbook->fileFormat();
    if (args.FileFormat != format) {
      throw ESheetError(args.FileName + ": this workbook was made for saving as " +
                        FileFormatName(format) + " (format " + std::to_string(format) +
                        ") and cannot be saved in format " + std::to_string(args.FileFormat));
    }
    if (!args.Password.empty() || !args.WriteResPassword.empty()) {
      throw ESheetError(args.FileName + ": saving with a password is not supported");
    }
    if (args.FileName.empty()) throw ESheetError("No file name was given");
    book.workbook->save(args.FileName, m_interrupted);
    book.savedPath = args.FileName;
    book.changedSinceSave = false;
  }

 private:
  Instance& instance() {
    if (!m_instance) throw ESheetError("The spreadsheet application is not connected");
    return *m_instance;
  }

  // The saved file, or for a workbook that has changes not saved, a copy in a folder of its own
  // under the temporary directory. The copy stays: the program that opens it may start later.
  // A folder made here whose first copy could not be saved is removed again.
  std::string fileToShow(Book& book) {
    if (!book.savedPath.empty() && !book.changedSinceSave) return book.savedPath;
    std::optional<common::TemporaryFolder> made;
    if (m_tempDir.empty()) {
      made.emplace(common::TemporaryFolderBase(), "sonilist-");
      if (!made->valid()) {
        throw ESheetError("Could not make a temporary folder for the workbook's copy: " +
                          std::string(std::strerror(made->error())));
      }
    }
    const std::filesystem::path folder = made ? made->path() : m_tempDir;
    std::filesystem::path copy = folder / (book.name + extensionOf(book.workbook->fileFormat()));
    book.workbook->save(copy);
    if (made) {
      made->keep();
      m_tempDir = folder;
    }
    return copy.string();
  }

  Presenter& m_presenter;
  bool m_presented = true;
  std::function<bool()> m_interrupted;
  std::shared_ptr<Instance> m_instance;
  std::filesystem::path m_tempDir;
  int m_newBooks = 0;  // counted across instances, so that copies never share a name
};

}  // namespace

void CheckSavePath(const std::string& fileName) {
  if (fileName.empty()) throw ESheetError("No file name was given");
  FileFormatForPath(fileName);  // an extension of no format is refused
  try {
    checkSaveTarget(fileName);
  } catch (const ESaveError& e) {
    throw ESheetError(e.what());
  }
}

std::unique_ptr<SpreadsheetApplication> MakeEmbeddedSpreadsheet(Presenter& presenter) {
  return std::make_unique<EmbeddedSpreadsheet>(presenter);
}

}  // namespace sheet
