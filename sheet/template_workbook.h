#pragma once
// Internal to sheet/.
// A BIFF8 workbook (Excel 97-2003, [MS-XLS]) made from a template, with the operations of the
// spreadsheet application: cell values, font colour and bold face, AutoFit, selection. The
// template is read into a model (template_reader.h) that keeps every record and stream as read
// and holds the cells in a compact store; the operations change only what they must, and saving
// writes the model again (biff8_writer.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/biff8_records.h"
#include "sheet/cell_store.h"
#include "sheet/compound_file.h"
#include "sheet/spreadsheet.h"
#include "sheet/workbook.h"

namespace sheet {

struct TemplateModel;

class TemplateWorkbook final : public Workbook {
 public:
  // Reads a template (or any BIFF8 workbook). Throws ESheetError with a clear message when the
  // file is missing, not a compound file, or holds no BIFF8 workbook.
  static TemplateWorkbook fromFile(const std::filesystem::path& path);
  static TemplateWorkbook fromCompoundFile(CompoundFile file);

  TemplateWorkbook(TemplateWorkbook&&) noexcept;
  TemplateWorkbook& operator=(TemplateWorkbook&&) noexcept;
  ~TemplateWorkbook() override;

  int sheetCount() const;
  int activeSheet() const;
  // The model read from the template, for a workbook written in another format; this workbook is
  // left without one.
  TemplateModel takeModel() &&;

  std::int32_t fileFormat() const override { return xlWorkbookNormal; }
  void checkCell(std::int32_t row, std::int32_t column) const override {
    checkCellAddress(row, column);
  }
  // Cell operations on the active sheet; row and column count from 1. Out-of-range cells and
  // texts longer than 32,767 characters throw ESheetError.
  void setText(std::int32_t row, std::int32_t column, std::string_view utf8) override;
  void setDate(std::int32_t row, std::int32_t column, double serial) override;
  void setNumber(std::int32_t row, std::int32_t column, double value) override;
  // Colour integer red + 256 * green + 65536 * blue.
  void setNumberFormat(std::int32_t row, std::int32_t column, const std::string& code) override;
  void setFontColor(std::int32_t row, std::int32_t column, std::int32_t color) override;
  void setFontBold(std::int32_t row, std::int32_t column, bool bold) override;
  void select(std::int32_t row, std::int32_t column) override;
  void autoFitColumns(const std::function<bool()>& interrupted = {}) override;
  // Freezes the first `rows` rows of the active sheet (used to build the template).
  void freezeRows(std::int32_t rows);

  // The Workbook stream as it would be saved.
  biff8::Bytes workbookStream() const;
  // Saves the compound file at exactly this path (Workbook::save).
  void save(const std::filesystem::path& path,
            const std::function<bool()>& interrupted = {}) const override;

 private:
  struct Impl;
  explicit TemplateWorkbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sheet
