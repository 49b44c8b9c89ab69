#include "run/catalogue_writer.h"

#include <cmath>
#include <memory>
#include <string>
#include <variant>

#include "common/catalogue_columns.h"
#include "run/file_record.h"

namespace run {

std::optional<double> BitrateOf(const audio::AudioFacts& facts) {
  if (facts.audioBytes == 0 || !facts.seconds || !(*facts.seconds > 0)) return std::nullopt;
  const double kbps = std::round(double(facts.audioBytes) * 8.0 / *facts.seconds / 1000.0);
  if (!std::isfinite(kbps)) return std::nullopt;
  return kbps;
}

CatalogueWriter::CatalogueWriter(sheet::SpreadsheetApplication& spreadsheet,
                                 std::span<const CatalogueColumn> columns, bool wholeTexts)
    : m_spreadsheet(spreadsheet), m_columns(columns), m_wholeTexts(wholeTexts) {}

void CatalogueWriter::writeHeadings() {
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    // The template heads A-J; a column in its classic place keeps the template's heading cell.
    if (i < kClassicColumns.size() && kClassicColumns[i].heading == m_columns[i].heading) continue;
    const auto column = static_cast<std::int32_t>(i + 1);
    putText(1, column, std::string(m_columns[i].heading));
    m_spreadsheet.CellsItem(1, column)->font().setBold(true);
  }
}

bool CatalogueWriter::write(std::int32_t row, const CatalogueRow& value) {
  m_cut = false;
  // The rating cell comes after the others: an .xls workbook numbers its shared texts in the
  // order cells are put, and catalogues have always been written so (the same rows, the same
  // bytes).
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
      const CatalogueColumn& c = m_columns[i];
      if ((c.kind == ColumnKind::Rating) == (pass == 1)) {
        put(row, static_cast<std::int32_t>(i + 1), c, value);
      }
    }
  }
  return m_cut;
}

void CatalogueWriter::put(std::int32_t row, std::int32_t column, const CatalogueColumn& c,
                          const CatalogueRow& value) {
  switch (c.kind) {
    case ColumnKind::Mark:
      if (value.mark) putText(row, column, std::string(common::kMarkText));
      break;
    case ColumnKind::Text:
      if (const std::optional<std::string>& text = value.*c.text) putText(row, column, *text);
      break;
    case ColumnKind::Year:
      if (const std::optional<std::string>& text = value.*c.text) {
        // A plain year is a number, so that filters such as "Year > 1990" find it.
        if (IsPlainYear(*text)) {
          m_spreadsheet.CellsItem(row, column, sheet::CellValue(double(std::stoi(*text))));
        } else {
          putText(row, column, *text);
        }
      }
      break;
    case ColumnKind::Date:
      if (const std::optional<double>& date = value.*c.number) {
        m_spreadsheet.CellsItem(row, column, sheet::CellValue(sheet::DateValue{*date}));
      } else {
        putText(row, column, "");
      }
      break;
    case ColumnKind::Rating: {
      // Colour before text, bold last and on every row, rated or not.
      const std::unique_ptr<sheet::Range> cell = m_spreadsheet.CellsItem(row, column);
      if (value.ratingKind != RatingKind::None) {
        cell->font().setColor(value.ratingKind == RatingKind::User ? kUserRatingColor
                                                                   : kEffectiveRatingColor);
        m_spreadsheet.CellsItem(row, column, sheet::CellValue(value.stars));
      }
      cell->font().setBold(true);
      break;
    }
    case ColumnKind::Length:
      if (value.audio.seconds && *value.audio.seconds >= 0) {
        // A duration in days, as spreadsheets count time, so that lengths sum and sort.
        putNumber(row, column, *value.audio.seconds / 86400.0, kLengthFormat);
        if (value.audio.estimated) {
          m_spreadsheet.CellsItem(row, column)->font().setColor(kEstimatedLengthColor);
        }
      }
      break;
    case ColumnKind::Format:
      if (value.audio.codec != audio::Codec::Unknown) {
        putText(row, column, std::string(audio::CodecName(value.audio.codec)));
      }
      break;
    case ColumnKind::Bitrate:
      if (const std::optional<double> kbps = BitrateOf(value.audio)) {
        putNumber(row, column, *kbps, nullptr);
      }
      break;
    case ColumnKind::SampleRate:
      if (value.audio.sampleRate > 0) putNumber(row, column, value.audio.sampleRate, nullptr);
      break;
    case ColumnKind::BitDepth:
      if (value.audio.bitsPerSample > 0) putNumber(row, column, value.audio.bitsPerSample, nullptr);
      break;
    case ColumnKind::Channels:
      if (value.audio.channels > 0) putNumber(row, column, value.audio.channels, nullptr);
      break;
    case ColumnKind::Size:
      if (value.fileSize) putNumber(row, column, double(*value.fileSize) / 1e6, kSizeFormat);
      break;
  }
}

void CatalogueWriter::putNumber(std::int32_t row, std::int32_t column, double value,
                                const char* numberFormat) {
  m_spreadsheet.CellsItem(row, column, sheet::CellValue(value));
  if (numberFormat != nullptr) m_spreadsheet.CellsItem(row, column)->setNumberFormat(numberFormat);
}

void CatalogueWriter::putText(std::int32_t row, std::int32_t column, const std::string& utf8) {
  // A text longer than a cell holds (a long path): whole in a .csv file; a workbook's cell gets
  // what it holds.
  if (!m_wholeTexts && utf8.size() > kMaxCellText) {
    std::string cut = FitCellText(utf8);
    if (cut.size() < utf8.size()) {
      m_cut = true;
      putText(row, column, cut);
      return;
    }
  }
  if (auto* held = std::get_if<std::string>(&m_text)) {
    held->assign(utf8);
  } else {
    m_text = utf8;
  }
  m_spreadsheet.CellsItem(row, column, m_text);
}

}  // namespace run
