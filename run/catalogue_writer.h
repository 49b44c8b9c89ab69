#pragma once
// Puts catalogue rows into the cells of the spreadsheet's active sheet, column by column as
// kCatalogueColumns shows them.

#include <cstdint>
#include <optional>
#include <span>

#include "run/catalogue_row.h"
#include "sheet/spreadsheet.h"

namespace run {

// Font colours of the rating cell (red + 256 * green + 65536 * blue).
constexpr int kUserRatingColor = 0x8000;         // green
constexpr int kEffectiveRatingColor = 0xC0C0C0;  // silver

// A length that is estimated (from a sample of an MP3's frames) shows in grey.
constexpr int kEstimatedLengthColor = 0x808080;
// The number formats of the Length and Size columns.
constexpr const char* kLengthFormat = "[h]:mm:ss";
constexpr const char* kSizeFormat = "0.0 \"MB\"";

// The Bitrate column's value: kbit/s, whole, of the audio stream alone (audio bytes * 8 / seconds
// / 1000); nothing when the bytes or the length are unknown.
std::optional<double> BitrateOf(const audio::AudioFacts& facts);

class CatalogueWriter {
 public:
  // spreadsheet must outlive the writer and have its workbook open; columns are the sheet's from A.
  // wholeTexts: the workbook holds texts of any length (a .csv file); else a text longer than a
  // cell holds is cut to its start (FitCellText).
  explicit CatalogueWriter(sheet::SpreadsheetApplication& spreadsheet,
                           std::span<const CatalogueColumn> columns = kCatalogueColumns,
                           bool wholeTexts = false);

  // Writes row 1's headings of the columns the template does not head in their place (the
  // template heads A-J of the classic catalogue), bold as the template's.
  void writeHeadings();

  // Puts row's cells into sheet row `row` (from 1): left to right, the rating cell after the
  // others (see the .cpp). A cell the spreadsheet refuses throws its ESheetError. True when a
  // text was cut to fit its cell (the Path cell then names no file).
  bool write(std::int32_t row, const CatalogueRow& value);

 private:
  void put(std::int32_t row, std::int32_t column, const CatalogueColumn& c,
           const CatalogueRow& value);
  void putText(std::int32_t row, std::int32_t column, const std::string& utf8);
  void putNumber(std::int32_t row, std::int32_t column, double value, const char* numberFormat);

  sheet::SpreadsheetApplication& m_spreadsheet;
  std::span<const CatalogueColumn> m_columns;
  bool m_wholeTexts;
  bool m_cut = false;       // the row being written had a text cut
  sheet::CellValue m_text;  // each text on its way into its cell, keeping its room from row to row
};

}  // namespace run
